#include "duplicates/blake3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quillo::duplicates {
namespace {

std::vector<uint8_t> counting_input(size_t len) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

std::string hex_of(std::span<const uint8_t> bytes) { return digest_to_hex(blake3(bytes)); }

// Every width of vector lanes this processor can run (16 and 8 chunks at a time where it has the
// vectors for them), and 0: one chunk at a time.
std::vector<size_t> lane_widths() {
  std::vector<size_t> widths;
  for (size_t width : {16, 8, 0}) {
    if (use_blake3_lanes(width) == width) widths.push_back(width);
  }
  set_blake3_vector_lanes(true);
  return widths;
}

std::string shown_width(size_t width) {
  return width == 0 ? " one chunk at a time" : " in " + std::to_string(width) + " lanes";
}

// The published test vectors: the input is i mod 251 for each byte position i.
TEST(Blake3, MatchesPublishedVectors) {
  struct Case {
    size_t len;
    const char* hex;
  };
  const Case cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
      {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
      {4, "f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f32"},
      {5, "b40b44dfd97e7a84a996a91af8b85188c66c126940ba7aad2e7ae6b385402aa2"},
      {6, "06c4e8ffb6872fad96f9aaca5eee1553eb62aed0ad7198cef42e87f6a616c844"},
      {7, "3f8770f387faad08faa9d8414e9f449ac68e6ff0417f673f602a646a891419fe"},
      {8, "2351207d04fc16ade43ccab08600939c7c1fa70a5c0aaca76063d04c3228eaeb"},
      {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
      {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
      {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
      {127, "d81293fda863f008c09e92fc382a81f5a0b4a1251cba1634016a0f86a6bd640d"},
      {128, "f17e570564b26578c33bb7f44643f539624b05df1a76c81f30acd548c44b45ef"},
      {129, "683aaae9f3c5ba37eaaf072aed0f9e30bac0865137bae68b1fde4ca2aebdcb12"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
      {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
      {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
      {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
      {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
      {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  // Every way of compressing whole chunks and joining subtrees: in vector lanes of each width
  // the processor has, and one at a time.
  for (size_t width : lane_widths()) {
    use_blake3_lanes(width);
    for (const auto& c : cases) {
      EXPECT_EQ(hex_of(counting_input(c.len)), c.hex) << "length " << c.len << shown_width(width);
    }
  }
  set_blake3_vector_lanes(true);
}

TEST(Blake3, HashesShortTexts) {
  const std::string abc = "abc";
  EXPECT_EQ(hex_of({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  EXPECT_EQ(hex_of({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Every way of cutting the input into update calls gives the one-shot digest: pieces that end
// inside a block, on a block edge, on a chunk edge, just past one, and larger than the lane batch.
TEST(Blake3, DigestDoesNotDependOnHowTheInputIsCut) {
  const std::vector<uint8_t> input = counting_input(300 * 1024 + 77);
  const Blake3Digest whole = blake3(input);
  const std::vector<std::vector<size_t>> patterns = {
      {1},
      {7},
      {63},
      {64},
      {65},
      {127},
      {1023},
      {1024},
      {1025},
      {2047},
      {2048},
      {2049},
      {3000},
      {8191},
      {8192},
      {8193},
      {9216},
      {65536},
      {262144},
      {4096, 262144},
      {1, 2048, 63, 8193, 1024, 5},
      {0, 17, 0, 4096, 1},
  };
  for (size_t width : lane_widths()) {
    use_blake3_lanes(width);
    for (const auto& pattern : patterns) {
      Blake3Hasher hasher;
      size_t pos = 0;
      size_t step = 0;
      while (pos < input.size()) {
        size_t n = std::min(pattern[step++ % pattern.size()], input.size() - pos);
        hasher.update(input.data() + pos, n);
        pos += n;
      }
      std::string shown;
      for (size_t n : pattern) shown += std::to_string(n) + " ";
      EXPECT_EQ(hasher.finalize(), whole) << "pieces of " << shown << shown_width(width);
    }
  }
  set_blake3_vector_lanes(true);
}

// An input cut into subtrees of several sizes (hashed apart, as on other threads), with plain
// updates before, between and after them, gives the digest of the whole input; the lengths end
// on, just past and just before the subtree boundaries.
TEST(Blake3, SubtreesJoinedInOrderGiveTheWholeDigest) {
  struct Case {
    size_t head_chunks;  // fed with update before the subtrees; a multiple of the subtree size
    size_t subtree_chunks;
    size_t subtrees;
    size_t tail_bytes;  // fed with update after them, at least one
  };
  const Case cases[] = {
      {0, 1, 1, 1},        {0, 1, 3, 1024},           {0, 2, 2, 1},   {0, 8, 3, 5000},
      {0, 16, 5, 1023},    {16, 16, 2, 1025},         {32, 32, 3, 1}, {0, 1024, 3, 1048576},
      {1024, 1024, 2, 77}, {0, 64, 7, 64 * 1024 + 1},
  };
  for (size_t width : lane_widths()) {
    use_blake3_lanes(width);
    for (const auto& c : cases) {
      size_t head = c.head_chunks * 1024;
      size_t span = c.subtree_chunks * 1024;
      auto input = counting_input(head + span * c.subtrees + c.tail_bytes);
      Blake3Hasher joined;
      joined.update(input.data(), head);
      for (size_t i = 0; i < c.subtrees; ++i) {
        size_t at = head + i * span;
        joined.append_subtree(Blake3Hasher::subtree(input.data() + at, span, at / 1024));
      }
      joined.update(input.data() + head + span * c.subtrees, c.tail_bytes);
      EXPECT_EQ(digest_to_hex(joined.finalize()), hex_of(input))
          << "head " << c.head_chunks << " subtree " << c.subtree_chunks << " x " << c.subtrees
          << " tail " << c.tail_bytes << shown_width(width);
    }
  }
  set_blake3_vector_lanes(true);
}

// Also when the input so far ends on whole subtrees (4096 and 65536 bytes), whose last two are
// the root's children only if nothing follows.
TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const std::vector<uint8_t> input = counting_input(200000);
  for (size_t first : {5000, 4096, 65536}) {
    Blake3Hasher hasher;
    hasher.update(input.data(), first);
    EXPECT_EQ(hasher.finalize(), blake3({input.data(), first})) << "first " << first;
    hasher.update(input.data() + first, input.size() - first);
    EXPECT_EQ(hasher.finalize(), blake3(input)) << "first " << first;
  }
}

std::string b3sum_of(const std::filesystem::path& file) {
  std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Random contents of awkward lengths, large ones included (deep subtree stacks, partial lane
// batches), checked against the system's b3sum on the same bytes.
TEST(Blake3, AgreesWithSystemB3sum) {
  if (system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  auto dir = std::filesystem::temp_directory_path() / ("quillo-b3-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937_64 rng(12345);
  const size_t lengths[] = {0,
                            1,
                            1000,
                            1024 * 9 + 1,
                            65536,
                            131072,
                            131073,
                            1048576 - 1,
                            1048576,
                            1048576 + 1,
                            3 * 1048576 + 4321,
                            8 * 1024 * 17 + 1024};
  for (size_t len : lengths) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    auto file = dir / ("in-" + std::to_string(len));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    EXPECT_EQ(digest_to_hex(blake3(data)), b3sum_of(file)) << "length " << len;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillo::duplicates
