// The updater: minisign signatures made with throw-away keys, the manifest, the version check
// against a server on 127.0.0.1, and the installation of the downloaded executable.
#include "lib/app/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/core/minisign_test_key.h"
#include "support/fake_http_server.h"

namespace quillo::app {
namespace {

using testing::b64;
using testing::TestKey;

// Covers the updater from the inside out: keys and signatures are parsed and verified on their
// own, then check_for_update() reads manifests from a LocalServer, and last download_and_install()
// replaces a scratch executable. UpdateCheck holds the key, server and package that Install builds
// on, so a manifest and its package are signed with the key that the settings trust. Tests publish
// a reply with server.set() before the call that fetches it. A reply stays until it is replaced,
// which lets a test find a good update and then change the package behind it. The server answers
// on its own thread, so what it shares with the test is atomic or under a mutex.
TEST(Minisign, ConfiguredKeyOfThisBuildIsAMinisignKey) {
  Result<AppConfig> config = build_app_config();
  ASSERT_TRUE(config.ok());
  Result<MinisignPublicKey> key = decode_configured_public_key(
      config->plugin_settings.at("updater")["pubkey"].get<std::string>());
  EXPECT_TRUE(key.ok()) << key.error_text();
  EXPECT_TRUE(read_updater_settings(config->plugin_settings.at("updater")).ok());
}

TEST(Minisign, AcceptsOnlyTheSignedFileUnderTheTrustedKey) {
  TestKey key, other;
  const std::string file = "the new executable\n";
  const std::string trusted = "timestamp:1765000000\tfile:quillo\tversion:0.3.0";
  const std::string good = key.sign(file, trusted);

  // Same key id as `key`, different key: the id alone must not be trusted.
  TestKey impostor;
  // With the id copied, a comparison of ids passes, and only the signature itself can tell the two
  // keys apart.
  std::memcpy(impostor.id, key.id, 8);

  // The text is taken by value, so `good` stays whole for the other cases. Only the trusted
  // comment changes while the signature made over it stays, which is what has to be noticed. If
  // the comment were not found, replace() would throw rather than hand back an unaltered
  // signature.
  auto replace_comment = [&](std::string text, const std::string& with) {
    const std::size_t at = text.find(trusted);
    return text.replace(at, trusted.size(), with);
  };
  // Rebuilds the second line of the signature text: 2 bytes for the algorithm, 8 for the key id
  // and 64 for the signature, 74 in all. The algorithm and the id are kept, so the result still
  // parses and names the right key, and can fail only when it is verified.
  auto flip_signature_byte = [&](const std::string& text) {
    Result<MinisignSignature> sig = parse_minisign_signature(text);
    EXPECT_TRUE(sig.ok());
    std::string raw = "ED";
    raw.append(reinterpret_cast<const char*>(sig->key_id.data()), 8);
    std::string s(reinterpret_cast<const char*>(sig->signature.data()), 64);
    // One bit is enough: the signature has to match exactly.
    s[10] ^= 1;
    raw += s;
    std::istringstream lines(text);
    std::string l1, l2, l3, l4;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    return l1 + "\n" + b64(raw) + "\n" + l3 + "\n" + l4 + "\n";
  };

  struct Case {
    const char* name;
    // Points at the keys above, which outlive the table.
    const TestKey* trusted_key;
    std::string signature;
    std::string file;
    bool accepted;
  };
  const Case cases[] = {
      {"good, prehashed", &key, good, file, true},
      {"good, legacy whole-file signature", &key, key.sign(file, trusted, false), file, true},
      {"good, CRLF line ends", &key,
       [&] {
         // Turns each "\n" into "\r\n", as a signature file saved with other line ends would have
         // it.
         std::string s = good, out;
         for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }(),
       file, true},
      {"tampered file", &key, good, "the new executable!\n", false},
      {"empty file", &key, good, "", false},
      {"tampered trusted comment", &key,
       replace_comment(good, "timestamp:1765000000\tfile:quillo\tversion:9.9.9"), file, false},
      {"tampered signature", &key, flip_signature_byte(good), file, false},
      {"wrong key id", &other, good, file, false},
      {"wrong key with the same id", &impostor, good, file, false},
  };
  for (const Case& c : cases) {
    Result<MinisignPublicKey> pk = parse_minisign_public_key(c.trusted_key->public_file());
    // Even the altered signatures must parse. A refusal then comes from verify_minisign() and not
    // from a parser that stopped earlier.
    ASSERT_TRUE(pk.ok()) << c.name;
    Result<MinisignSignature> sig = parse_minisign_signature(c.signature);
    ASSERT_TRUE(sig.ok()) << c.name << ": " << sig.error_text();
    Status verdict = verify_minisign(*pk, *sig, c.file);
    EXPECT_EQ(verdict.ok(), c.accepted) << c.name;
  }
}

TEST(Minisign, RejectsMalformedKeysAndSignatures) {
  TestKey key;
  const std::string good = key.sign("x", "version:1.0.0");
  // The bad texts are empty, cut short, not base64, or of the right size with an unknown
  // algorithm: "XY" and 72 bytes make the 74 that a signature line holds. The last puts a line in
  // front of a good text, so each part stands one line too low.
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: x\n"), good.substr(0, good.size() / 2),
        std::string("untrusted comment: x\n!!!\ntrusted comment: y\nAAAA\n"),
        "untrusted comment: x\n" + b64("XY" + std::string(72, 'a')) + "\ntrusted comment: y\n" +
            b64(std::string(64, 'b')) + "\n",
        "garbage\n" + good}) {
    EXPECT_FALSE(parse_minisign_signature(bad).ok()) << bad;
  }
  // A key holds 2 bytes of algorithm, 8 of id and 32 of key, 42 in all. "Ed" with 10 more is too
  // short, while "Xx" with 40 more has the right length and fails on the algorithm alone.
  for (const std::string& bad :
       {std::string(), std::string("RWQ"), b64("Ed" + std::string(10, 'k')),
        b64("Xx" + std::string(40, 'k')), std::string("a\nb\nc\n")}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  }
  EXPECT_FALSE(decode_configured_public_key("not base64 at all!").ok());
}

