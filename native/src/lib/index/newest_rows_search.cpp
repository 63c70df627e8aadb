#include "lib/index/newest_rows_search.h"

#include <algorithm>
#include <unordered_set>

#include "lib/index/candidate_ids.h"
#include "lib/index/recency_walk.h"
#include "lib/index/search_scoring.h"

namespace quillo::index::search_internal {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-case form of a name or path as lower_for_search gives it, without its cost for
// the ASCII texts that most are, in one pass over them. Returns whether the text is ASCII.
bool lower_name_into(std::string_view name, std::string& out) {
  out.resize(name.size());
  unsigned char seen = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    seen |= c;
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (seen < 0x80) return true;
  out = lower_for_search(name);
  return false;
}

constexpr std::string_view kNameProbeSql =
    "SELECT id, name, extension, modified_at, created_at FROM files"
    " WHERE name = ?1 COLLATE NOCASE";

constexpr std::string_view kFullTextRowSql =
    "SELECT 1 FROM files_fts WHERE files_fts MATCH ?1 AND rowid = ?2";

// Each row comes with the position of its id in the list (the ids are distinct).
constexpr std::string_view kNamePathByIdsSql =
    "SELECT j.key, f.name, f.path FROM json_each(?1) AS j CROSS JOIN files AS f"
    " ON f.id = j.value";

// The Kelvin sign and the capital I with a dot are the characters beyond ASCII whose
// lower-case form (lower_for_search) is ASCII: "k" and "i".
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";
constexpr size_t kMaxSpellingPositions = 6;

// The spellings, up to ASCII case, of a name whose lower-case form is the ASCII token: each
// "k" may also be written as the Kelvin sign, each "i" as the capital I with a dot. None when
// there are too many to probe.
std::optional<std::vector<std::string>> name_spellings(const std::string& token) {
  std::vector<size_t> ks;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == 'k' || token[i] == 'i') ks.push_back(i);
  }
  if (ks.size() > kMaxSpellingPositions) return std::nullopt;
  std::vector<std::string> out;
  for (uint32_t mask = 0; mask < (1u << ks.size()); ++mask) {
    std::string spelling;
    size_t from = 0;
    for (size_t bit = 0; bit < ks.size(); ++bit) {
      spelling.append(token, from, ks[bit] - from);
      if (mask & (1u << bit)) {
        spelling += token[ks[bit]] == 'k' ? kKelvinSign : kCapitalIWithDot;
      } else {
        spelling += token[ks[bit]];
      }
      from = ks[bit] + 1;
    }
    spelling.append(token, from, std::string::npos);
    out.push_back(std::move(spelling));
  }
  return out;
}

// The ids of the rows whose lower-cased name equals one of the (ASCII) tokens and that pass
// the extension and window conditions: the only rows that can score +100 for a token. None
// when a token has too many spellings to probe.
Result<std::optional<std::vector<int64_t>>> exact_name_ids(Connection& conn,
                                                           const std::vector<std::string>& tokens,
                                                           const ExtensionSet& extensions,
                                                           const DateWindow& window) {
  std::vector<int64_t> ids;
  for (const std::string& token : distinct(tokens)) {
    auto spellings = name_spellings(token);
    if (!spellings) return std::optional<std::vector<int64_t>>{};
    for (const std::string& spelling : *spellings) {
      auto stmt = conn.prepare_cached(kNameProbeSql);
      if (!stmt.ok()) return stmt.error();
      if (auto s = stmt->bind_text(1, spelling); !s.ok()) return s.error();
      Statement& probe = *stmt;
      auto read = probe.for_each_row([&] {
        if (lower_for_search(probe.column_text(1)) != token) return;
        if (!extensions.admits(probe.column_text(2))) return;
        if (!window_admits(probe.column_optional_int64(3), probe.column_optional_int64(4),
                           window)) {
          return;
        }
        ids.push_back(probe.column_int64(0));
      });
      if (!read.ok()) return read.error();
    }
  }
  return std::optional<std::vector<int64_t>>(std::move(ids));
}

