// One-off tool: makes the Ed25519 key pair that signs Quillo's updates, in minisign's file
// formats, so releases can be signed with minisign itself.
//
//   make_update_key <folder outside the repository>
//
// Writes <folder>/quillo-update.key (the secret key, unencrypted, mode 0600) and
// <folder>/quillo-update.pub, and prints the public key file's Base64 text, which is the value
// the configuration carries. The secret key must never be committed.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_hex(const unsigned char* id) {
  // minisign prints the key id as a little-endian 64-bit number in upper-case hex.
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder outside the repository>\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) return 1;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);

  std::vector<unsigned char> pub_raw = {'E', 'd'};
  pub_raw.insert(pub_raw.end(), id, id + 8);
  pub_raw.insert(pub_raw.end(), pk, pk + sizeof pk);
  const std::string pub_text = "untrusted comment: minisign public key " + key_id_hex(id) + "\n" +
                               base64(pub_raw.data(), pub_raw.size()) + "\n";

  // Secret key layout: sig alg, kdf alg (none), checksum alg, salt, ops and mem limits (unused
  // without a kdf), key id, secret key, BLAKE2b-256 over sig alg + key id + secret key.
  std::vector<unsigned char> sec_raw = {'E', 'd', 0, 0, 'B', '2'};
  sec_raw.resize(sec_raw.size() + 32 + 8 + 8, 0);
  sec_raw.insert(sec_raw.end(), id, id + 8);
  sec_raw.insert(sec_raw.end(), sk, sk + sizeof sk);
  std::vector<unsigned char> summed = {'E', 'd'};
  summed.insert(summed.end(), id, id + 8);
  summed.insert(summed.end(), sk, sk + sizeof sk);
  unsigned char checksum[32];
  crypto_generichash(checksum, sizeof checksum, summed.data(), summed.size(), nullptr, 0);
  sec_raw.insert(sec_raw.end(), checksum, checksum + sizeof checksum);
  const std::string sec_text = "untrusted comment: minisign encrypted secret key\n" +
                               base64(sec_raw.data(), sec_raw.size()) + "\n";
  sodium_memzero(sk, sizeof sk);
  sodium_memzero(sec_raw.data(), sec_raw.size());
  sodium_memzero(summed.data(), summed.size());

  const std::string folder = argv[1];
  const std::string sec_path = folder + "/quillo-update.key";
  const mode_t old_mask = umask(077);
  {
    std::ofstream out(sec_path, std::ios::binary | std::ios::trunc);
    out << sec_text;
    if (!out) {
      std::fprintf(stderr, "could not write %s\n", sec_path.c_str());
      return 1;
    }
  }
  umask(old_mask);
  std::ofstream(folder + "/quillo-update.pub", std::ios::binary | std::ios::trunc) << pub_text;
  const std::string configured =
      base64(reinterpret_cast<const unsigned char*>(pub_text.data()), pub_text.size());
  std::printf("%s\n", configured.c_str());
  return 0;
}
