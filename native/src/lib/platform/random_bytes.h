// Bytes from the kernel's random source, for secrets.
#pragma once

#include <cstddef>

#include "lib/platform/result.h"

namespace quillo::platform {

// Fills `size` bytes at `data`, waiting for the source to be ready if it must, asking again
// after an interruption or a short answer. Fails with the system's text.
Status fill_random(void* data, size_t size);

}  // namespace quillo::platform