TEST(Minisign, SignedVersionIsReadFromTheTrustedComment) {
  TestKey key;
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  };
  // The version counts only as a field of its own between tabs, in any position. In
  // "file:quillo-version:0.3.0" the word stands inside another field, so nothing is found.
  const Case cases[] = {
      {"timestamp:1\tfile:quillo\tversion:0.3.0", "0.3.0"},
      {"version:1.0.0-rc.1\tfile:quillo", "1.0.0-rc.1"},
      {"timestamp:1\tfile:quillo", std::nullopt},
      {"file:quillo-version:0.3.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // No public key takes part here: signed_version() only reads the comment and says nothing
    // about whether the signature holds.
    Result<MinisignSignature> sig = parse_minisign_signature(key.sign("x", c.comment));
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(signed_version(*sig), c.version) << c.comment;
  }
}

// A small HTTP/1.1 server on 127.0.0.1 answering fixed bodies by path; one request per
// connection. Each wait for a client is bounded. A reply can be throttled (the body sent in
// chunks with a pause after each) or stall: after `stall_after` bytes of the whole answer
// (status line and headers included; 0 stalls before the status line) nothing more is sent
// until the client hangs up.
struct Pace {
  std::size_t chunk;  // 0: all at once
  int pause_ms;
  // Optional because 0 is a real position, a stall before the first byte. Without a value the
  // whole answer is sent.
  std::optional<std::size_t> stall_after;
};

class LocalServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  LocalServer() {
    // The socket listens and port_ is set before the thread starts, so url() is right as soon as
    // the object exists and an early client waits in the queue.
    fd_ = quillo::testing::listen_on_loopback(port_);
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    // The order matters: the thread has to end before its socket is closed, or serve() could poll
    // a descriptor that is already closed or reused. An idle server notices the flag within about
    // 50 ms.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  void set(const std::string& path, Reply reply, Pace pace = {0, 0, std::nullopt}) {
    // The serving thread looks replies up at the same time. A second call for the same path
    // replaces the reply and its pace.
    std::lock_guard lock(mutex_);
    replies_[path] = {std::move(reply), pace};
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  // Clients are served one after another, so a stalled reply holds up the next connection until
  // its client hangs up or the wait runs out.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout brings the loop back to stop_ when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the headers, which may arrive in several pieces. A
      // client that falls silent or hangs up ends the loop early, and what has arrived is used as
      // it is.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // Counted before the reply is sent, so a client that has its answer also finds its own
      // request in the count.
      ++requests_;
      // For "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, which leaves 12 characters
      // from position 4: "/latest.json". Without a space the path is empty.
      const std::size_t sp1 = request.find(' ');
      const std::size_t sp2 = request.find(' ', sp1 + 1);
      const std::string path =
          sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      // Stands for any path that was not set; tests use it as their missing file.
      Reply reply{404, "not found"};
      Pace pace{0, 0, std::nullopt};
      {
        // The reply is copied out under the lock, so a slow or stalled transfer does not block
        // set().
        std::lock_guard lock(mutex_);
        if (auto it = replies_.find(path); it != replies_.end()) {
          reply = it->second.first;
          pace = it->second.second;
        }
      }
      // The length is that of the full body even when the reply will stall, so the client keeps
      // waiting for the rest.
      const std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                               " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                               "\r\nConnection: close\r\n\r\n";
      const std::string all = head + reply.body;
      // The limit counts headers and body together and is capped at the size of the answer.
      const std::size_t end = std::min(all.size(), pace.stall_after.value_or(all.size()));
      std::size_t done = 0;
      while (done < end && !stop_) {
        std::size_t step = end - done;
        // A throttled reply sends its headers in one go and only the body in chunks. With a chunk
        // size of 0 neither line applies and all that is left goes out at once.
        if (pace.chunk > 0 && done >= head.size()) step = std::min(step, pace.chunk);
        if (pace.chunk > 0 && done < head.size()) step = head.size() - done;
        // If the client has hung up, MSG_NOSIGNAL makes send() return an error; otherwise SIGPIPE
        // would end the whole test program.
        const ssize_t n = ::send(client, all.data() + done, step, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
        if (pace.pause_ms > 0 && done > head.size()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pace.pause_ms));
        }
      }
      // Closing here instead would show the client a reply cut short, which is a different failure
      // from a stall.
      if (pace.stall_after) {
        // Hold the connection open, sending nothing, until the client gives up on it.
        for (int waited = 0; waited < 30'000 && !stop_; waited += 50) {
          pollfd c{client, POLLIN, 0};
          if (::poll(&c, 1, 50) > 0) {
            char b[256];
            // A read of 0 bytes means the client hung up. Anything it still sends is thrown away.
            if (::read(client, b, sizeof b) <= 0) break;
          }
        }
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  // Guards replies_ alone; the flag and the counter are atomic.
  std::mutex mutex_;
  std::map<std::string, std::pair<Reply, Pace>> replies_;
  std::thread thread_;
};

HttpPolicy loopback_policy() {
  HttpPolicy p;
  // Opens plain HTTP for loopback addresses only: another host is still refused under this policy.
  p.allow_loopback_http = true;
  p.connect_timeout_seconds = 10;
  return p;
}

std::string manifest(const std::string& version, const std::string& url, const std::string& sig,
                     const nlohmann::json& extra = nlohmann::json::object()) {
  // The signature is passed in as minisign text and encoded here, as the manifest carries it in
  // base64.
  nlohmann::json m = {{"version", version}, {"url", url}, {"signature", b64(sig)}};
  // Fields in `extra` are added, and would replace one of the three above if they had the same
  // name.
  m.update(extra);
  return m.dump();
}

