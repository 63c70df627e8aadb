// In-memory streams for the assistant server's line loop: the tests' and the fuzz targets'.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/server.h"

namespace quillo::mcp::testing {

// Bytes handed out in reads of at most `chunk` bytes, so lines arrive split across reads.
class StringInput final : public ByteInput {
 public:
  explicit StringInput(std::string text, size_t chunk = 7)
      : text_(std::move(text)), chunk_(chunk) {}
  long read(char* buffer, size_t size) override {
    const size_t n = std::min({size, chunk_, text_.size() - offset_});
    text_.copy(buffer, n, offset_);
    offset_ += n;
    return static_cast<long>(n);
  }
  size_t consumed() const { return offset_; }

 private:
  std::string text_;
  size_t chunk_;
  size_t offset_ = 0;
};

// Collects what is written; the statuses to report can be scripted per write.
class StringOutput final : public ByteOutput {
 public:
  WriteStatus write_all(std::string_view bytes) override {
    const WriteStatus status = writes_ < script_.size() ? script_[writes_] : WriteStatus::kWritten;
    ++writes_;
    if (status == WriteStatus::kWritten) text_.append(bytes);
    return status;
  }
  void script(std::vector<WriteStatus> statuses) { script_ = std::move(statuses); }
  const std::string& text() const { return text_; }
  size_t writes() const { return writes_; }

 private:
  std::string text_;
  std::vector<WriteStatus> script_;
  size_t writes_ = 0;
};

}  // namespace quillo::mcp::testing
