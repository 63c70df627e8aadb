#include "support/duplicates_corpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace quillo::bench {
namespace {

// Cheap pseudo-random bytes: the corpus is gigabytes and its contents only need to differ.
void fill_random(std::vector<uint8_t>& buf, size_t n, uint64_t seed) {
  buf.resize(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(buf.data() + i, &x, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<uint8_t>(x >> (8 * (i % 8)));
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

DuplicatesCorpus write_duplicates_corpus(const std::string& root,
                                         const DuplicatesCorpusSpec& spec) {
  namespace fs = std::filesystem;
  std::mt19937_64 rng(spec.seed);
  DuplicatesCorpus corpus;

  // Plan: each "unit" is one content with 1 to 4 copies; about a third of the files end up in
  // groups. Sizes are log-uniform from 1 KiB to 1 MiB, with a few files of several MiB, then
  // scaled so the whole comes to the total asked for.
  struct Unit {
    uint64_t size;
    int copies;
    int same_size_other = 0;   // files of the same size, other contents
    bool middle_twin = false;  // a file differing only in its middle byte
    bool edge_twin = false;    // a file differing only in its first or last byte
  };
  std::vector<Unit> units;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  size_t planned = 0;
  while (planned < spec.files) {
    Unit u;
    double r = unit(rng);
    u.size = static_cast<uint64_t>(std::exp(std::log(1024.0) + unit(rng) * std::log(1024.0)));
    if (r < 0.01) u.size = static_cast<uint64_t>((4 + unit(rng) * 28) * 1048576);
    u.copies = 1;
    if (unit(rng) < 0.16) {
      u.copies = 2 + static_cast<int>(rng() % 3);
      double v = unit(rng);
      if (v < 0.15)
        u.same_size_other = 1 + static_cast<int>(rng() % 2);
      else if (v < 0.25)
        u.middle_twin = true;
      else if (v < 0.30)
        u.edge_twin = true;
    }
    planned += static_cast<size_t>(u.copies + u.same_size_other + u.middle_twin + u.edge_twin);
    units.push_back(u);
  }
  double sum = 0;
  for (const auto& u : units) {
    sum +=
        static_cast<double>(u.size) * (u.copies + u.same_size_other + u.middle_twin + u.edge_twin);
  }
  double scale = static_cast<double>(spec.total_bytes) / sum;
  for (auto& u : units) {
    u.size = std::max<uint64_t>(512, static_cast<uint64_t>(static_cast<double>(u.size) * scale));
  }

  fs::create_directories(root);
  const size_t folders = std::max<size_t>(1, spec.files / 100);
  for (size_t f = 0; f < folders; ++f) fs::create_directories(root + "/d" + std::to_string(f));
  size_t serial = 0;
  auto next_path = [&](const char* tag) {
    size_t folder = rng() % folders;
    return root + "/d" + std::to_string(folder) + "/" + tag + std::to_string(serial++) + ".bin";
  };
  std::vector<uint8_t> data;
  std::vector<uint8_t> other;
  uint64_t content_seed = spec.seed * 1000003;
  for (const auto& u : units) {
    fill_random(data, u.size, ++content_seed);
    for (int c = 0; c < u.copies; ++c) {
      corpus.paths.push_back(next_path(u.copies > 1 ? "copy" : "file"));
      write_file(corpus.paths.back(), data);
      corpus.bytes += u.size;
    }
    if (u.copies > 1) {
      ++corpus.planted_groups;
      corpus.planted_in_groups += static_cast<size_t>(u.copies);
    }
    for (int s = 0; s < u.same_size_other; ++s) {
      fill_random(other, u.size, ++content_seed);
      corpus.paths.push_back(next_path("samesize"));
      write_file(corpus.paths.back(), other);
      corpus.bytes += u.size;
    }
    if (u.middle_twin) {
      other = data;
      other[other.size() / 2] ^= 1;
      corpus.paths.push_back(next_path("middle"));
      write_file(corpus.paths.back(), other);
      corpus.bytes += u.size;
    }
    if (u.edge_twin) {
      other = data;
      (rng() % 2 ? other.front() : other.back()) ^= 1;
      corpus.paths.push_back(next_path("edge"));
      write_file(corpus.paths.back(), other);
      corpus.bytes += u.size;
    }
  }
  return corpus;
}

}  // namespace quillo::bench
