/*
 * Asks the configured endpoints for a newer release, then downloads, verifies and installs it
 * against the configured minisign key. check_for_update turns a manifest into a PendingUpdate
 * after testing its version and its signed comment. download_and_install takes that update,
 * fetches the package and writes it only once the signature over its bytes holds. Both go through
 * http_get and accept_manifest, so the same address rule and key checks apply at each stage. Only
 * the one-time start of libsodium is kept between calls; the caller carries the PendingUpdate from
 * one step to the next.
 */
#include "lib/app/updater.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "lib/platform/atomic_write.h"
#include "lib/platform/http.h"

namespace quillo::app {

namespace {

// sodium_init returns 0 on its first start, 1 when the library already runs and -1 on failure, so
// only a negative value means not ready. Threads that arrive together wait for the one start, and
// its outcome stays for the whole process: a failed start is not tried again.
bool ensure_libraries() {
  static std::once_flag once;
  static bool sodium_ready = false;
  std::call_once(once, [] { sodium_ready = sodium_init() >= 0; });
  return sodium_ready;
}

// Decodes strictly: no character is skipped, so a space or line break inside the text is an error,
// and the padding must be present. Decoding never yields more bytes than the text has, so a buffer
// of text.size() is enough.
Result<std::string> from_base64(std::string_view text) {
  ensure_libraries();
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and can still report
  // success, so the end is compared too; otherwise "QUJD!" would pass as "ABC".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("not valid Base64");
  }
  out.resize(len);
  return out;
}

// Drops one carriage return before each line feed, so both line endings read alike. The views
// point into `text`, which must outlive them. One final line feed adds no empty line ("a\nb\n"
// gives two lines), but further ones do, and the parsers pop those.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Key ids are public labels, so a plain memcmp is enough; what proves the key is the signature
// check.
bool same_key_id(const std::array<unsigned char, 8>& a, const std::array<unsigned char, 8>& b) {
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The updater's wording of a failed request.
Error download_error(const platform::HttpError& e) {
  switch (e.failure) {
    case platform::HttpFailure::kSetup:
      return make_error("Could not start an HTTP request.");
    case platform::HttpFailure::kTooLarge:
      return make_error("The update server sent more than the updater accepts.");
    default:
      return make_error("Could not reach the update server: " +
                        (e.detail.empty() ? e.reason : e.detail));
  }
}

}  // namespace

// Takes the two-line key file or its key line alone. Only the prefix of the comment line is looked
// at, as nothing signs that line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return make_error("The update public key is not a minisign public key.");
  }
  Result<std::string> raw = from_base64(key_line);
  // The 42 bytes are the mark "Ed" (2), the key id (8) and the Ed25519 key (32), hence the offsets
  // 2 and 10 below. The size must be tested first, because the copies read fixed lengths.
  if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return make_error("The update public key is not a minisign Ed25519 public key.");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The configured text is Base64 around the whole key file, whose key line is Base64 again, so the
// key is decoded twice.
Result<MinisignPublicKey> decode_configured_public_key(std::string_view base64_text) {
  Result<std::string> file = from_base64(base64_text);
  if (!file.ok()) return make_error("The update public key is not valid Base64.");
  return parse_minisign_public_key(*file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto bad = [] { return make_error("The update signature is not a minisign signature."); };
  std::vector<std::string_view> lines = lines_of(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The prefix includes its trailing space: what follows it is signed byte for byte, so a stray
  // space left in the comment would break the check.
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return bad();
  }
  Result<std::string> sig = from_base64(lines[1]);
  Result<std::string> global = from_base64(lines[3]);
  // The 74 bytes are the mark (2), the key id (8) and the signature (64). The global signature is
  // a bare 64 bytes, without mark or id.
  if (!sig.ok() || !global.ok() || sig->size() != 74 || global->size() != 64) return bad();
  MinisignSignature s;
  // The marks differ only in case: "Ed" signs the file itself, "ED" its BLAKE2b hash.
  // verify_minisign chooses by this flag.
  if (sig->compare(0, 2, "Ed") == 0) {
    s.prehashed = false;
  } else if (sig->compare(0, 2, "ED") == 0) {
    s.prehashed = true;
  } else {
    return bad();
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

// Needs no package, so accept_manifest can run it before anything large is downloaded. Until it
// has succeeded, signed_version reads a text that nobody vouches for.
Status verify_minisign_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (!ensure_libraries()) return make_error("The signature check could not start.");
  if (!same_key_id(key.key_id, signature.key_id)) {
    return make_error("The update was signed with a different key than this version trusts.");
  }
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a comment taken from another signature fails.
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()), 64);
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return make_error("The update signature's trusted comment is not signed by the trusted key.");
  }
  return {};
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view file) {
  if (Status s = verify_minisign_comment(key, signature); !s.ok()) return s;
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  int result;
  if (signature.prehashed) {
    // The largest BLAKE2b digest, 64 bytes, is the length minisign signs; any other length would
    // make every prehashed signature fail.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data, file.size(), nullptr, 0);
    result = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest,
                                         key.key.data());
  } else {
    result =
        crypto_sign_verify_detached(signature.signature.data(), data, file.size(), key.key.data());
  }
  if (result != 0) return make_error("The update's signature does not match the downloaded file.");
  return {};
}

