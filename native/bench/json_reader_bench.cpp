// Reads JSON texts of the shapes this program meets with its own reader and, as the peer measured
// in the same run, with nlohmann's, and prints both times and their ratio. A time is the fastest
// of ROUNDS rounds in processor time of the reading thread, so that a loaded machine, which
// takes the processor away now and then, moves the figures as little as it can.
//
//   json_reader_bench [ROUNDS]   (default: 15)
//
// Cases: assistant request lines read one by one into generic values; one large document of
// mixed values (escapes, non-ASCII text, integers, floats, nesting) read into a generic value;
// and a list of records read straight from the text whose members are mostly unknown, so most of
// the text is checked and passed over (nlohmann's peer there is accept(), which checks without
// building a value).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/record.h"

namespace {

struct Item {
  std::string name;
  uint64_t size = 0;
};
struct Listing {
  std::vector<Item> items;
};

const quillo::json::RecordType<Item> kItem =
    quillo::json::RecordType<Item>("Item").text("name", &Item::name).u64("size", &Item::size);
const quillo::json::RecordType<Listing> kListing =
    quillo::json::RecordType<Listing>("Listing").record_list("items", &Listing::items, kItem);

std::vector<std::string> request_lines(size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    lines.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                    R"(,"method":"tools/call","params":{"name":"search_files","arguments":)"
                    R"({"query":"quarterly report )" +
                    std::to_string(i % 97) +
                    R"(","extensions":["pdf","docx","xlsx"],"limit":200,"offset":0,)"
                    R"("folder":"/home/user/Documents/Work \u00e9t\u00e9"}}})");
  }
  return lines;
}

// One entry of the document and of the listing: `name` and `size`, then members the record
// does not declare.
std::string entry(size_t i) {
  const std::string n = std::to_string(i);
  return R"({"name":"Fichier \"num\u00e9ro\" )" + n + R"( — été.txt","size":)" +
         std::to_string(i * 1000 + 123) + R"(,"modified":-1700000)" + n + R"(,"score":0.)" + n +
         R"(5e-3,"hidden":false,)"
         R"("tags":["alpha","beta\tgamma",null,true],"owner":{"uid":1000,"groups":[4,24,27],)"
         R"("path":"/home/user/\ud83d\ude00/projects/)" +
         n + R"(","ratio":12.75}})";
}

std::string listing(size_t count) {
  std::string text = R"({"generated":"2026-12-17","items":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ",\n  ";
    text += entry(i);
  }
  return text + "]}";
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double fastest_ms(int rounds, const std::function<bool()>& work) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const double start = thread_cpu_ms();
    if (!work()) {
      std::fprintf(stderr, "reading failed\n");
      std::exit(1);
    }
    const double ms = thread_cpu_ms() - start;
    if (r == 0 || ms < best) best = ms;
  }
  return best;
}

void report(const char* name, double ours, double theirs) {
  std::printf("%-26s %10.2f ms %10.2f ms %8.2f\n", name, ours, theirs, ours / theirs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 15;
  std::printf("%-26s %13s %13s %8s\n", "case", "quillo", "nlohmann", "ratio");

  const std::vector<std::string> lines = request_lines(20'000);
  const double lines_ours = fastest_ms(rounds, [&] {
    for (const std::string& line : lines) {
      if (!quillo::json::parse(line).ok()) return false;
    }
    return true;
  });
  const double lines_theirs = fastest_ms(rounds, [&] {
    for (const std::string& line : lines) {
      if (nlohmann::json::parse(line, nullptr, false).is_discarded()) return false;
    }
    return true;
  });
  report("request lines", lines_ours, lines_theirs);

  const std::string document = listing(30'000);
  const double document_ours =
      fastest_ms(rounds, [&] { return quillo::json::parse(document).ok(); });
  const double document_theirs = fastest_ms(
      rounds, [&] { return !nlohmann::json::parse(document, nullptr, false).is_discarded(); });
  report("document", document_ours, document_theirs);

  const double records_ours = fastest_ms(rounds, [&] {
    auto got = kListing.from_text(document);
    return got.ok() && got->items.size() == 30'000;
  });
  const double records_theirs =
      fastest_ms(rounds, [&] { return nlohmann::json::accept(document); });
  report("records, unknowns skipped", records_ours, records_theirs);
  return 0;
}