class UpdateCheck : public ::testing::Test {
 protected:
  UpdaterSettings settings(const std::vector<std::string>& endpoints) const {
    UpdaterSettings s;
    s.endpoints = endpoints;
    s.pubkey = key.configured();
    // The strict setting is the default here; the test of unsigned versions turns it off itself.
    s.require_signed_version = true;
    return s;
  }
  TestKey key;
  LocalServer server;
  const std::string package = std::string(
      "\x7f"
      "ELF new build",
      13);
  // The version taken as installed: 0.2.2 is newer, while 0.2.1 and 0.2.1-rc.1 are not.
  const SemVer current = *parse_semver("0.2.1");
};

TEST_F(UpdateCheck, OffersOnlyANewerVersionWithAMatchingSignedVersion) {
  struct Case {
    const char* name;
    std::string version;
    std::string trusted_comment;
    // kNone is a success that holds no update, kRefused is an error. The two must not be mixed up,
    // as only the second has a text to report.
    enum { kOffered, kNone, kRefused } outcome;
    // Empty where only the failure matters and not its wording.
    const char* error;
  };
  // By the rules of semantic versioning a pre-release ranks below its release, so 0.2.1-rc.1 is
  // older than 0.2.1. In the mismatch case the manifest announces 0.3.0 over a signature for
  // 0.2.9: an older signed package must not pass as a new one.
  const Case cases[] = {
      {"newer", "0.3.0", "timestamp:1\tfile:quillo\tversion:0.3.0", Case::kOffered, ""},
      {"newer patch", "0.2.2", "version:0.2.2", Case::kOffered, ""},
      {"same", "0.2.1", "version:0.2.1", Case::kNone, ""},
      {"older", "0.1.9", "version:0.1.9", Case::kNone, ""},
      {"pre-release of the current", "0.2.1-rc.1", "version:0.2.1-rc.1", Case::kNone, ""},
      {"version mismatch", "0.3.0", "version:0.2.9", Case::kRefused,
       "The update signature is for version 0.2.9, but the update server announces version 0.3.0."},
      {"version absent", "0.3.0", "timestamp:1\tfile:quillo", Case::kRefused,
       "The update signature does not name the version it signs."},
      {"invalid version", "three", "version:three", Case::kRefused, ""},
  };
  for (const Case& c : cases) {
    // Each round replaces the manifest at the same path. Nothing is ever set at "/quillo", so an
    // offer has to come about without the package being fetched.
    server.set(
        "/latest.json",
        {200,
         manifest(c.version, server.url("/quillo"), key.sign(package, c.trusted_comment),
                  {{"notes", "Faster search\nand more"}, {"pub_date", "2026-12-01T10:00:00Z"}})});
    auto found =
        check_for_update(settings({server.url("/latest.json")}), current, loopback_policy());
    switch (c.outcome) {
      case Case::kOffered:
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error_text();
        // Two layers are checked in turn: the check succeeded, and it holds an update.
        ASSERT_TRUE(found->has_value()) << c.name;
        EXPECT_EQ((*found)->manifest.version, c.version) << c.name;
        EXPECT_EQ((*found)->manifest.notes, "Faster search\nand more");
        EXPECT_EQ((*found)->manifest.pub_date, "2026-12-01T10:00:00Z");
        break;
      case Case::kNone:
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error_text();
        EXPECT_FALSE(found->has_value()) << c.name;
        break;
      case Case::kRefused:
        ASSERT_FALSE(found.ok()) << c.name;
        if (*c.error) {
          EXPECT_EQ(found.error_text(), c.error) << c.name;
        }
        break;
    }
  }
}