// Whether the full-text table matches the expression for one row.
Result<bool> full_text_holds(Connection& conn, const std::string& expression, int64_t id) {
  auto stmt = conn.prepare_cached(kFullTextRowSql);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, expression); !s.ok()) return s.error();
  if (auto s = stmt->bind_int64(2, id); !s.ok()) return s.error();
  auto row = stmt->step();
  if (!row.ok()) return row.error();
  return *row;
}

// The first rows the walk reads before it first tries to decide, per hit still wanted.
constexpr size_t kFirstWalkPerHit = 8;
constexpr size_t kFirstWalkAtLeast = 512;

namespace {

using Settled = std::optional<std::vector<FileRecord>>;

enum class Verdict : int8_t { unknown, hit, miss };

struct Entry {
  int64_t id = 0;
  Ranked rank;
  Verdict verdict = Verdict::unknown;
};

// What the rows walked so far allow before every row is walked.
enum class Outlook : int8_t { give_up, walk_on, rank };

// One search over the newest rows: the rows walked so far and what is known of them, taken
// through the steps search_newest_rows repeats until the walk settles the search.
class NewestRowsWalk {
 public:
  NewestRowsWalk(Connection& conn, const std::vector<std::string>& tokens, const ExtensionSet& exts,
                 const std::optional<std::string>& folder, size_t limit,
                 std::vector<Cursor>& cursors, const std::vector<int64_t>& exact)
      : conn_(conn),
        tokens_(tokens),
        folder_(folder),
        limit_(limit),
        cursors_(cursors),
        exact_unwalked_(exact.begin(), exact.end()),
        expression_(match_expression(tokens)),
        // Every walked row passed the extension and window conditions, so these addends are
        // the same for every hit.
        addends_(hit_addends(!exts.empty(), true)),
        unwalked_best_(kNameHoldsScore * static_cast<int64_t>(tokens.size()) + addends_),
        target_(std::min(std::max(limit * kFirstWalkPerHit, kFirstWalkAtLeast), kRowLimit)) {
    walked_.reserve(kRowLimit);
  }

  Result<Settled> run() {
    while (true) {
      if (auto s = walk_to_target(); !s.ok()) return s.error();
      if (!exhausted_) {
        const Outlook outlook = outlook_before_every_row();
        if (outlook == Outlook::give_up) return Settled{};
        if (outlook == Outlook::walk_on) {
          walk_further();
          continue;
        }
      }
      if (auto s = find_best_hits(); !s.ok()) return s.error();
      if (!settled()) {
        if (walked_.size() >= kRowLimit) return Settled{};
        walk_further();
        continue;
      }
      return fetch_hits();
    }
  }

 private:
  // Walks on until `target_` rows are walked or the cursors are done.
  Status walk_to_target() {
    while (walked_.size() < target_) {
      Cursor* next = next_cursor(cursors_);
      if (next == nullptr) {
        exhausted_ = true;
        break;
      }
      const bool ascii_name = lower_name_into(next->stmt.column_text_view(3), lower_name_);
      Entry e;
      e.id = next->row.id;
      bool name_holds_all = true;
      const int64_t score = addends_ + token_score(lower_name_, nullptr, tokens_, &name_holds_all);
      // A name of ASCII text holding every token satisfies the trigram condition by itself.
      const bool certain = name_holds_all && !folder_ && (expression_.empty() || ascii_name);
      e.rank = Ranked{score, next->row.modified_at.value_or(0), walked_.size(), certain};
      e.verdict = certain ? Verdict::hit : Verdict::unknown;
      last_key_ = next->row.key;
      if (!exact_unwalked_.empty()) exact_unwalked_.erase(e.id);
      walked_.push_back(e);
      if (auto s = next->advance(); !s.ok()) return s.error();
    }
    return {};
  }

