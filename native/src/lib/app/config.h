// The application's built-in configuration and the page's capability; the embedded front end's
// table is in config_assets.h.
//
// Everything here is constant data of the executable; nothing is read from disk at run time.
// None of it touches GTK, so it builds into quillo_core and is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/config_assets.h"
#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::app {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release ("-rc.1") and build
// ("+abc") part. Build metadata is kept but never compared.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;
};

// Parses text such as "0.2.1" or "1.0.0-beta.2+exp". A leading "v" is not accepted; numbers
// with leading zeros, empty identifiers and trailing text are rejected with a message naming
// the text.
Result<SemVer> parse_semver(std::string_view text);

// Orders two versions by semantic-version precedence: <0, 0 or >0.
int compare_semver(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

// A window the shell creates when its event loop is ready: what a window made at run time is
// described by, and its smallest size.
struct WindowConfig : WindowDescription {
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
};

// Which of the shell's own commands ("plugin:<module>|<command>") pages may call: only pages of
// the application's own origin shown in one of `windows`, and only the listed commands.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> allowed;  // full command names, e.g. "plugin:dialog|open"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer parsed_version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // where the build took the front end from, seen from native/
  std::vector<std::string> icons;
  std::map<std::string, nlohmann::json> plugin_settings;
  Capability capability;
};

// The configuration of this build: product "Quillo", version "0.2.1", identifier
// com.brenmark.quillo, one window "main" (1280 x 840, at least 900 x 620, title "Quillo", page
// index.html), the updater's settings and the page's capability. Fails only when the version
// text is not a semantic version.
Result<AppConfig> build_app_config();

// The origin every page of the application is served from (the shell's own URI scheme).
inline constexpr std::string_view kAppOrigin = "quillo://app";

// Whether `uri` belongs to kAppOrigin: exactly "quillo://app" or it followed by "/". Hosts that
// merely begin with "app" ("quillo://apple/", "quillo://app.example/") are other origins.
bool is_app_origin(std::string_view uri);

// Whether a page may call `command`. `local_page` is true when the calling page belongs to the
// application's own origin. Pages of any other origin may call nothing. The application's own
// commands are open to every window; the shell's own commands ("plugin:" prefix) need a window
// named by the capability and a command it lists.
bool page_may_call(const Capability& capability, std::string_view window_label, bool local_page,
                   std::string_view command);

}  // namespace quillo::app
