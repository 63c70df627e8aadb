/*
 * Hands out the version text that QUILLO_VERSION fixes at compile time.
 */
#include "lib/app/version.h"

namespace quillo::app {

std::string_view version() { return QUILLO_VERSION; }

}  // namespace quillo::app