  // The next walk goes as far as the rate of contenders found so far, and of hits among
  // those already tested, says `limit` hits take, with some to spare.
  void walk_further() {
    size_t all = 0, known = 0, known_hits = 0;
    for (const Entry& e : walked_) {
      if (e.rank.score < unwalked_best_) continue;
      ++all;
      if (e.verdict != Verdict::unknown) ++known;
      if (e.verdict == Verdict::hit) ++known_hits;
    }
    const double rate =
        static_cast<double>(all) / static_cast<double>(walked_.size()) *
        (known == 0 ? 1.0 : static_cast<double>(known_hits) / static_cast<double>(known));
    // A rate drawn from a few hits can be far off, so one step at most doubles the walk.
    const double wanted = rate > 0 ? 1.15 * static_cast<double>(limit_) / rate : 0;
    const double most = 2.0 * static_cast<double>(walked_.size());
    target_ = std::max(static_cast<size_t>(std::min({wanted, most, double(kRowLimit)})),
                       walked_.size() + kFirstWalkAtLeast);
    target_ = std::min(target_, kRowLimit);
  }

  // Before every row is walked, only hits whose names hold every token score what an
  // unwalked row may score, so only they can settle the search; the other rows are not
  // read until then. When the rows walked so far hold so few of them that kRowLimit rows
  // would not hold `limit` at the same rate, the full candidate set is cheaper than walking
  // on.
  Outlook outlook_before_every_row() const {
    size_t contenders = 0;
    for (const Entry& e : walked_) {
      if (e.rank.score >= unwalked_best_ && e.verdict != Verdict::miss) ++contenders;
    }
    if (contenders * kRowLimit < limit_ * walked_.size()) return Outlook::give_up;
    if (contenders < limit_) {
      if (walked_.size() >= kRowLimit) return Outlook::give_up;
      return Outlook::walk_on;
    }
    return Outlook::rank;
  }

  // The best hits among the walked rows, into `hits_`, reading and testing the uncertain ones
  // in rank order until enough are known.
  Status find_best_hits() {
    const auto in_reach = [&](size_t position) {
      return exhausted_ || walked_[position].rank.score >= unwalked_best_;
    };
    order_.clear();
    for (size_t i = 0; i < walked_.size(); ++i) {
      if (walked_[i].verdict != Verdict::miss && in_reach(i)) order_.push_back(i);
    }
    std::sort(order_.begin(), order_.end(),
              [&](size_t a, size_t b) { return ranked_before(walked_[a].rank, walked_[b].rank); });
    hits_.clear();
    for (size_t i = 0; i < order_.size() && hits_.size() < limit_;) {
      Entry& e = walked_[order_[i]];
      if (e.verdict == Verdict::unknown) {
        if (auto s = test_batch(i); !s.ok()) return s.error();
        continue;
      }
      if (e.verdict == Verdict::hit) hits_.push_back(order_[i]);
      ++i;
    }
    return {};
  }

  // Reads and tests the uncertain entries of `order_` from position `from` on, a batch of
  // them, giving each its verdict.
  Status test_batch(size_t from) {
    // Read a few more rows than are still wanted, since some may fail their tests.
    const size_t take = std::min((limit_ - hits_.size()) * 2 + 16, kFetchBatch);
    batch_entries_.clear();
    batch_ids_.clear();
    for (size_t j = from; j < order_.size() && batch_ids_.size() < take; ++j) {
      if (walked_[order_[j]].verdict != Verdict::unknown) continue;
      batch_entries_.push_back(order_[j]);
      batch_ids_.push_back(walked_[order_[j]].id);
    }
    // A row missing from the read went between the walk and the read.
    for (size_t b : batch_entries_) walked_[b].verdict = Verdict::miss;
    id_list_ = id_list_json(batch_ids_.data(), batch_ids_.size());
    auto stmt = conn_.prepare_cached(kNamePathByIdsSql);
    if (!stmt.ok()) return stmt.error();
    if (auto s = stmt->bind_text(1, id_list_); !s.ok()) return s.error();
    Statement& read = *stmt;
    auto tested = read.for_each_row([&]() -> Status {
      const auto at = static_cast<size_t>(read.column_int64(0));
      if (at >= batch_ids_.size()) return {};
      probe_.name = read.column_text(1);
      probe_.path = read.column_text(2);
      auto hit = probe_hits(batch_ids_[at]);
      if (!hit.ok()) return hit.error();
      walked_[batch_entries_[at]].verdict = *hit ? Verdict::hit : Verdict::miss;
      return {};
    });
    if (!tested.ok()) return tested.error();
    return {};
  }

