// A small real index for the assistant server's tests, and in-memory streams for its loop.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/temp_dir.h"
#include "lib/index/store.h"
#include "mcp/server.h"
#include "support/byte_streams.h"
#include "support/scoped_time_zone.h"

namespace quillo::mcp::testing {

using quillo::testing::ScopedTimeZone;

// A program that writes how it was started (its arguments, and where its standard input and
// output lead) into `record`, once, atomically.
inline std::string recording_program(const quillo::testing::TempDir& dir, const std::string& name,
                                     const std::string& record) {
  // The streams are looked up before the record's own redirection replaces standard output.
  const std::string script =
      "#!/bin/sh\n"
      "in=$(readlink /proc/$$/fd/0)\n"
      "out=$(readlink /proc/$$/fd/1)\n"
      "printf 'args:%s\\nstdin:%s\\nstdout:%s\\n' \"$*\" \"$in\" \"$out\" > '" +
      record + ".part' && mv '" + record + ".part' '" + record + "'\n";
  const std::string path = dir.write(name, script);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Waits (at most 20 s) for a program started in the background to leave its record.
inline std::optional<std::string> wait_for_record(const std::string& record) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(record);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// An empty index with the full schema in a temporary folder, times in UTC.
class McpIndexTest : public ::testing::Test {
 protected:
  McpIndexTest() : db_path_(dir_.file("quillo.sqlite")), conn_(open(db_path_)), tz_("UTC0") {}

  static index::Connection open(const std::string& path) {
    Result<index::Connection> conn = index::open_index_connection(path);
    if (!conn) throw std::runtime_error(conn.error_text());
    if (Status s = index::ensure_schema(*conn); !s) throw std::runtime_error(s.error_text());
    return std::move(*conn);
  }

  // Writes a file under the root, sets its modification time and indexes it.
  std::string add_file(const std::string& relative, const std::string& content,
                       int64_t modified_at) {
    const std::string path = dir_.write("root/" + relative, content);
    struct timespec times[2];
    times[0].tv_sec = modified_at;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(index::index_file(conn_, path, root()).ok());
    return path;
  }
  std::string root() const { return dir_.file("root"); }

  // Runs the loop over `input` and returns everything it wrote.
  std::string serve(const std::string& input, const ToolServices& services = {}) {
    StringInput in(input);
    StringOutput out;
    serve_lines(in, out, conn_, db_path_, services);
    return out.text();
  }

  quillo::testing::TempDir dir_;
  std::string db_path_;
  index::Connection conn_;
  ScopedTimeZone tz_;
};

}  // namespace quillo::mcp::testing
