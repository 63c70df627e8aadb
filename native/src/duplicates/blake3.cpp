#include "duplicates/blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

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
  // Unrolled, every message word's place is known at compile time.
#pragma GCC unroll 7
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
  // Filled word by word: an initializer list of vectors is zeroed first (a kilobyte per block
  // with 512-bit vectors).
  W v[16];
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = W{} + kIv[i];
  v[12] = counter_lo;
  v[13] = counter_hi;
  v[14] = block_len;
  v[15] = flags;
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

using Cv = uint32_t[8];

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(__clang__)
// Swaps the off-diagonal blocks of D x D words in every 2D x 2D block of an L x L matrix of
// words, one row per vector. Doing it for D = L/2, ..., 1 transposes the matrix.
template <class W, size_t L, size_t D, size_t... P>
[[gnu::always_inline]] inline void swap_off_diagonal(W* r, std::index_sequence<P...>) {
  constexpr W lo = {static_cast<uint32_t>((P & D) ? L + P - D : P)...};
  constexpr W hi = {static_cast<uint32_t>((P & D) ? L + P : P + D)...};
#pragma GCC unroll 16
  for (size_t i = 0; i < L; ++i) {
    if (i & D) continue;
    W a = r[i];
    W b = r[i + D];
    r[i] = __builtin_shuffle(a, b, lo);
    r[i + D] = __builtin_shuffle(a, b, hi);
  }
  if constexpr (D > 1) swap_off_diagonal<W, L, D / 2>(r, std::index_sequence<P...>{});
}

// The message words of one block in each of L lanes, lane i's block at base + i * stride (lanes
// past k repeat lane k - 1): m[w] holds word w of every lane. Each lane's block is loaded in
// whole vectors and the L x L tiles transposed with shuffles, rather than word by word.
template <class W, size_t L>
[[gnu::always_inline]] inline void load_blocks(const uint8_t* base, size_t stride, size_t k,
                                               W m[16]) {
#pragma GCC unroll 2
  for (size_t t = 0; t < 16 / L; ++t) {
    W* rows = m + t * L;
#pragma GCC unroll 16
    for (size_t lane = 0; lane < L; ++lane) {
      std::memcpy(&rows[lane], base + std::min(lane, k - 1) * stride + t * 4 * L, sizeof(W));
    }
    swap_off_diagonal<W, L, L / 2>(rows, std::make_index_sequence<L>{});
  }
}
constexpr bool kParentsInLanes = true;
#else
template <class W, size_t L>
[[gnu::always_inline]] inline void load_blocks(const uint8_t* base, size_t stride, size_t k,
                                               W m[16]) {
  for (size_t lane = 0; lane < L; ++lane) {
    const uint8_t* p = base + std::min(lane, k - 1) * stride;
    for (int w = 0; w < 16; ++w) m[w][lane] = load_le32(p + 4 * w);
  }
}
// A parent's message is two chaining values in memory, in the machine's own word order: the
// little-endian loads above would read them wrongly elsewhere.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kParentsInLanes = true;
#else
constexpr bool kParentsInLanes = false;
#endif
#endif

template <class W, size_t L>
[[gnu::always_inline]] inline void store_lanes(const W cv[8], size_t k, Cv* out) {
  for (size_t lane = 0; lane < k; ++lane) {
    for (int i = 0; i < 8; ++i) out[lane][i] = cv[i][lane];
  }
}

// Chaining values of k (1..L) consecutive whole chunks starting at `input`, the first with
// chunk counter `counter`: one chunk per lane of W, a vector of L words. Lanes past k repeat the
// last chunk and are dropped.
template <class W, size_t L>
[[gnu::always_inline]] inline void hash_chunks_in_lanes(const uint8_t* input, size_t k,
                                                        uint64_t counter, Cv* out) {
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
    load_blocks<W, L>(input + b * kBlockLen, kChunkLen, k, m);
    uint32_t flags = (b == 0 ? kChunkStart : 0) | (b == kChunkLen / kBlockLen - 1 ? kChunkEnd : 0);
    compress_words<W>(cv, m, counter_lo, counter_hi, W{} + static_cast<uint32_t>(kBlockLen),
                      W{} + flags, cv);
  }
  store_lanes<W, L>(cv, k, out);
}

// Parents of k (1..L) pairs of chaining values, pair i at cvs[2i] and cvs[2i + 1], into
// out[0..k); out may be cvs itself, since every input is read before any output is written.
template <class W, size_t L>
[[gnu::always_inline]] inline void hash_parents_in_lanes(const Cv* cvs, size_t k, Cv* out) {
  W m[16];
  load_blocks<W, L>(reinterpret_cast<const uint8_t*>(cvs), 2 * sizeof(Cv), k, m);
  W iv[8];
  for (int i = 0; i < 8; ++i) iv[i] = W{} + kIv[i];
  W cv[8];
  compress_words<W>(iv, m, W{}, W{}, W{} + static_cast<uint32_t>(kBlockLen), W{} + kParent, cv);
  store_lanes<W, L>(cv, k, out);
}