  // Whether the row of `id`, its name and path read into `probe_`, is a hit.
  Result<bool> probe_hits(int64_t id) {
    bool hit = in_folder(probe_, folder_);
    if (hit) {
      const bool ascii_name = lower_name_into(probe_.name, lower_name_);
      const bool ascii_path = lower_name_into(probe_.path, lower_path_);
      hit = contains_all_terms_lowered(lower_name_, lower_path_, tokens_);
      if (hit && !expression_.empty() && !(ascii_name && ascii_path)) {
        auto holds = full_text_holds(conn_, expression_, id);
        if (!holds.ok()) return holds.error();
        hit = *holds;
      }
    }
    return hit;
  }

  // Whether the hits found are final: every row is walked, or no unwalked row can rank
  // before the last of them.
  bool settled() const {
    bool settled = exhausted_;
    if (!settled && hits_.size() >= limit_ && exact_unwalked_.empty()) {
      const Ranked& last = walked_[hits_[limit_ - 1]].rank;
      settled = last.score > unwalked_best_ ||
                (last.score == unwalked_best_ && last.modified >= std::max<int64_t>(last_key_, 0));
    }
    return settled;
  }

  Result<Settled> fetch_hits() {
    batch_ids_.clear();
    for (size_t h : hits_) batch_ids_.push_back(walked_[h].id);
    std::vector<FileRecord> out;
    out.reserve(hits_.size());
    if (auto s = fetch_all(conn_, batch_ids_, out); !s.ok()) return s.error();
    return Settled(std::move(out));
  }

  Connection& conn_;
  const std::vector<std::string>& tokens_;
  const std::optional<std::string>& folder_;
  const size_t limit_;
  std::vector<Cursor>& cursors_;
  std::unordered_set<int64_t> exact_unwalked_;
  const std::string expression_;
  const int64_t addends_;
  const int64_t unwalked_best_;

  std::vector<Entry> walked_;
  std::string lower_name_;
  std::string lower_path_;
  std::string id_list_;
  FileRecord probe_;  // the name and path of a row being tested
  int64_t last_key_ = 0;
  bool exhausted_ = false;
  size_t target_;
  std::vector<size_t> order_;
  std::vector<size_t> hits_;
  std::vector<size_t> batch_entries_;  // walked entries of batch_ids_, in the same order
  std::vector<int64_t> batch_ids_;
};

}  // namespace

// The ranked hits read from the newest rows only, when they settle the search.
//
// Rows are walked newest first and each is tested as the statement would test it: for
// names and paths of ASCII text the trigram condition is exactly "the lower-cased name or
// path holds the token", which is tested in memory; any other row asks the full-text table.
// As long as fewer than kRowLimit rows have been walked, every match among them is one of the
// newest 20000 matches, so the best `limit` hits among them are final once no row further
// down can rank before the last of them: such a row scores at most +40 per token (+100 needs
// a name equal to the token, and those rows are looked up by name beforehand and must have
// been walked) and its modification time is at most the recency key reached, or 0 when it
// has none. None when the walk cannot settle the search within kRowLimit rows, when a token
// is not ASCII, or when the database lacks the search indexes; the caller then ranks the full
// candidate set.
Result<std::optional<std::vector<FileRecord>>> search_newest_rows(
    Connection& conn, const std::vector<std::string>& tokens, const ExtensionSet& exts,
    const std::optional<std::string>& folder, const DateWindow& window, size_t limit) {
  for (const std::string& token : tokens) {
    if (!is_ascii(token)) return Settled{};
  }
  bool indexed = true;
  auto opened = open_walk(conn, nullptr, exts, window, indexed);
  if (!opened.ok()) return opened.error();
  if (!indexed) return Settled{};

  auto exact = exact_name_ids(conn, tokens, exts, window);
  if (!exact.ok()) return exact.error();
  if (!*exact) return Settled{};
  NewestRowsWalk walk(conn, tokens, exts, folder, limit, *opened, **exact);
  return walk.run();
}
}  // namespace quillo::index::search_internal
