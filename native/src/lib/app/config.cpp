/*
 * Holds the program's fixed settings and the rules that the shell applies to its pages.
 * build_app_config() fills one AppConfig and parses its version text with the same
 * semantic-version parser that is offered to callers. page_may_call() decides on a command from
 * the calling page's origin, its window label and the capability's lists. For embedded files,
 * find_asset() maps a request path to a table entry, read_asset() expands that entry and
 * content_type_for() picks the type from the path. The functions keep no changing state between
 * calls.
 */
#include "lib/app/config.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "lib/platform/data_folder.h"

namespace quillo::app {

namespace {

constexpr std::string_view kUpdateEndpoint =
    "https://updates.brenmark.com/assets/installers/quillo/latest.json";

// The Base64 text of our own minisign public-key file. Its secret half is kept off the
// repository, by whoever signs releases.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0FDNzY0MEEyQTFGQjJGNwpSV1Qzc2g4cUNtVEh5"
    "bEkzbVV4RDFQWlM1UUtvU1dPUmNpOUpWNSt1c3pxbDFYZ2JFVnhFMkIrUgo=";

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts "0" but not "" or "01". A value above 18446744073709551615 makes from_chars report an
// error, so an oversized number is refused rather than wrapped.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// version parser relies on this to notice doubled, leading and trailing dots. The views point into
// the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// One dot-separated pre-release identifier against another: numeric ones by value, below
// every alphanumeric one, alphanumeric ones by their bytes.
int compare_pre_release_identifier(const std::string& x, const std::string& y) {
  const bool xn = is_digits(x), yn = is_digits(y);
  if (xn && yn) {
    // Without leading zeros the longer number is the larger, so 9 sorts below 10 with no
    // conversion, and values too big for 64 bits still compare correctly. Equal lengths fall
    // through to the byte comparison. This depends on parse_semver() having refused identifiers
    // such as "01".
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  } else if (xn != yn) {
    return xn ? -1 : 1;
  }
  const int c = x.compare(y);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return make_error("not a semantic version: \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may itself contain "-", as in "1.0.0+a-b". From
  // "1.0.0-beta.2+exp" this takes "exp", the next step takes "beta" and "2", and "1.0.0" is left
  // for the three numbers. Build identifiers may have leading zeros; numeric pre-release ones may
  // not.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (std::string_view part : split(build, '.')) {
      if (!is_identifier(part)) return bad();
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0'))
        return bad();
      v.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch)) {
    return bad();
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release outranks every pre-release of the same version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // The first differing identifier decides. If one list is the start of the other, the shorter
  // ranks lower: "1.0.0-rc" comes before "1.0.0-rc.1".
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_pre_release_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
      return c;
    }
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

Result<AppConfig> build_app_config() {
  AppConfig c;
  c.product_name = "Quillo";
  c.version = "0.2.1";
  // A version text that does not parse stops the build of the whole configuration, so
  // parsed_version and version agree in any result that is returned.
  Result<SemVer> parsed = parse_semver(c.version);
  if (!parsed.ok()) return parsed.error();
  c.parsed_version = std::move(parsed).value();
  c.identifier = platform::kAppIdentifier;
  c.package = {"Quillo", c.version, "Brenmark", "Find any file on your computer in seconds"};

  WindowConfig main;
  main.label = "main";
  main.title = "Quillo";
  main.page = "index.html";
  main.width = 1280;
  main.height = 840;
  main.min_width = 900;
  main.min_height = 620;
  c.windows.push_back(std::move(main));

  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.plugin_settings["updater"] = nlohmann::json{
      {"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
      {"pubkey", std::string(kUpdatePublicKey)},
      {"requireSignedVersion", true},
  };

  c.capability.identifier = "default";
  // These labels are matched against the calling window's label, so renaming a window without
  // changing this list cuts it off from the shell's commands. "quick" is allowed here although
  // only "main" is configured above.
  c.capability.windows = {"main", "quick"};
  c.capability.allowed = {
      "plugin:app|version",      "plugin:app|name",         "plugin:app|identifier",
      "plugin:window|hide",      "plugin:window|set_focus", "plugin:window|ready",
      "plugin:dialog|open",      "plugin:process|restart",  "plugin:updater|check",
      "plugin:updater|download", "plugin:updater|install",  "plugin:updater|download_and_install",
  };
  return c;
}

bool is_app_origin(std::string_view uri) {
  return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
                               uri[kAppOrigin.size()] == '/');
}

bool page_may_call(const Capability& capability, std::string_view window_label, bool local_page,
                   std::string_view command) {
  // The origin test comes first because the next line lets through every command without the
  // "plugin:" prefix. A new command of the application is therefore open to all its windows at
  // once, while a new shell command must be added to the list by its exact name.
  if (!local_page) return false;
  if (!command.starts_with("plugin:")) return true;
  const auto& w = capability.windows;
  if (std::find(w.begin(), w.end(), window_label) == w.end()) return false;
  const auto& a = capability.allowed;
  return std::find(a.begin(), a.end(), command) != a.end();
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  auto exact = [&](std::string_view key) -> const AssetEntry* {
    const AssetEntry* end = table.entries + table.count;
    // Binary search, so the entries must be sorted by the byte order of their keys; an entry out
    // of place could be missed.
    const AssetEntry* it = std::lower_bound(
        table.entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    return it != end && it->key == key ? it : nullptr;
  };
  if (table.count == 0) return nullptr;
  std::string key(path);
  // Table keys begin with "/", so "docs" is looked up as "/docs", then "/docs.html",
  // "/docs/index.html" and "/index.html". An empty path becomes "/".
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  if (const AssetEntry* e = exact(key)) return e;
  if (const AssetEntry* e = exact(key + ".html")) return e;
  const std::string index = key.back() == '/' ? key + "index.html" : key + "/index.html";
  if (const AssetEntry* e = exact(index)) return e;
  // The keys carry a leading "/", so the last resort is "/index.html", not "index.html".
  return exact("/index.html");
}

Result<std::string> read_asset(const AssetTable& table, const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written. A stream that
  // is too long fails in the decoder; one that is too short succeeds there and is caught by the
  // size comparison.
  std::size_t decoded = out.size();
  const auto status =
      BrotliDecoderDecompress(entry.stored_size, table.blob + entry.offset, &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.original_size) {
    return make_error("embedded file " + std::string(entry.key) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Looks for the dot in the last segment only, so "/v1.2/readme" has no extension. The last dot
  // counts: "app.js.map" is typed by ".map".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  // tolower() is undefined for negative values other than EOF, hence the unsigned char for bytes
  // above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace quillo::app
