// The assistant server mode (`quillo --mcp`): JSON-RPC 2.0 over standard input and output, one
// compact JSON message per line, no other framing. Runs on one thread: a line is read, handled
// and answered before the next one is read. Never touches GTK or a display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/index/store.h"
#include "lib/platform/std_streams.h"
#include "mcp/tool_calls.h"

namespace quillo::mcp {

// Where the loop reads its bytes.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Reads up to `size` bytes into `buffer`: the count read, 0 at the end of input, or -1 when
  // reading failed.
  virtual long read(char* buffer, size_t size) = 0;
};

// Where the loop writes its answers.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  // kFailed: this answer is lost, the loop goes on; kClosed: the reader is gone (EPIPE) and
  // nothing more can be delivered.
  using WriteStatus = platform::WriteStatus;
  // Writes all of `bytes` and flushes them.
  virtual WriteStatus write_all(std::string_view bytes) = 0;
};

// The database file of the mode, the desktop's own (platform::database_path). Absent when no
// data folder can be found.
std::optional<std::string> assistant_db_path();

// The longest line the loop reads, without its line end.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

// The line loop. Reads `in` up to its end; a line ends at a line feed (a carriage return just
// before it is dropped), the last one may lack it. A line that is blank after trimming white
// space is skipped; every other line goes to handle_rpc_message (with one RpcSession for the
// whole run, which remembers the negotiated revision), and its answer, if any, is
// written to `out` as compact JSON and a line feed. A line longer than kMaxLineBytes is not
// read into memory: it is answered with -32700, id null and "Parse error: the line is longer
// than 16777216 bytes", and the loop goes on after its line feed. Ends quietly at the end of
// input, on a read failure, at a line that is not valid UTF-8 (unanswered), and when `out`
// reports kClosed; a write that merely failed is dropped and the loop goes on.
void serve_lines(ByteInput& in, ByteOutput& out, index::Connection& conn,
                 const std::string& db_path, const ToolServices& services = {});

// The mode's entry, over the process's standard input and output. Finds the database path,
// creates its folder (failures ignored), opens the database and ensures its schema, then runs
// serve_lines and returns (the process then exits with 0). A path that cannot be found ends
// the process with exit code 1 after "Quillo MCP: could not find the app data folder."; a
// database that cannot be opened or prepared ends it with exit code 1 after
// "Quillo MCP: could not open {path}: {message}", each on standard error. SIGPIPE is ignored
// while it runs, so a reader that goes away only ends the loop.
void run_assistant_server();

}  // namespace quillo::mcp
