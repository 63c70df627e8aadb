// The self-updater: the update manifest, the version check, minisign signatures and the
// installation of a new executable. No GTK here: the shell runs these on its worker pool.
//
// The manifest is a JSON object served at the configured endpoint:
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "url": "https://.../quillo", "signature": "<Base64 of the .minisig file's text>"}
// `version`, `url` and `signature` are required; `notes` and `pub_date` may be absent or null.
// The package at `url` is the new executable itself. Its minisign signature must come from the
// configured key; with requireSignedVersion the signed trusted comment must carry a tab-separated
// field "version:<v>" equal to the manifest's version, so an old signed build cannot be replayed
// under a newer version number.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app/config.h"
#include "lib/platform/result.h"

namespace quillo::app {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads a minisign public key from the key file's text (an "untrusted comment:" line, then the
// key line) or from the key line alone. Fails on any other shape, a wrong length or an algorithm
// other than Ed25519.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The configuration's form of the key: the Base64 text of the whole public-key file.
Result<MinisignPublicKey> decode_configured_public_key(std::string_view base64_text);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 digest was signed, not the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Reads a .minisig file's text: untrusted comment, signature line, "trusted comment: " line and
// global signature line. Fails on any other shape.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks that the signature was made by `key` and that its trusted comment is the signed one.
// Does not look at any file, so it can run before the download.
Status verify_minisign_comment(const MinisignPublicKey& key, const MinisignSignature& signature);

// verify_minisign_comment, and that `file` is the signed content.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view file);

// The value of the trusted comment's "version:" field; nullopt when it has none.
std::optional<std::string> signed_version(const MinisignSignature& signature);

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the .minisig text
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = false;
};

// Reads the "updater" plugin settings ({endpoints, pubkey, requireSignedVersion}).
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

struct HttpPolicy {
  // Production speaks HTTPS only. Tests serve from 127.0.0.1 and may allow plain HTTP there.
  bool allow_loopback_http = false;
  // Name lookup and connection, TLS included.
  long connect_timeout_seconds = 30;
  // A transfer fails once it has moved fewer than stall_bytes_per_second for stall_seconds in a
  // row. There is no limit on the whole transfer: a package takes as long as the link needs.
  long stall_bytes_per_second = 1024;
  long stall_seconds = 30;
  std::size_t max_bytes = std::size_t{512} << 20;
};

// One GET request. Fails when the address is refused by the policy, the connection is not made
// within the connect limit, the transfer stalls, the status is not 200 or the body is larger
// than max_bytes.
Result<std::string> http_get(const std::string& url, const HttpPolicy& policy);

// An update the check found, kept by the shell until the page asks to install it.
struct PendingUpdate {
  UpdateManifest manifest;
  MinisignSignature signature;
};

// Asks each endpoint in order for the manifest (the first that answers is used). Nullopt when the
// announced version is not newer than `current`. Otherwise the signature is checked against the
// configured key and, when required, its signed version against the announced one, before the
// update is offered.
Result<std::optional<PendingUpdate>> check_for_update(const UpdaterSettings& settings,
                                                      const SemVer& current,
                                                      const HttpPolicy& policy);

// Downloads the package, verifies it and installs it over `target_path`.
Status download_and_install(const UpdaterSettings& settings, const PendingUpdate& update,
                            const std::string& target_path, const HttpPolicy& policy);

// Replaces the file at `target_path` with `bytes` so that it is either the old or the new file
// at every moment: written beside it, given the old file's mode, flushed to disk, then renamed
// over it and the folder flushed.
Status install_executable(const std::string& target_path, std::string_view bytes);

}  // namespace quillo::app
