// Throw-away minisign keys for the updater's tests: the public key in the configured form, and
// signatures as minisign writes them (with or without the pre-hash).
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

namespace quillo::testing {

inline std::string b64(std::string_view data) {
  // The length libsodium gives includes the closing NUL, which would otherwise stay inside the
  // string; the resize to strlen() below drops it.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct TestKey {
  TestKey() {
    // sodium_init() gives 1 when the library is already set up, so a second TestKey in the same
    // process passes too. It has to run before the key and the id are drawn.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The same eight bytes go into the public key and into each signature, which ties the two
  // together.
  unsigned char id[8];

  std::string public_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: minisign public key 0000000000000000\n" + b64(raw) + "\n";
  }
  // The key file has 56 bytes of comment line, 56 of base64 for the 42 raw bytes (2 + 8 + 32) and
  // a last newline, 113 in all. Encoding it again gives 38 groups of four, or 152 characters, the
  // length the configuration test expects.
  std::string configured() const { return b64(public_file()); }

  // A .minisig file's text, as minisign writes it.
  std::string sign(std::string_view file, const std::string& trusted, bool prehash = true) const {
    unsigned char sig[64];
    if (prehash) {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(file.data()),
                         file.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(file.data()),
                           file.size(), sk);
    }
    std::string sig_line = prehash ? "ED" : "Ed";
    sig_line.append(reinterpret_cast<const char*>(id), 8);
    sig_line.append(reinterpret_cast<const char*>(sig), 64);
    // The second signature covers the first one's 64 bytes followed by the trusted comment, so
    // changing either makes it fail.
    std::string global_input(reinterpret_cast<const char*>(sig), 64);
    global_input += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    return "untrusted comment: signature from minisign secret key\n" + b64(sig_line) +
           "\ntrusted comment: " + trusted + "\n" +
           b64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
};

}  // namespace quillo::testing