// Fields are separated by tabs and the first match wins: "timestamp:1\tversion:1.2.0" gives
// "1.2.0". The name must start a field, so "xversion:2" is passed over. Without such a field the
// result is empty.
std::optional<std::string> signed_version(const MinisignSignature& signature) {
  constexpr std::string_view kField = "version:";
  std::string_view rest = signature.trusted_comment;
  while (true) {
    std::size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

namespace {

// Reads the manifest described at UpdateManifest. Fails with a message naming the missing or wrong
// field.
Result<UpdateManifest> parse_update_manifest(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return make_error("The update server's answer is not an update manifest.");
  }
  UpdateManifest m;
  // Null counts as absent. An optional field that is absent leaves `out` untouched and succeeds,
  // but one of the wrong type fails like a required one.
  auto text = [&](const char* key, std::string& out, bool required) -> Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (required) return make_error(std::string("The update manifest has no \"") + key + "\".");
      return {};
    }
    if (!it->is_string()) {
      return make_error(std::string("The update manifest's \"") + key + "\" is not a text.");
    }
    out = it->get<std::string>();
    return {};
  };
  std::string date;
  // The list is complete before the loop starts, so all five fields are read and the first failure
  // in this order is reported: with "version" and "url" both missing, the message names "version".
  for (const Status& s : {text("version", m.version, true), text("url", m.url, true),
                          text("signature", m.signature, true), text("notes", m.notes, false),
                          text("pub_date", date, false)}) {
    if (!s.ok()) return s.error();
  }
  // Assigned only from a text, so an absent or null date is not turned into an empty one.
  if (auto it = j.find("pub_date"); it != j.end() && it->is_string()) m.pub_date = date;
  return m;
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  UpdaterSettings s;
  if (!settings.is_object()) return make_error("The updater settings are not an object.");
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return make_error("The updater settings name no endpoint.");
  }
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return make_error("An updater endpoint is not a text.");
    s.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return make_error("The updater settings have no public key.");
  }
  s.pubkey = pubkey->get<std::string>();
  // Decoded only to refuse a bad key early. The settings keep the text, and accept_manifest
  // decodes it again.
  if (Result<MinisignPublicKey> key = decode_configured_public_key(s.pubkey); !key.ok()) {
    return key.error();
  }
  // An absent or non-boolean value counts as false.
  auto require = settings.find("requireSignedVersion");
  s.require_signed_version =
      require != settings.end() && require->is_boolean() && require->get<bool>();
  return s;
}

Result<std::string> http_get(const std::string& url, const HttpPolicy& policy) {
  const platform::UrlParts parts = platform::url_parts(url);
  const std::string& scheme = parts.scheme;
  const std::string& host = parts.host;
  const bool loopback =
      host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
  // Plain HTTP needs both the policy's permission and a host on this machine. "[::1]" and "::1"
  // are both listed above, so the test holds with or without brackets.
  const bool plain_ok = policy.allow_loopback_http && scheme == "http" && loopback;
  if (scheme != "https" && !plain_ok) {
    return make_error("The update address must use HTTPS: " + url);
  }
  platform::HttpRequest request;
  request.url = url;
  request.protocols = plain_ok ? "http,https" : "https";
  // Redirects are held to the same protocols, so an HTTPS address cannot lead on to plain HTTP.
  request.redirect_protocols = request.protocols;
  request.max_redirects = 5;
  request.user_agent = "Quillo-updater";
  request.limits.connect = std::chrono::seconds(policy.connect_timeout_seconds);
  request.limits.stall_bytes_per_second = policy.stall_bytes_per_second;
  request.limits.stall_seconds = policy.stall_seconds;
  request.limits.max_body_bytes = policy.max_bytes;
  platform::HttpExchange exchange(std::move(request));
  std::optional<platform::HttpError> failed = exchange.start();
  if (!failed) failed = exchange.read_body();
  if (failed) return download_error(*failed);
  // Success is 200 alone: even a 204 is an error, which makes check_for_update go on to its next
  // endpoint.
  if (exchange.status() != 200) {
    return make_error("The update server answered with HTTP status " +
                      std::to_string(exchange.status()) + ".");
  }
  return std::move(exchange.body());
}

