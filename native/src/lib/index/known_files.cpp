#include "lib/index/known_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace quillo::index {

namespace {

// Paths are copied into blocks of this size; a longer one gets a block of its own.
constexpr size_t kBlockBytes = 256 * 1024;

uint64_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

// A slot keeps the low half of its path's hash: enough to place it again when the table grows
// (the table never has 2^32 slots) and to pass over most other paths without comparing them.
uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash); }

}  // namespace

KnownFiles::KnownFiles(KnownFiles&& other) noexcept
    : items_(std::move(other.items_)),
      present_(std::move(other.present_)),
      slots_(std::move(other.slots_)),
      size_(std::exchange(other.size_, 0)),
      indexed_(std::exchange(other.indexed_, 0)),
      appended_tags_(std::move(other.appended_tags_)),
      blocks_(std::move(other.blocks_)),
      block_left_(std::exchange(other.block_left_, 0)),
      block_at_(std::exchange(other.block_at_, nullptr)),
      next_guess_(std::exchange(other.next_guess_, 0)) {
  other.items_.clear();
  other.present_.clear();
  other.slots_.clear();
  other.appended_tags_.clear();
  other.blocks_.clear();
}

KnownFiles& KnownFiles::operator=(KnownFiles&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.items_);
    present_ = std::move(other.present_);
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    indexed_ = std::exchange(other.indexed_, 0);
    appended_tags_ = std::move(other.appended_tags_);
    blocks_ = std::move(other.blocks_);
    block_left_ = std::exchange(other.block_left_, 0);
    block_at_ = std::exchange(other.block_at_, nullptr);
    next_guess_ = std::exchange(other.next_guess_, 0);
    other.items_.clear();
    other.present_.clear();
    other.slots_.clear();
    other.appended_tags_.clear();
    other.blocks_.clear();
  }
  return *this;
}

void KnownFiles::reserve(size_t count) {
  items_.reserve(count);
  present_.reserve(count);
  grow_table(count);
}

void KnownFiles::grow_table(size_t min_items) const {
  // At most half full: linear probing stays short, and a miss ends at an empty slot soon.
  const size_t wanted = std::bit_ceil(std::max<size_t>(16, min_items * 2));
  if (wanted <= slots_.size()) return;
  std::vector<Slot> slots(wanted);
  const size_t mask = wanted - 1;
  for (const Slot& slot : slots_) {
    if (slot.item == kEmptySlot) continue;
    size_t at = slot.tag & mask;
    while (slots[at].item != kEmptySlot) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

size_t KnownFiles::slot_of(std::string_view path, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tag_of(hash);
  size_t at = hash & mask;
  for (;;) {
    const Slot& slot = slots_[at];
    if (slot.item == kEmptySlot) return at;
    if (slot.tag == tag && items_[slot.item].path == path) return at;
    at = (at + 1) & mask;
  }
}

std::string_view KnownFiles::store_text(std::string_view path) {
  if (path.empty()) return {};
  if (path.size() > block_left_) {
    const size_t bytes = std::max(kBlockBytes, path.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    block_at_ = blocks_.back().get();
    block_left_ = bytes;
  }
  std::memcpy(block_at_, path.data(), path.size());
  const std::string_view stored(block_at_, path.size());
  block_at_ += path.size();
  block_left_ -= path.size();
  return stored;
}

void KnownFiles::append(std::string_view path, const KnownFile& file) {
  if (items_.size() >= kEmptySlot) throw std::length_error("too many known files");
  appended_tags_.push_back(tag_of(hash_of(path)));
  items_.push_back(Item{store_text(path), file});
  present_.push_back(true);
  ++size_;
}

void KnownFiles::finish_appending() { index_appended(); }

void KnownFiles::index_appended() const {
  if (indexed_ == items_.size()) return;
  const size_t total = items_.size();
  grow_table(total);
  const size_t mask = slots_.size() - 1;
  // Placing rows one by one waits on a cache miss per row; with every tag known in advance
  // the slots of the rows a little further on are fetched meanwhile.
  constexpr size_t kAhead = 16;
  for (size_t i = indexed_; i < total; ++i) {
    const size_t pending = i - indexed_;
    if (pending + kAhead < appended_tags_.size()) {
      __builtin_prefetch(&slots_[appended_tags_[pending + kAhead] & mask], 1);
    }
    const uint32_t tag = appended_tags_[pending];
    for (size_t at = tag & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.item == kEmptySlot) {
        slot = Slot{static_cast<uint32_t>(i), tag};
        break;
      }
      if (slot.tag == tag && items_[slot.item].path == items_[i].path) {
        // The same path again: the entry already there takes the later value (and comes back
        // when it had been taken), the later row's own item is dropped.
        items_[slot.item].file = items_[i].file;
        present_[i] = false;
        if (present_[slot.item]) {
          --size_;
        } else {
          present_[slot.item] = true;
        }
        break;
      }
    }
  }
  indexed_ = total;
  appended_tags_.clear();
  appended_tags_.shrink_to_fit();
}

KnownFile& KnownFiles::operator[](std::string_view path) {
  index_appended();
  if (items_.size() + 1 > slots_.size() / 2) grow_table(std::max<size_t>(items_.size() * 2, 8));
  const uint64_t hash = hash_of(path);
  const size_t at = slot_of(path, hash);
  Slot& slot = slots_[at];
  if (slot.item != kEmptySlot) {
    // Present, or taken earlier: a taken entry comes back with a default value.
    if (!present_[slot.item]) {
      present_[slot.item] = true;
      items_[slot.item].file = KnownFile{};
      ++size_;
    }
    return items_[slot.item].file;
  }
  if (items_.size() >= kEmptySlot) throw std::length_error("too many known files");
  slot = Slot{static_cast<uint32_t>(items_.size()), tag_of(hash)};
  items_.push_back(Item{store_text(path), KnownFile{}});
  present_.push_back(true);
  ++size_;
  indexed_ = items_.size();
  return items_.back().file;
}

const KnownFile* KnownFiles::find(std::string_view path) const {
  index_appended();
  if (size_ == 0) return nullptr;
  const Slot& slot = slots_[slot_of(path, hash_of(path))];
  if (slot.item == kEmptySlot || !present_[slot.item]) return nullptr;
  return &items_[slot.item].file;
}

const KnownFile& KnownFiles::at(std::string_view path) const {
  const KnownFile* file = find(path);
  if (file == nullptr) throw std::out_of_range("no known file with that path");
  return *file;
}

std::optional<KnownFile> KnownFiles::take(std::string_view path) {
  index_appended();
  if (size_ == 0) return std::nullopt;
  // The pass stored a folder's files in the order a walk meets them, and the database gives
  // them back in that order; so the entry after the one taken last is most often the one asked
  // for next, and comparing it first spares the hash and a far jump into the table. Keys are
  // unique, so a match there is the entry the table would find.
  size_t item = next_guess_;
  if (item >= items_.size() || !present_[item] || items_[item].path != path) {
    const Slot& slot = slots_[slot_of(path, hash_of(path))];
    if (slot.item == kEmptySlot || !present_[slot.item]) return std::nullopt;
    item = slot.item;
  }
  present_[item] = false;
  --size_;
  next_guess_ = item + 1;
  return items_[item].file;
}

}  // namespace quillo::index