TEST_F(UpdateCheck, AnUnsignedVersionIsAcceptedOnlyWhenNotRequired) {
  server.set("/latest.json",
             {200, manifest("0.3.0", server.url("/quillo"), key.sign(package, "file:quillo"))});
  UpdaterSettings s = settings({server.url("/latest.json")});
  EXPECT_FALSE(check_for_update(s, current, loopback_policy()).ok());
  // The manifest and the rest of the settings stay the same, so this flag alone decides between
  // refusal and offer.
  s.require_signed_version = false;
  auto found = check_for_update(s, current, loopback_policy());
  ASSERT_TRUE(found.ok()) << found.error_text();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdateCheck, ServerAndManifestFailuresAreReported) {
  // Signs correctly, but with a key the settings do not name. The refusal comes from the check
  // itself, as no package is served in this test.
  TestKey stranger;
  server.set("/broken.json", {200, "{not json"});
  server.set("/no-url.json", {200, R"({"version":"0.3.0","signature":"x"})"});
  server.set("/notes-number.json",
             {200, R"({"version":"0.3.0","url":"u","signature":"x","notes":5})"});
  server.set("/error.json", {500, "oops"});
  server.set("/foreign.json", {200, manifest("0.3.0", server.url("/quillo"),
                                             stranger.sign(package, "version:0.3.0"))});
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"/broken.json", "The update server's answer is not an update manifest."},
      {"/no-url.json", "The update manifest has no \"url\"."},
      {"/notes-number.json", "The update manifest's \"notes\" is not a text."},
      {"/error.json", "The update server answered with HTTP status 500."},
      {"/missing.json", "The update server answered with HTTP status 404."},
      {"/foreign.json", "The update was signed with a different key than this version trusts."},
  };
  for (const Case& c : cases) {
    // With a single endpoint there is no other to fall back to, so its own failure is the one
    // reported.
    auto found = check_for_update(settings({server.url(c.path)}), current, loopback_policy());
    ASSERT_FALSE(found.ok()) << c.path;
    EXPECT_EQ(found.error_text(), c.error) << c.path;
  }
}

TEST_F(UpdateCheck, FallsBackToTheNextEndpoint) {
  server.set("/latest.json",
             {200, manifest("0.3.0", server.url("/quillo"), key.sign(package, "version:0.3.0"))});
  // The first address refuses the connection, and the check has to go on to the second instead of
  // ending there.
  auto found =
      check_for_update(settings({"http://127.0.0.1:1/latest.json", server.url("/latest.json")}),
                       current, loopback_policy());
  ASSERT_TRUE(found.ok()) << found.error_text();
  EXPECT_TRUE(found->has_value());
}

TEST_F(UpdateCheck, PlainHttpIsRefusedOutsideLoopbackTests) {
  server.set("/latest.json",
             {200, manifest("0.3.0", server.url("/quillo"), key.sign(package, "version:0.3.0"))});
  auto found = check_for_update(settings({server.url("/latest.json")}), current, HttpPolicy{});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error_text(), "The update address must use HTTPS: " + server.url("/latest.json"));
  // No request at all: the address is refused before a connection is made.
  EXPECT_EQ(server.requests(), 0);
  HttpPolicy lenient = loopback_policy();
  // Allowing loopback HTTP must not open other hosts, nor other schemes on the loopback address.
  EXPECT_FALSE(http_get("http://example.org/latest.json", lenient).ok());
  EXPECT_FALSE(http_get("ftp://127.0.0.1/latest.json", lenient).ok());
}

