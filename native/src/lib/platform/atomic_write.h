// Replacing a whole file so that, at every moment and after a crash at any point, the path
// holds either the old file or the new one, never a part of either.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

// Puts `bytes` at `target`: written to a temporary file beside it, given the old file's
// permission bits (`mode_when_new` when there was none), flushed to disk, renamed over it, and
// the folder flushed. On failure the temporary file is removed, `target` is as it was, and the
// error is the system's text ("No such file or directory (os error 2)").
Status replace_file(const std::string& target, std::string_view bytes, mode_t mode_when_new);

}  // namespace quillo::platform
