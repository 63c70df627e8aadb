// The files the index holds for one root, as the indexing pass compares them with the disk.
//
// Built for the pass's way of use: filled once from the database, then asked once for every file
// the walk meets, which takes the file out. Hundreds of thousands of paths are held, so each
// path lives in a shared block of text rather than in a string of its own, and the lookup is
// one open-addressing table over those texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillo::index {

struct KnownFile {
  std::optional<int64_t> modified_at;
  int64_t size_bytes = 0;
};

// A map from path text (exact bytes, case-sensitive) to KnownFile. Paths are copied in; the
// views it hands out stay valid as long as the map, also across inserts and moves. One thread
// at a time: even a const lookup may finish placing appended rows.
class KnownFiles {
 public:
  struct Item {
    std::string_view path;
    KnownFile file;
  };

  // Walks the present entries, in the order they were first inserted.
  class Iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const Item& operator*() const { return map_->items_[at_]; }
    const Item* operator->() const { return &map_->items_[at_]; }
    Iterator& operator++() {
      ++at_;
      skip_absent();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class KnownFiles;
    Iterator(const KnownFiles* map, size_t at) : map_(map), at_(at) { skip_absent(); }
    void skip_absent() {
      while (at_ < map_->items_.size() && !map_->present_[at_]) ++at_;
    }
    const KnownFiles* map_ = nullptr;
    size_t at_ = 0;
  };

  KnownFiles() = default;
  KnownFiles(KnownFiles&& other) noexcept;
  KnownFiles& operator=(KnownFiles&& other) noexcept;
  KnownFiles(const KnownFiles&) = delete;
  KnownFiles& operator=(const KnownFiles&) = delete;

  size_t size() const {
    index_appended();
    return size_;
  }
  bool empty() const { return size() == 0; }
  // Makes room for `count` entries, so that filling up to it never grows the table.
  void reserve(size_t count);

  // The entry of `path`, inserted with a default KnownFile when it is not there.
  KnownFile& operator[](std::string_view path);
  // As `(*this)[path] = file`, for filling the map from many rows: the lookup is put off, and
  // the rows appended since the last lookup or insert are placed in the table all at once by
  // the next one (or by finish_appending). A later row of a path replaces the earlier's value.
  void append(std::string_view path, const KnownFile& file);
  void finish_appending();
  // The entry of `path`; throws std::out_of_range when there is none.
  const KnownFile& at(std::string_view path) const;
  // The entry of `path`, or null.
  const KnownFile* find(std::string_view path) const;
  // Removes the entry of `path` and returns it; absent when there was none.
  std::optional<KnownFile> take(std::string_view path);

  Iterator begin() const {
    index_appended();
    return Iterator(this, 0);
  }
  Iterator end() const { return Iterator(this, items_.size()); }

 private:
  static constexpr uint32_t kEmptySlot = UINT32_MAX;
  struct Slot {
    uint32_t item = kEmptySlot;  // index into items_
    uint32_t tag = 0;            // the low half of the path's hash
  };

  // The slot that holds `path`, or the empty slot where it would go.
  size_t slot_of(std::string_view path, uint64_t hash) const;
  void index_appended() const;
  void grow_table(size_t min_items) const;
  std::string_view store_text(std::string_view path);

  // Entries are never moved out of items_: a taken one is only marked absent, so its slot
  // keeps probing chains intact and no slot ever needs a tombstone.
  mutable std::vector<Item> items_;  // mutable for placing appended rows
  mutable std::vector<bool> present_;
  mutable std::vector<Slot> slots_;  // a power of two in size, at most half full
  mutable size_t size_ = 0;
  // items_ from this one on were appended and are not in the table yet; their tags wait here.
  mutable size_t indexed_ = 0;
  mutable std::vector<uint32_t> appended_tags_;

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_left_ = 0;
  char* block_at_ = nullptr;

  size_t next_guess_ = 0;  // the item after the one taken last
};

}  // namespace quillo::index