class Install : public UpdateCheck {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel runs and of other tests apart.
    folder = std::filesystem::temp_directory_path() /
             ("quillo-install-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    target = (folder / "quillo").string();
    std::ofstream(target, std::ios::binary) << "old build";
    ::chmod(target.c_str(), 0751);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string read_target() const {
    std::ifstream in(target, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts everything in the folder. As the target is the only file put there, a result of 1 means
  // that no temporary file stayed behind.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
  }
  std::filesystem::path folder;
  std::string target;
};

TEST_F(Install, DownloadsVerifiesAndReplacesTheExecutable) {
  server.set("/latest.json",
             {200, manifest("0.3.0", server.url("/quillo"), key.sign(package, "version:0.3.0"))});
  server.set("/quillo", {200, package});
  auto found = check_for_update(settings({server.url("/latest.json")}), current, loopback_policy());
  // The value is looked at only after ok() holds, and the error text only when it does not.
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "" : found.error_text());
  // The endpoint list can be empty here: the package's address comes from the manifest found
  // before, and only the key is needed from the settings.
  Status done = download_and_install(settings({}), **found, target, loopback_policy());
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(read_target(), package);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits. SetUp gives the old file 0751, so
  // this shows that the new one takes over its mode.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
}

TEST_F(Install, ATamperedOrMissingPackageLeavesTheExecutableAlone) {
  server.set("/latest.json",
             {200, manifest("0.3.0", server.url("/quillo"), key.sign(package, "version:0.3.0"))});
  auto found = check_for_update(settings({server.url("/latest.json")}), current, loopback_policy());
  ASSERT_TRUE(found.ok() && found->has_value());
  // The manifest was read before the package changes, so its signature still belongs to the
  // original bytes. One byte more must be enough to refuse the file.
  server.set("/quillo", {200, package + "\x90"});
  Status tampered = download_and_install(settings({}), **found, target, loopback_policy());
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error_text(), "The update's signature does not match the downloaded file.");
  // An HTTP error must count as a failed download and not as an empty file.
  server.set("/quillo", {404, ""});
  EXPECT_FALSE(download_and_install(settings({}), **found, target, loopback_policy()).ok());
  // Read after both failures, so neither may have touched the executable.
  EXPECT_EQ(read_target(), "old build");
  EXPECT_EQ(entries(), 1u);
}

// A slow link only makes the download take longer: no limit covers the whole transfer, and
// only one that stops moving fails, leaving the executable as it was.
TEST_F(Install, ASlowDownloadFinishesAndAStalledOneFails) {
  // At 2048 bytes a chunk the 51200 bytes take 25 chunks, and with 100 ms after each the transfer
  // lasts about 2.5 s.
  const std::string slow_package(50 * 1024, 'q');
  HttpPolicy policy = loopback_policy();
  // A transfer slower than 1024 bytes a second for one second counts as stalled. The small window
  // keeps the failing cases short.
  policy.stall_bytes_per_second = 1024;
  policy.stall_seconds = 1;
  struct Case {
    const char* name;
    Pace pace;
    bool installed;
  };
  const Case cases[] = {
      // About 20 KiB/s for 2.5 s: well above the stall rate, and longer than its window.
      {"steady but slow", {2048, 100, std::nullopt}, true},
      {"stalls before the status line", {0, 0, 0}, false},
      // Less than the stall rate has arrived when it stops, so the stall shows within the window.
      {"stalls inside the body", {0, 0, 600}, false},
  };
  for (const Case& c : cases) {
    // The first case leaves the new package in place, so the old content is put back before each
    // round.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old build";
    server.set("/latest.json", {200, manifest("0.3.0", server.url("/quillo"),
                                              key.sign(slow_package, "version:0.3.0"))});
    server.set("/quillo", {200, slow_package}, c.pace);
    auto found = check_for_update(settings({server.url("/latest.json")}), current, policy);
    ASSERT_TRUE(found.ok() && found->has_value()) << c.name;
    Status done = download_and_install(settings({}), **found, target, policy);
    if (c.installed) {
      ASSERT_TRUE(done.ok()) << c.name << ": " << done.error_text();
      EXPECT_EQ(read_target(), slow_package) << c.name;
    } else {
      ASSERT_FALSE(done.ok()) << c.name;
      // rfind() from position 0 tests for a prefix. What follows is the transport's own text and
      // is not compared.
      EXPECT_EQ(done.error_text().rfind("Could not reach the update server: ", 0), 0u)
          << c.name << ": " << done.error_text();
      EXPECT_EQ(read_target(), "old build") << c.name;
    }
    EXPECT_EQ(entries(), 1u) << c.name;
  }
}

TEST_F(Install, AFolderThatCannotBeWrittenFailsWithTheSystemsMessage) {
  // The parent folder does not exist, so the new file cannot be created beside its target.
  Status s = install_executable((folder / "missing" / "quillo").string(), "bytes");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error_text().find("Could not install the update: "), std::string::npos);
  // Error 2 is ENOENT, "no such file or directory". The system's wording around it is left
  // unchecked.
  EXPECT_NE(s.error_text().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace quillo::app
