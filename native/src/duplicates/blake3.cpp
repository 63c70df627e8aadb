#include "duplicates/blake3.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// The vector helpers below are always inlined and never cross an ABI boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quillo::duplicates {
namespace {

constexpr size_t kBlockLen = 64;
constexpr size_t kChunkLen = 1024;
constexpr size_t kLanes = 8;
// With 512-bit vectors, sixteen chunks at a time.
constexpr size_t kWideLanes = 16;

constexpr uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                             0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

constexpr uint32_t kChunkStart = 1u << 0;
constexpr uint32_t kChunkEnd = 1u << 1;
constexpr uint32_t kParent = 1u << 2;
constexpr uint32_t kRoot = 1u << 3;

// Word order of the message in each of the seven rounds: the permutation applied once per round,
// worked out ahead so that no round moves words around.
struct Schedule {
  uint8_t word[7][16];
};
constexpr Schedule make_schedule() {
  constexpr uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Schedule s{};
  for (uint8_t i = 0; i < 16; ++i) s.word[0][i] = i;
  for (int r = 1; r < 7; ++r) {
    for (int i = 0; i < 16; ++i) s.word[r][i] = s.word[r - 1][kPermutation[i]];
  }
  return s;
}
constexpr Schedule kSchedule = make_schedule();

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

inline void store_le32(uint8_t* p, uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  std::memcpy(p, &w, 4);
}

// The round function works on plain words and on vectors of words alike, so the one-block
// compression and the many-chunk loop share it.
template <int N, class W>
[[gnu::always_inline]] inline W rotr(W x) {
  return (x >> N) | (x << (32 - N));
}

using LaneWords = uint32_t __attribute__((vector_size(4 * kLanes)));
using LaneBytes = uint8_t __attribute__((vector_size(4 * kLanes)));
// Rotations of these stay shifts: with 512-bit vectors the compiler makes each one instruction.
using WideLaneWords = uint32_t __attribute__((vector_size(4 * kWideLanes)));

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(__clang__)
// Rotations by whole bytes move bytes within each word: one byte shuffle where the processor
// has one, instead of two shifts and an or.
template <int N>
[[gnu::always_inline]] inline LaneWords rotate_bytes(LaneWords x) {
  constexpr int k = N / 8;
  LaneBytes b = reinterpret_cast<LaneBytes>(x);
  LaneBytes mask;
  for (int i = 0; i < static_cast<int>(sizeof(LaneBytes)); ++i) {
    mask[i] = static_cast<uint8_t>((i & ~3) | ((i + k) & 3));
  }
  return reinterpret_cast<LaneWords>(__builtin_shuffle(b, mask));
}

template <>
[[gnu::always_inline]] inline LaneWords rotr<16, LaneWords>(LaneWords x) {
  return rotate_bytes<16>(x);
}
template <>
[[gnu::always_inline]] inline LaneWords rotr<8, LaneWords>(LaneWords x) {
  return rotate_bytes<8>(x);
}
#endif

template <class W>
[[gnu::always_inline]] inline void mix(W* v, int a, int b, int c, int d, W x, W y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr<16, W>(v[d] ^ v[a]);
  v[c] = v[c] + v[d];
  v[b] = rotr<12, W>(v[b] ^ v[c]);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr<8, W>(v[d] ^ v[a]);
  v[c] = v[c] + v[d];
  v[b] = rotr<7, W>(v[b] ^ v[c]);
}

template <class W>
[[gnu::always_inline]] inline void rounds(W* v, const W* m) {
  for (int r = 0; r < 7; ++r) {
    const uint8_t* s = kSchedule.word[r];
    mix<W>(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix<W>(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix<W>(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix<W>(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix<W>(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix<W>(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix<W>(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix<W>(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
}

// One compression, in plain words or in vectors of them: the state from the chaining value and
// the block's counter, length and flags, the seven rounds, and the new chaining value (the first
// eight words of the output) in `out`, which may be `cv` itself.
template <class W>
[[gnu::always_inline]] inline void compress_words(const W cv[8], const W m[16], const W& counter_lo,
                                                  const W& counter_hi, const W& block_len,
                                                  const W& flags, W out[8]) {
  W v[16] = {cv[0],      cv[1],      cv[2],        cv[3],        cv[4],        cv[5],
             cv[6],      cv[7],      W{} + kIv[0], W{} + kIv[1], W{} + kIv[2], W{} + kIv[3],
             counter_lo, counter_hi, block_len,    flags};
  rounds<W>(v, m);
  for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
}

// One block: the new chaining value in cv_out.
void compress(const uint32_t cv[8], const uint8_t block[kBlockLen], uint32_t block_len,
              uint64_t counter, uint32_t flags, uint32_t cv_out[8]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  compress_words<uint32_t>(cv, m, static_cast<uint32_t>(counter),
                           static_cast<uint32_t>(counter >> 32), block_len, flags, cv_out);
}

void parent_cv(const uint32_t left[8], const uint32_t right[8], uint32_t flags, uint32_t out[8]) {
  uint8_t block[kBlockLen];
  for (int i = 0; i < 8; ++i) {
    store_le32(block + 4 * i, left[i]);
    store_le32(block + 32 + 4 * i, right[i]);
  }
  compress(kIv, block, kBlockLen, 0, kParent | flags, out);
}

// Chaining values of k (1..L) consecutive whole chunks starting at `input`, the first with
// chunk counter `counter`: one chunk per lane of W, a vector of L words. Lanes past k repeat the
// last chunk and are dropped.
template <class W, size_t L>
[[gnu::always_inline]] inline void hash_chunks_in_lanes(const uint8_t* input, size_t k,
                                                        uint64_t counter,
                                                        uint32_t out[kWideLanes][8]) {
  W cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = W{} + kIv[i];
  W counter_lo{};
  W counter_hi{};
  for (size_t lane = 0; lane < L; ++lane) {
    uint64_t c = counter + lane;
    counter_lo[lane] = static_cast<uint32_t>(c);
    counter_hi[lane] = static_cast<uint32_t>(c >> 32);
  }
  for (size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
    W m[16];
    for (size_t lane = 0; lane < L; ++lane) {
      const uint8_t* p = input + std::min(lane, k - 1) * kChunkLen + b * kBlockLen;
      for (int w = 0; w < 16; ++w) m[w][lane] = load_le32(p + 4 * w);
    }
    uint32_t flags = (b == 0 ? kChunkStart : 0) | (b == kChunkLen / kBlockLen - 1 ? kChunkEnd : 0);
    compress_words<W>(cv, m, counter_lo, counter_hi, W{} + static_cast<uint32_t>(kBlockLen),
                      W{} + flags, cv);
  }
  for (size_t lane = 0; lane < k; ++lane) {
    for (int i = 0; i < 8; ++i) out[lane][i] = cv[i][lane];
  }
}

// The same chaining values one chunk at a time, for processors without wide vectors (emulated
// eight-lane vectors are far slower there than plain words).
void hash_chunks_one_by_one(const uint8_t* input, size_t k, uint64_t counter,
                            uint32_t out[kWideLanes][8]) {
  for (size_t lane = 0; lane < k; ++lane) {
    uint32_t cv[8];
    std::memcpy(cv, kIv, sizeof cv);
    for (size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
      uint32_t flags =
          (b == 0 ? kChunkStart : 0) | (b == kChunkLen / kBlockLen - 1 ? kChunkEnd : 0);
      compress(cv, input + lane * kChunkLen + b * kBlockLen, kBlockLen, counter + lane, flags, cv);
    }
    std::memcpy(out[lane], cv, sizeof cv);
  }
}

#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target("avx2"))) void hash_chunks_avx2(const uint8_t* input, size_t k,
                                                      uint64_t counter,
                                                      uint32_t out[kWideLanes][8]) {
  hash_chunks_in_lanes<LaneWords, kLanes>(input, k, counter, out);
}
__attribute__((target("avx512f"))) void hash_chunks_avx512(const uint8_t* input, size_t k,
                                                           uint64_t counter,
                                                           uint32_t out[kWideLanes][8]) {
  hash_chunks_in_lanes<WideLaneWords, kWideLanes>(input, k, counter, out);
}
// How many chunks the vector code takes at a time: 16 with 512-bit vectors, 8 with 256-bit ones,
// 0 when the processor has neither.
size_t lanes_available() {
  if (__builtin_cpu_supports("avx512f")) return kWideLanes;
  return __builtin_cpu_supports("avx2") ? kLanes : 0;
}
#else
size_t lanes_available() { return kLanes; }
#endif

std::atomic<size_t> lanes_in_use{lanes_available()};

// Chunks hashed by one call of hash_chunks.
size_t chunks_at_once() {
  size_t lanes = lanes_in_use.load(std::memory_order_relaxed);
  return lanes == 0 ? kLanes : lanes;
}

void hash_chunks(const uint8_t* input, size_t k, uint64_t counter, uint32_t out[kWideLanes][8]) {
  size_t lanes = lanes_in_use.load(std::memory_order_relaxed);
  if (lanes == 0) return hash_chunks_one_by_one(input, k, counter, out);
#if defined(__x86_64__) && !defined(__clang__)
  if (lanes == kWideLanes) return hash_chunks_avx512(input, k, counter, out);
  hash_chunks_avx2(input, k, counter, out);
#else
  hash_chunks_in_lanes<LaneWords, kLanes>(input, k, counter, out);
#endif
}

}  // namespace

Blake3Hasher::Blake3Hasher() {
  std::memcpy(chunk_cv_, kIv, sizeof chunk_cv_);
  std::memset(block_, 0, sizeof block_);
}

void Blake3Hasher::compress_buffered_block() {
  uint32_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
  compress(chunk_cv_, block_, kBlockLen, chunk_counter_, flags, chunk_cv_);
  ++blocks_compressed_;
  block_len_ = 0;
}

// Merges completed subtrees: after total_chunks chunks, every trailing zero bit of the count is
// a pair of equal-sized subtrees that can be joined. The last chunk is never pushed here, so the
// root is always formed in finalize.
void Blake3Hasher::push_chunk_cv(const uint32_t cv[8], uint64_t total_chunks) {
  uint32_t merged[8];
  std::memcpy(merged, cv, sizeof merged);
  while ((total_chunks & 1) == 0) {
    --cv_stack_len_;
    parent_cv(cv_stack_[cv_stack_len_], merged, 0, merged);
    total_chunks >>= 1;
  }
  std::memcpy(cv_stack_[cv_stack_len_], merged, sizeof merged);
  ++cv_stack_len_;
}

// Called when the open chunk is full and more input follows, so it is not the last one.
void Blake3Hasher::close_full_chunk() {
  uint32_t cv[8];
  compress(chunk_cv_, block_, kBlockLen, chunk_counter_,
           kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0), cv);
  ++chunk_counter_;
  push_chunk_cv(cv, chunk_counter_);
  std::memcpy(chunk_cv_, kIv, sizeof chunk_cv_);
  blocks_compressed_ = 0;
  block_len_ = 0;
}

void Blake3Hasher::update(const void* data, size_t len) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (len > 0) {
    if (chunk_len() == kChunkLen) close_full_chunk();
    if (chunk_len() == 0 && len > 2 * kChunkLen) {
      // Whole chunks straight from the input, keeping at least one byte back so that the last
      // chunk stays open for finalize.
      size_t k = std::min(chunks_at_once(), (len - 1) / kChunkLen);
      uint32_t cvs[kWideLanes][8];
      hash_chunks(in, k, chunk_counter_, cvs);
      for (size_t i = 0; i < k; ++i) {
        ++chunk_counter_;
        push_chunk_cv(cvs[i], chunk_counter_);
      }
      in += k * kChunkLen;
      len -= k * kChunkLen;
      continue;
    }
    if (block_len_ == kBlockLen) compress_buffered_block();
    size_t take = std::min(kBlockLen - block_len_, len);
    std::memcpy(block_ + block_len_, in, take);
    block_len_ = static_cast<uint8_t>(block_len_ + take);
    in += take;
    len -= take;
  }
}

Blake3Digest Blake3Hasher::finalize() const {
  // The open chunk's last block (zero-padded) is the root when nothing else was completed;
  // otherwise its chaining value climbs the stack of completed subtrees.
  uint8_t block[kBlockLen] = {};
  std::memcpy(block, block_, block_len_);
  uint32_t flags = kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0);
  uint32_t root[8];
  if (cv_stack_len_ == 0) {
    compress(chunk_cv_, block, block_len_, 0, flags | kRoot, root);
  } else {
    uint32_t right[8];
    compress(chunk_cv_, block, block_len_, chunk_counter_, flags, right);
    for (int i = cv_stack_len_ - 1; i >= 0; --i) {
      parent_cv(cv_stack_[i], right, i == 0 ? kRoot : 0, right);
    }
    std::memcpy(root, right, sizeof root);
  }
  Blake3Digest digest;
  for (int i = 0; i < 8; ++i) store_le32(digest.data() + 4 * i, root[i]);
  return digest;
}

// Chunk counters only decide merges by their low bits, so a hasher whose counter starts at a
// multiple of the subtree's chunk count builds the subtree as if it were a whole input; its last
// chunk stays open and is closed here without the root flag.
Blake3Subtree Blake3Hasher::subtree(const uint8_t* data, size_t len, uint64_t first_chunk) {
  Blake3Hasher h;
  h.chunk_counter_ = first_chunk;
  h.update(data, len);
  Blake3Subtree s;
  s.chunks = len / kChunkLen;
  compress(h.chunk_cv_, h.block_, kBlockLen, h.chunk_counter_,
           kChunkEnd | (h.blocks_compressed_ == 0 ? kChunkStart : 0), s.cv);
  for (int i = h.cv_stack_len_ - 1; i >= 0; --i) parent_cv(h.cv_stack_[i], s.cv, 0, s.cv);
  return s;
}

void Blake3Hasher::append_subtree(const Blake3Subtree& s) {
  if (chunk_len() == kChunkLen) close_full_chunk();
  // The stack holds nothing below the subtree's level, since the input so far ends on a
  // multiple of its size: joining starts at that level.
  chunk_counter_ += s.chunks;
  uint32_t merged[8];
  std::memcpy(merged, s.cv, sizeof merged);
  for (uint64_t total = chunk_counter_ / s.chunks; (total & 1) == 0; total >>= 1) {
    --cv_stack_len_;
    parent_cv(cv_stack_[cv_stack_len_], merged, 0, merged);
  }
  std::memcpy(cv_stack_[cv_stack_len_], merged, sizeof merged);
  ++cv_stack_len_;
}

Blake3Digest blake3(std::span<const uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

bool set_blake3_vector_lanes(bool enabled) {
  size_t chosen = enabled ? lanes_available() : 0;
  lanes_in_use.store(chosen, std::memory_order_relaxed);
  return chosen != 0;
}

std::string digest_to_hex(const Blake3Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace quillo::duplicates