// The same chaining values one chunk at a time, for processors without wide vectors (emulated
// eight-lane vectors are far slower there than plain words).
void hash_chunks_one_by_one(const uint8_t* input, size_t k, uint64_t counter, Cv* out) {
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
                                                      uint64_t counter, Cv* out) {
  hash_chunks_in_lanes<LaneWords, kLanes>(input, k, counter, out);
}
__attribute__((target("avx512f"))) void hash_chunks_avx512(const uint8_t* input, size_t k,
                                                           uint64_t counter, Cv* out) {
  hash_chunks_in_lanes<WideLaneWords, kWideLanes>(input, k, counter, out);
}
__attribute__((target("avx2"))) void hash_parents_avx2(const Cv* cvs, size_t k, Cv* out) {
  hash_parents_in_lanes<LaneWords, kLanes>(cvs, k, out);
}
__attribute__((target("avx512f"))) void hash_parents_avx512(const Cv* cvs, size_t k, Cv* out) {
  hash_parents_in_lanes<WideLaneWords, kWideLanes>(cvs, k, out);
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

void hash_chunks(const uint8_t* input, size_t k, uint64_t counter, Cv* out) {
  size_t lanes = lanes_in_use.load(std::memory_order_relaxed);
  if (lanes == 0) return hash_chunks_one_by_one(input, k, counter, out);
#if defined(__x86_64__) && !defined(__clang__)
  if (lanes == kWideLanes) return hash_chunks_avx512(input, k, counter, out);
  hash_chunks_avx2(input, k, counter, out);
#else
  hash_chunks_in_lanes<LaneWords, kLanes>(input, k, counter, out);
#endif
}

// Levels with fewer parents than this are joined one parent at a time: a lane call costs about
// as much as several plain compressions.
constexpr size_t kFewestParentsInLanes = 4;

// Replaces the n chaining values at cvs (n even) by the n / 2 parents of consecutive pairs.
void join_level(Cv* cvs, size_t n) {
  const size_t parents = n / 2;
  const size_t lanes = kParentsInLanes ? lanes_in_use.load(std::memory_order_relaxed) : 0;
  if (lanes == 0 || parents < kFewestParentsInLanes) {
    for (size_t i = 0; i < parents; ++i) parent_cv(cvs[2 * i], cvs[2 * i + 1], 0, cvs[i]);
    return;
  }
  // Batch i reads pairs from 2i on and writes from i on: never over a pair not yet read.
  for (size_t i = 0; i < parents; i += lanes) {
    const size_t k = std::min(lanes, parents - i);
#if defined(__x86_64__) && !defined(__clang__)
    if (lanes == kWideLanes) {
      hash_parents_avx512(cvs + 2 * i, k, cvs + i);
    } else {
      hash_parents_avx2(cvs + 2 * i, k, cvs + i);
    }
#else
    hash_parents_in_lanes<LaneWords, kLanes>(cvs + 2 * i, k, cvs + i);
#endif
  }
}

// Chunks whose chaining values are held at once while a subtree is hashed (8 KiB of them).
constexpr size_t kBatchChunks = 256;

// The chaining values of a subtree of n (a power of two, at most kBatchChunks) whole chunks at
// `input`, the first with counter `counter`, joined level by level until `keep` are left at cvs.
void hash_batch(const uint8_t* input, size_t n, uint64_t counter, size_t keep, Cv* cvs) {
  const size_t step = chunks_at_once();
  for (size_t done = 0; done < n; done += step) {
    hash_chunks(input + done * kChunkLen, std::min(step, n - done), counter + done, cvs + done);
  }
  for (; n > keep; n /= 2) join_level(cvs, n);
}

// The chaining value of a subtree of n (a power of two) whole chunks.
void subtree_cv(const uint8_t* input, size_t n, uint64_t counter, uint32_t out[8]) {
  if (n > kBatchChunks) {
    uint32_t left[8];
    uint32_t right[8];
    subtree_cv(input, n / 2, counter, left);
    subtree_cv(input + n / 2 * kChunkLen, n / 2, counter + n / 2, right);
    parent_cv(left, right, 0, out);
    return;
  }
  alignas(64) Cv cvs[kBatchChunks];
  hash_batch(input, n, counter, 1, cvs);
  std::memcpy(out, cvs[0], sizeof(Cv));
}

// The chaining values of the two halves of a subtree of n (a power of two, at least 2) chunks.
void subtree_halves(const uint8_t* input, size_t n, uint64_t counter, uint32_t left[8],
                    uint32_t right[8]) {
  if (n > kBatchChunks) {
    subtree_cv(input, n / 2, counter, left);
    subtree_cv(input + n / 2 * kChunkLen, n / 2, counter + n / 2, right);
    return;
  }
  alignas(64) Cv cvs[kBatchChunks];
  hash_batch(input, n, counter, 2, cvs);
  std::memcpy(left, cvs[0], sizeof(Cv));
  std::memcpy(right, cvs[1], sizeof(Cv));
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

// After `chunks` chunks, the completed subtrees are one per set bit of the count; pairs above
// that are joined. Joins are left until more input is known to follow, since the last two
// entries may be the root's children.
void Blake3Hasher::merge_cv_stack(uint64_t chunks) {
  const auto keep = static_cast<size_t>(std::popcount(chunks));
  while (cv_stack_len_ > keep) {
    parent_cv(cv_stack_[cv_stack_len_ - 2], cv_stack_[cv_stack_len_ - 1], 0,
              cv_stack_[cv_stack_len_ - 2]);
    --cv_stack_len_;
  }
}

// Pushes the chaining value of a subtree that starts after `chunks_before` chunks, a multiple of
// its own size.
void Blake3Hasher::push_cv(const uint32_t cv[8], uint64_t chunks_before) {
  merge_cv_stack(chunks_before);
  std::memcpy(cv_stack_[cv_stack_len_], cv, sizeof cv_stack_[0]);
  ++cv_stack_len_;
}

// Called when the open chunk is full and more input follows, so it is not the last one.
void Blake3Hasher::close_full_chunk() {
  uint32_t cv[8];
  compress(chunk_cv_, block_, kBlockLen, chunk_counter_,
           kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0), cv);
  push_cv(cv, chunk_counter_);
  ++chunk_counter_;
  std::memcpy(chunk_cv_, kIv, sizeof chunk_cv_);
  blocks_compressed_ = 0;
  block_len_ = 0;
}

void Blake3Hasher::update(const void* data, size_t len) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (len > 0) {
    if (chunk_len() == kChunkLen) close_full_chunk();
    if (chunk_len() == 0 && len > kChunkLen) {
      // Whole subtrees straight from the input: the largest power of two of chunks that fits and
      // that the chunks so far are a multiple of, pushed as its two halves, so that the input
      // may end with it (the root is then the join of the last two).
      uint64_t n = std::bit_floor(static_cast<uint64_t>(len / kChunkLen));
      if (chunk_counter_ != 0) n = std::min(n, chunk_counter_ & (~chunk_counter_ + 1));
      if (n >= 2) {
        uint32_t left[8];
        uint32_t right[8];
        subtree_halves(in, static_cast<size_t>(n), chunk_counter_, left, right);
        push_cv(left, chunk_counter_);
        push_cv(right, chunk_counter_ + n / 2);
        chunk_counter_ += n;
        in += n * kChunkLen;
        len -= static_cast<size_t>(n) * kChunkLen;
        continue;
      }
    }
    // Bytes go into the open chunk, so no subtree before it is a child of the root.
    if (chunk_len() == 0) merge_cv_stack(chunk_counter_);
    if (block_len_ == kBlockLen) compress_buffered_block();
    size_t take = std::min(kBlockLen - block_len_, len);
    std::memcpy(block_ + block_len_, in, take);
    block_len_ = static_cast<uint8_t>(block_len_ + take);
    in += take;
    len -= take;
  }
}

