// Removes a test's temporary folder at the end of the test, and fails the test when it cannot:
// a folder that will not go means that something the test started (a thread, a child process, a
// program it ran) still writes in it, which would otherwise only show as a folder left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quillo::testing {

// What is still below `folder`, as paths relative to it, one per line (at most `limit`).
inline std::string entries_below(const std::filesystem::path& folder, int limit = 20) {
  std::string listed;
  std::error_code ec;
  int shown = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (shown++ == limit) {
      listed += "  ...\n";
      break;
    }
    listed += "  " + std::filesystem::relative(it->path(), folder, ec).string() + "\n";
  }
  return listed;
}

inline void remove_test_folder(const std::filesystem::path& folder) {
  std::error_code first;
  std::filesystem::remove_all(folder, first);
  if (!first && !std::filesystem::exists(folder)) return;
  // Whatever was written meanwhile is taken too when its writer is done by now; the test still
  // fails, since it did not wait for what it started.
  const std::string left = entries_below(folder);
  std::error_code again;
  std::filesystem::remove_all(folder, again);
  ADD_FAILURE() << "the test's folder " << folder.string() << " could not be removed ("
                << (first ? first.message() : "still there") << "): something the test started "
                << "still wrote in it. Left in it:\n"
                << left << (again ? "and it is still there: " + again.message() : "removed later");
}

}  // namespace quillo::testing
