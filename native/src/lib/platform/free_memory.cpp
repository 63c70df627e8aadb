/*
 * Returns freed heap memory through glibc's malloc_trim, keeping no extra padding.
 */
#include "lib/platform/free_memory.h"

#include <malloc.h>

namespace quillo::platform {

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace quillo::platform
