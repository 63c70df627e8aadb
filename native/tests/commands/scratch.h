// Small helpers for tests that work on real files: a scratch folder removed at the end and a
// script that records how it was started (and, from support/, an environment variable set for
// one test).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/remove_test_folder.h"
#include "support/scoped_env.h"

namespace quillo::testing {

class ScratchDir {
 public:
  ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}
  // A scratch folder inside `base`, or in the temporary folder when `base` cannot hold one.
  explicit ScratchDir(const std::string& base) {
    std::string pattern = base + "/quillo-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      pattern = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
      ::mkdtemp(pattern.data());
    }
    path_ = pattern;
  }
  ~ScratchDir() { remove_test_folder(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes an executable /bin/sh script at `path` that writes its arguments, NUL-separated, to
// `record` (through a temporary name, so a reader never sees half a record) and exits with
// `exit_code`. Its standard input and output targets go to `record`.stdio, one per line.
inline void write_recording_script(const std::string& path, const std::string& record,
                                   int exit_code = 0) {
  write_file(path,
             "#!/bin/sh\n"
             "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
             "printf '%s\\n' \"$streams\" > '" +
                 record +
                 ".stdio.tmp'\n"
                 "mv '" +
                 record + ".stdio.tmp' '" + record +
                 ".stdio'\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                 record +
                 ".tmp'\n"
                 "mv '" +
                 record + ".tmp' '" + record +
                 "'\n"
                 "exit " +
                 std::to_string(exit_code) + "\n");
  ::chmod(path.c_str(), 0755);
}

// Waits (bounded) for a file to appear and returns its content split at NUL bytes.
inline std::optional<std::vector<std::string>> wait_for_record(const std::string& record) {
  for (int i = 0; i < 1000; ++i) {
    if (auto text = read_file(record)) {
      std::vector<std::string> args;
      std::string current;
      for (const char c : *text) {
        if (c == '\0') {
          args.push_back(current);
          current.clear();
        } else {
          current += c;
        }
      }
      return args;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace quillo::testing
