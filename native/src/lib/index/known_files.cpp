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
      blocks_(std::move(other.blocks_)),
      block_left_(std::exchange(other.block_left_, 0)),
      block_at_(std::exchange(other.block_at_, nullptr)) {
  other.items_.clear();
  other.present_.clear();
  other.slots_.clear();
  other.blocks_.clear();
}

KnownFiles& KnownFiles::operator=(KnownFiles&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.items_);
    present_ = std::move(other.present_);
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    blocks_ = std::move(other.blocks_);
    block_left_ = std::exchange(other.block_left_, 0);
    block_at_ = std::exchange(other.block_at_, nullptr);
    other.items_.clear();
    other.present_.clear();
    other.slots_.clear();
    other.blocks_.clear();
  }
  return *this;
}

void KnownFiles::reserve(size_t count) {
  items_.reserve(count);
  present_.reserve(count);
  grow_table(count);
}

void KnownFiles::grow_table(size_t min_items) {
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

KnownFile& KnownFiles::operator[](std::string_view path) {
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
  return items_.back().file;
}

const KnownFile* KnownFiles::find(std::string_view path) const {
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
  if (size_ == 0) return std::nullopt;
  const Slot& slot = slots_[slot_of(path, hash_of(path))];
  if (slot.item == kEmptySlot || !present_[slot.item]) return std::nullopt;
  present_[slot.item] = false;
  --size_;
  return items_[slot.item].file;
}

}  // namespace quillo::index
