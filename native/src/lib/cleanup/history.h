// The clean-up history: listing its newest entries and undoing one of them.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/cleanup/file_moves.h"
#include "lib/cleanup/records.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/poison_mutex.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

inline constexpr int64_t kHistoryListLimit = 30;

// Every entry not yet undone and the kHistoryListLimit newest (an undone entry keeps its place
// among them), newest first by created_at and then by id, each with its files in the order they
// were moved. The first failing read fails the whole list with the database's text.
Result<std::vector<OrganizationAction>> query_organization_actions(index::Connection& conn);

// Undoes entry `id`, taking turns with clean-ups (take_cleanup_turn) and holding `db`'s lock only
// while the database is read or written. Each file, the last moved first, is moved back from
// new_path to original_path, indexed there under the first scan root that contains it by whole
// components (an empty root when none does), and the row of new_path removed. Only a regular
// file at new_path comes back (a link there is never followed: "Cannot revert because this is
// not a regular file: " + new_path), into its folder as reached when the undo starts, through
// no link from there on. A file already home (new_path gone, original_path present: an earlier
// undo that stopped, or a move a crash cut short) only gets its index rows put right. When both
// paths are taken, the copy at new_path is removed only when the two are what this program's
// own interrupted copy left (its begun-move note names one of them, the other is a regular file
// reached through no link, on another inode, with the same bytes); anything else at
// original_path, a link or a copy somebody put back included, leaves both untouched. A file
// whose new_path is gone while original_path is free, or whose original_path is taken, stays
// where it is and the others go on; the command then fails naming each of them, one line each
// ("Cannot revert because this file is missing: " + new_path, "Cannot revert because the
// original path already exists: " + original_path), and the entry stays not reverted, so
// undoing it again once the way is clear finishes it. reverted_at is set when every file is
// home. A failing move or database step stops with its text. Answers
// query_organization_actions afterwards. An id without entry changes nothing; a reverted one
// fails with "This action has already been reverted.".
Result<std::vector<OrganizationAction>> revert_organization_action(
    platform::PoisonMutex<index::Connection>& db, int64_t id, FileOps& files = system_file_ops(),
    const platform::Clock& clock = platform::system_clock());

}  // namespace quillo::cleanup