namespace {

// Covers the key, the signature's form and the signed comment, but not the package, which
// verify_update checks later.
Result<PendingUpdate> accept_manifest(const UpdaterSettings& settings, UpdateManifest manifest) {
  Result<MinisignPublicKey> key = decode_configured_public_key(settings.pubkey);
  if (!key.ok()) return key.error();
  Result<std::string> sig_text = from_base64(manifest.signature);
  if (!sig_text.ok()) return make_error("The update signature is not valid Base64.");
  Result<MinisignSignature> sig = parse_minisign_signature(*sig_text);
  if (!sig.ok()) return sig.error();
  if (Status s = verify_minisign_comment(*key, *sig); !s.ok()) return s.error();
  if (settings.require_signed_version) {
    std::optional<std::string> version = signed_version(*sig);
    if (!version) return make_error("The update signature does not name the version it signs.");
    // Compared as exact text, not as versions: "1.2.0" and "1.2.0+1" differ here.
    if (*version != manifest.version) {
      return make_error("The update signature is for version " + *version +
                        ", but the update server announces version " + manifest.version + ".");
    }
  }
  return PendingUpdate{std::move(manifest), std::move(sig).value()};
}

}  // namespace

// Endpoints are tried in order, and only a failed request moves on to the next. The first one that
// answers decides: a malformed manifest or a refused signature from it ends the check with that
// error. When every request fails, the last error is returned.
Result<std::optional<PendingUpdate>> check_for_update(const UpdaterSettings& settings,
                                                      const SemVer& current,
                                                      const HttpPolicy& policy) {
  std::optional<Error> last;
  for (const std::string& endpoint : settings.endpoints) {
    HttpPolicy manifest_policy = policy;
    // A manifest may take 1,048,576 bytes at most, or less if the policy says so. The limit is set
    // on a copy, leaving the caller's policy as it was.
    manifest_policy.max_bytes = std::min<std::size_t>(policy.max_bytes, 1 << 20);
    Result<std::string> body = http_get(endpoint, manifest_policy);
    if (!body.ok()) {
      last = body.error();
      continue;
    }
    Result<UpdateManifest> manifest = parse_update_manifest(*body);
    if (!manifest.ok()) return manifest.error();
    Result<SemVer> announced = parse_semver(manifest->version);
    if (!announced.ok()) {
      return with_context("The update manifest names an invalid version: ", announced.error());
    }
    // An equal or older version ends the check as "no update" before its signature is looked at.
    if (compare_semver(*announced, current) <= 0) return std::optional<PendingUpdate>{};
    Result<PendingUpdate> update = accept_manifest(settings, std::move(manifest).value());
    if (!update.ok()) return update.error();
    return std::optional<PendingUpdate>(std::move(update).value());
  }
  if (last) return *last;
  return make_error("The updater settings name no endpoint.");
}

namespace {

// Checks a downloaded package against the pending update's signature and signed version.
Status verify_update(const UpdaterSettings& settings, const PendingUpdate& update,
                     std::string_view package) {
  // The signature is checked again in full; a pending update could come from an older check.
  Result<PendingUpdate> accepted = accept_manifest(settings, update.manifest);
  if (!accepted.ok()) return accepted.error();
  Result<MinisignPublicKey> key = decode_configured_public_key(settings.pubkey);
  if (!key.ok()) return key.error();
  // Uses the signature just parsed from the manifest, not the one stored in `update`.
  return verify_minisign(*key, accepted->signature, package);
}

}  // namespace

Status download_and_install(const UpdaterSettings& settings, const PendingUpdate& update,
                            const std::string& target_path, const HttpPolicy& policy) {
  // The whole package is held in memory and verified before the target is touched, so a failed
  // download or check leaves the installed program as it was.
  Result<std::string> package = http_get(update.manifest.url, policy);
  if (!package.ok()) return package.error();
  if (Status s = verify_update(settings, update, *package); !s.ok()) return s;
  return install_executable(target_path, *package);
}

// Checks nothing about the bytes itself; callers must verify them first. Mode 0755 lets everyone
// run the file and only its owner write it.
Status install_executable(const std::string& target_path, std::string_view bytes) {
  if (Status s = platform::replace_file(target_path, bytes, 0755); !s.ok()) {
    return with_context("Could not install the update: ", s.error());
  }
  return {};
}

}  // namespace quillo::app
