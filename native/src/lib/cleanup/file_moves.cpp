/*
 * Picks free target names and moves files, by rename where that works and otherwise by copy,
 * flush, naming and source removal. A batch's add either renames at once or leaves the entry open,
 * with an unnamed copy or a link still to be placed. Its finish takes the open entries through
 * three passes that must run in order, since each relies on what the one before put on disk. The
 * entry's outcome carries the state between passes: once it holds an error, later passes skip the
 * entry, so its source is left alone. Moving a single file runs the same path as a batch of one.
 */
#include "lib/cleanup/file_moves.h"

#include <algorithm>
#include <map>
#include <vector>

#include "lib/platform/file_meta.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::cleanup {
namespace {

class SystemFileOps final : public FileOps {
 public:
  bool exists(const std::string& path) override { return platform::path_exists(path); }
  Status create_folders(const std::string& folder) override {
    return platform::create_folders(folder);
  }
  Result<Renamed> rename_no_replace(const std::string& source, const std::string& target,
                                    const FileId* expected) override {
    return platform::rename_no_replace(source, target, expected);
  }
  Result<PendingFile> create_pending(const std::string& folder) override {
    return platform::create_pending_file(folder);
  }
  Status write_copy(const std::string& source, PendingFile& file, const FileId* expected) override {
    return platform::write_copy(source, file, expected);
  }
  Status link(const std::string& existing, const std::string& target) override {
    return platform::link_file(existing, target);
  }
  Status sync(PendingFile& file) override { return platform::sync_file(file); }
  Status sync_volume(const PendingFile& file) override { return platform::sync_volume(file); }
  Status place(PendingFile& file, const std::string& target) override {
    return platform::place_file(file, target);
  }
  Status sync_folder(const std::string& folder) override { return platform::sync_folder(folder); }
  Status remove(const std::string& path, const FileId* expected) override {
    return platform::remove_file(path, expected);
  }
};

bool is_forbidden_name_char(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

FileOps& system_file_ops() {
  // Built on the first call and shared by every later one; it has no fields, so callers share no
  // state through it.
  static SystemFileOps ops;
  return ops;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  // Going byte by byte cannot damage UTF-8 text: the replaced characters are all ASCII, and no
  // byte of a multi-byte character falls in that range.
  for (char& c : out) {
    if (is_forbidden_name_char(c)) c = '-';
  }
  return out;
}

std::string clean_suggested_name(std::string_view text) {
  // The result becomes a string of its own within this expression, while the sanitized temporary
  // it is trimmed from still exists.
  return std::string(platform::trim_white_space(sanitize_file_name(text)));
}

std::optional<std::string> parent_folder(std::string_view path) {
  const std::optional<std::string_view> parent = platform::parent_folder(path);
  if (!parent) return std::nullopt;
  return std::string(*parent);
}

// Nothing is reserved here: the answer holds only for the moment of the probe, so the later move
// must itself refuse to replace a file. Callers choosing several targets before moving any pass
// their earlier choices in `also_taken`, or two files could get the same name.
std::optional<std::string> unique_target_path(FileOps& files, const std::string& target,
                                              const std::set<std::string>* also_taken) {
  auto taken = [&](const std::string& path) {
    return (also_taken && also_taken->count(path)) || files.exists(path);
  };
  if (!taken(target)) return target;
  const std::string folder = parent_folder(target).value_or("");
  std::string stem = "file";
  std::optional<std::string> extension;
  if (auto name = platform::last_component(target)) {
    std::string_view stem_part = *name;
    std::optional<std::string_view> ext_part;
    const size_t dot = name->rfind('.');
    // Only the last dot splits, and a leading one does not: "a.tar.gz" gives "a.tar (1).gz", while
    // ".profile" has no extension and gives ".profile (1)". A trailing dot leaves an empty
    // extension, so "notes." gives "notes (1).".
    if (dot != std::string_view::npos && dot != 0 && *name != "..") {
      stem_part = name->substr(0, dot);
      ext_part = name->substr(dot + 1);
    }
    // A part that is not valid UTF-8 is dropped instead of carried into the new name: a bad stem
    // becomes "file" and a bad extension disappears.
    if (!stem_part.empty() && platform::is_valid_utf8(stem_part)) stem = std::string(stem_part);
    if (ext_part && platform::is_valid_utf8(*ext_part)) extension = std::string(*ext_part);
  }
  for (int i = 1; i <= 9999; ++i) {
    std::string name = stem + " (" + std::to_string(i) + ")";
    if (extension) name += "." + *extension;
    std::string candidate = folder.empty() ? name : join_path(folder, name);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

Status copy_new(FileOps& files, const std::string& source, const std::string& target,
                const FileId* expected) {
  const std::string folder = parent_folder(target).value_or(".");
  auto pending = files.create_pending(folder);
  if (!pending) return pending.error();
  if (Status s = files.write_copy(source, *pending, expected); !s) return s;
  // The bytes are flushed before the file gets its name, so a crash cannot leave `target` naming a
  // file whose contents never reached the disk.
  if (Status s = files.sync(*pending); !s) return s;
  if (Status s = files.place(*pending, target); !s) return s;
  if (Status s = files.sync_folder(folder); !s) {
    // Placed but perhaps not lasting: the caller counts the copy as failed, so it goes again.
    (void)files.remove(target, nullptr);
    return s;
  }
  return Status();
}

Status MoveBatch::add(MoveRequest request) {
  const std::optional<std::string> folder = parent_folder(request.target);
  // Once per folder: a folder that goes away later fails the renames into it, and no step that
  // places a file follows a link on its way whatever was made here.
  if (folder && !folder->empty() && !made_folders_.count(*folder)) {
    if (Status s = files_.create_folders(*folder); !s) return s;
    made_folders_.insert(*folder);
  }
  // This points into `request`, so every use of it has to come before the request is moved into
  // the entry below.
  const FileId* expected = request.expected ? &*request.expected : nullptr;
  auto renamed = files_.rename_no_replace(request.source, request.target, expected);
  if (!renamed) return renamed.error();
  Begun begun;
  if (*renamed == Renamed::kDone) {
    begun.renamed = true;
    begun.outcome.kind = MoveOutcome::Kind::kMoved;
  } else if (!request.same_file_at) {
    auto pending = files_.create_pending(folder.value_or("."));
    if (!pending) return pending.error();
    if (Status s = files_.write_copy(request.source, *pending, expected); !s) return s;
    pending_bytes_ += pending->allocated_bytes();
    begun.copy = std::move(*pending);
  }
  begun.request = std::move(request);
  moves_.push_back(std::move(begun));
  return Status();
}

namespace {

using Kind = MoveOutcome::Kind;

// A template because the entry type is private to MoveBatch and cannot be named from a free
// function.
template <typename Begun>
void fail(Begun& b, Status s) {
  b.outcome = MoveOutcome{Kind::kFailed, std::move(s)};
  b.copy.reset();
}

template <typename Begun>
bool still_open(const Begun& b) {
  // A fresh outcome already has the kind kFailed, so the kind cannot tell an open entry from a
  // failed one. An OK status on an entry that was not renamed means there is still work to do.
  return !b.renamed && b.outcome.status.ok();
}

}  // namespace

// The copies' bytes reach the disk before any of them gets its name: one flush per volume,
// or the file's own flush where it is the only one there.
void MoveBatch::flush_copies() {
  std::map<uint64_t, std::vector<Begun*>> by_volume;
  for (Begun& b : moves_) {
    if (b.copy) by_volume[b.copy->volume()].push_back(&b);
  }
  for (auto& [volume, on_it] : by_volume) {
    Status flushed = on_it.size() == 1 ? files_.sync(*on_it.front()->copy)
                                       : files_.sync_volume(*on_it.front()->copy);
    if (!flushed) {
      // One flush covered all these copies, so its failure leaves none of them known to be on
      // disk, and all of them fail.
      for (Begun* b : on_it) fail(*b, flushed);
    }
  }
}

// Then the names, and then the folders holding them, before any source goes.
void MoveBatch::place_and_flush_folders() {
  std::vector<std::string> folders;
  for (Begun& b : moves_) {
    if (!still_open(b)) continue;
    // Entries are placed in the order they were added, so a link to an earlier entry's target
    // finds that name already in place.
    Status placed = b.copy ? files_.place(*b.copy, b.request.target)
                           : files_.link(*b.request.same_file_at, b.request.target);
    if (!placed) {
      fail(b, placed);
      continue;
    }
    const std::string folder = parent_folder(b.request.target).value_or(".");
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  for (const std::string& folder : folders) {
    Status flushed = files_.sync_folder(folder);
    if (flushed) continue;
    // Placed but perhaps not lasting: counted as not copied, so the source stays the file.
    for (Begun& b : moves_) {
      // Entries that failed to be placed must be passed over here: what stands at their target may
      // be someone else's file, and the removal below does not check which file it deletes.
      if (still_open(b) && parent_folder(b.request.target).value_or(".") == folder) {
        (void)files_.remove(b.request.target, nullptr);
        fail(b, flushed);
      }
    }
  }
}

void MoveBatch::remove_sources() {
  for (Begun& b : moves_) {
    if (!still_open(b)) continue;
    const FileId* expected = b.request.expected ? &*b.request.expected : nullptr;
    Status removed = files_.remove(b.request.source, expected);
    // An error from the removal does not matter if the source is gone anyway; the copy is then the
    // only one left and the move counts as done.
    if (removed || !files_.exists(b.request.source)) {
      b.outcome.kind = Kind::kMoved;
    } else if (removed.error().kind == ErrorKind::kChanged) {
      // Another file took the source's name after it was copied: it is not the one that
      // moved, so it stays, and so does the copy, which alone holds what was moved.
      b.outcome = MoveOutcome{Kind::kCopyKept, removed};
    } else if (Status back = files_.remove(b.request.target, nullptr); !back) {
      // The source stays where it was, so the copy is the surplus one.
      b.outcome = MoveOutcome{Kind::kFailed,
                              make_error(removed.error_text() + "; the file is now at both " +
                                         b.request.source + " and " + b.request.target)};
    } else {
      // The copy was taken back, so the file is only at its source and the removal's own error is
      // the one to report.
      b.outcome = MoveOutcome{Kind::kFailed, removed};
    }
  }
}

std::vector<MoveOutcome> MoveBatch::finish() {
  flush_copies();
  place_and_flush_folders();
  remove_sources();
  std::vector<MoveOutcome> outcomes;
  outcomes.reserve(moves_.size());
  // Order matters to callers: the undo pairs these outcomes with its own list by index.
  for (Begun& b : moves_) outcomes.push_back(std::move(b.outcome));
  // The batch can be filled again after this. The set of created folders is kept, so later rounds
  // do not create them again.
  moves_.clear();
  pending_bytes_ = 0;
  return outcomes;
}

Status move_file(FileOps& files, const std::string& source, const std::string& target,
                 const FileId* expected, const std::string* same_file_at) {
  MoveBatch batch(files);
  MoveRequest request{source, target, std::nullopt, std::nullopt};
  if (expected) request.expected = *expected;
  if (same_file_at) request.same_file_at = *same_file_at;
  if (Status s = batch.add(std::move(request)); !s) return s;
  // A successful add leaves exactly one entry, so there is a first outcome. The status is also an
  // error when the copy was kept beside a replaced source, so a failure here does not prove that
  // `target` is empty.
  return batch.finish().front().status;
}

bool path_is_under(std::string_view path, std::string_view root) {
  return platform::path_is_within(path, root);
}

}  // namespace quillo::cleanup
