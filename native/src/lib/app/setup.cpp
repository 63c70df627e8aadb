#include "lib/app/setup.h"

namespace quillo::app {

bool updater_configured(const Shell& shell) {
  return shell.plugin_settings().count("updater") != 0;
}

}  // namespace quillo::app