Blake3Digest Blake3Hasher::finalize() const {
  // With nothing completed, the open chunk's last block (zero-padded) is the root. Otherwise the
  // open chunk, or when it is empty the last subtree pushed, climbs the stack.
  uint8_t block[kBlockLen] = {};
  std::memcpy(block, block_, block_len_);
  uint32_t flags = kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0);
  uint32_t root[8];
  if (cv_stack_len_ == 0) {
    compress(chunk_cv_, block, block_len_, 0, flags | kRoot, root);
  } else {
    uint32_t right[8];
    int below = cv_stack_len_ - 1;
    if (chunk_len() > 0) {
      compress(chunk_cv_, block, block_len_, chunk_counter_, flags, right);
    } else {
      std::memcpy(right, cv_stack_[below], sizeof right);
      --below;
    }
    for (int i = below; i >= 0; --i) parent_cv(cv_stack_[i], right, i == 0 ? kRoot : 0, right);
    std::memcpy(root, right, sizeof root);
  }
  Blake3Digest digest;
  for (int i = 0; i < 8; ++i) store_le32(digest.data() + 4 * i, root[i]);
  return digest;
}

// Chunk counters only enter the chunks' compressions, never the joins, so a subtree hashed apart
// is the same as inside the whole input.
Blake3Subtree Blake3Hasher::subtree(const uint8_t* data, size_t len, uint64_t first_chunk) {
  Blake3Subtree s;
  s.chunks = len / kChunkLen;
  subtree_cv(data, static_cast<size_t>(s.chunks), first_chunk, s.cv);
  return s;
}

void Blake3Hasher::append_subtree(const Blake3Subtree& s) {
  if (chunk_len() == kChunkLen) close_full_chunk();
  push_cv(s.cv, chunk_counter_);
  chunk_counter_ += s.chunks;
}

Blake3Digest blake3(std::span<const uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

size_t use_blake3_lanes(size_t lanes) {
  const size_t available = lanes_available();
  size_t chosen = 0;
  if (lanes >= kWideLanes && available >= kWideLanes) {
    chosen = kWideLanes;
  } else if (lanes >= kLanes && available >= kLanes) {
    chosen = kLanes;
  }
  lanes_in_use.store(chosen, std::memory_order_relaxed);
  return chosen;
}

bool set_blake3_vector_lanes(bool enabled) {
  return use_blake3_lanes(enabled ? lanes_available() : 0) != 0;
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
