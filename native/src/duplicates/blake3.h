// BLAKE3, unkeyed, 32-byte digest, fed incrementally.
//
// Our own portable implementation of the published algorithm. Whole chunks, and the joins of
// the subtrees they form, are compressed eight or sixteen at a time in vector lanes (GCC vector
// extensions; on x86-64 sixteen when the processor has AVX-512, eight when it has AVX2, checked
// at run time), everything else one block at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillo::duplicates {

using Blake3Digest = std::array<uint8_t, 32>;

// A whole subtree of the hash tree: the chaining value of `chunks` consecutive 1024-byte chunks,
// a power of two of them. Parts of one long input are hashed into subtrees on several threads
// and joined in order with Blake3Hasher::append_subtree.
struct Blake3Subtree {
  uint32_t cv[8];
  uint64_t chunks;
};

class Blake3Hasher {
 public:
  Blake3Hasher();

  // Appends bytes to the input. Any split of the same bytes into update calls gives the same
  // digest. An empty update changes nothing.
  void update(const void* data, size_t len);
  void update(std::span<const uint8_t> bytes) { update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far. Does not change the hasher: more input may follow,
  // and a later finalize covers it too.
  Blake3Digest finalize() const;

  // The subtree of `len` bytes at `data` (a power of two of whole chunks) that starts at chunk
  // `first_chunk` of the input, a multiple of its own chunk count.
  static Blake3Subtree subtree(const uint8_t* data, size_t len, uint64_t first_chunk);

  // Appends the bytes a subtree stands for, as if they were fed with update. What was fed so far
  // must end on the subtree's first chunk, and at least one more byte must follow before
  // finalize (the last chunk of the input is never inside a subtree, since it is the root's).
  void append_subtree(const Blake3Subtree& s);

 private:
  void close_full_chunk();
  void compress_buffered_block();
  void merge_cv_stack(uint64_t chunks);
  void push_cv(const uint32_t cv[8], uint64_t chunks_before);
  size_t chunk_len() const { return size_t{blocks_compressed_} * 64 + block_len_; }

  // The chunk being filled.
  uint32_t chunk_cv_[8];
  uint64_t chunk_counter_ = 0;
  uint8_t block_[64];
  uint8_t block_len_ = 0;
  uint8_t blocks_compressed_ = 0;
  // Chaining values of completed subtrees, one per set bit of the chunk count, and at times one
  // more not yet joined; 54 levels cover inputs up to 2^64 bytes.
  uint32_t cv_stack_[55][8];
  uint8_t cv_stack_len_ = 0;
};

// The digest of one byte string.
Blake3Digest blake3(std::span<const uint8_t> bytes);

// Chooses between the vector-lane and the one-chunk-at-a-time code for whole chunks (both give
// the same digests; the lanes are chosen at start when the processor has the vectors for them).
// For tests that check both. Returns whether the lanes are in use afterwards.
bool set_blake3_vector_lanes(bool enabled);

// The same choice by width: `lanes` chunks at a time (16 or 8, 0 for none) where the processor
// has the vectors for it, else the widest below that it has. Returns the width in use.
size_t use_blake3_lanes(size_t lanes);

// Lower-case hexadecimal text of a digest, 64 characters.
std::string digest_to_hex(const Blake3Digest& digest);

}  // namespace quillo::duplicates
