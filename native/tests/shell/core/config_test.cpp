// The built-in configuration, the page's capability, semantic versions and the embedded
// front-end table.
#include "lib/app/config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quillo::app {
namespace {

TEST(AppConfig, HoldsTheApplicationsIdentityWindowAndUpdater) {
  Result<AppConfig> config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.error_text();
  EXPECT_EQ(config->product_name, "Quillo");
  EXPECT_EQ(config->version, "0.2.1");
  EXPECT_EQ(config->identifier, "com.brenmark.quillo");
  EXPECT_EQ(config->package.authors, "Brenmark");
  EXPECT_EQ(config->package.description, "Find any file on your computer in seconds");
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& main = config->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quillo");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 840);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 620);
  EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.focus);
  EXPECT_FALSE(main.center || main.always_on_top || main.skip_taskbar);
  EXPECT_EQ(config->icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.icns",
                                                     "icons/icon.ico"}));
  ASSERT_EQ(config->plugin_settings.size(), 1u);
  const nlohmann::json& updater = config->plugin_settings.at("updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/assets/installers/quillo/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["requireSignedVersion"], true);
}

TEST(Capability, AllowsWhatThePageNeedsAndNothingElse) {
  // build_app_config() returns a temporary that is gone after this statement, so the capability is
  // copied; a reference reached through -> would dangle.
  const Capability capability = build_app_config()->capability;
  struct Case {
    const char* label;
    bool local;
    const char* command;
    bool allowed;
  };
  // Names that begin with "plugin:" need a listed window and an exact match, so "other" is refused
  // even plugin:app|version, and a trailing space or a capital D is enough to miss. Names without
  // that prefix pass for the unlisted window "other" as well, but only from a local page:
  // search_files is refused to "main" when local is false.
  const Case cases[] = {
      {"main", true, "plugin:dialog|open", true},
      {"main", true, "plugin:dialog|save", false},
      {"main", true, "plugin:dialog|message", false},
      {"main", true, "plugin:process|restart", true},
      {"main", true, "plugin:process|exit", false},
      {"main", true, "plugin:app|version", true},
      {"main", true, "plugin:updater|check", true},
      {"main", true, "plugin:updater|download_and_install", true},
      {"main", true, "plugin:global-shortcut|register", false},
      {"quick", true, "plugin:window|hide", true},
      {"quick", true, "plugin:window|set_focus", true},
      {"quick", true, "plugin:window|ready", true},
      {"quick", true, "plugin:window|close", false},
      {"quick", true, "plugin:dialog|open", true},
      {"quick", true, "plugin:process|exit", false},
      {"other", true, "plugin:app|version", false},
      {"other", true, "plugin:dialog|open", false},
      {"", true, "plugin:app|version", false},
      {"main", false, "plugin:app|version", false},
      {"main", false, "search_files", false},
      // The application's own commands are open to every window of our origin.
      {"main", true, "search_files", true},
      {"other", true, "hide_quick_window", true},
      // No prefix matching and no case folding.
      {"main", true, "plugin:dialog|open ", false},
      {"main", true, "plugin:Dialog|open", false},
      {"main", true, "plugin:dialog|openx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_may_call(capability, c.label, c.local, c.command), c.allowed)
        << c.label << (c.local ? " local " : " foreign ") << c.command;
  }
}

TEST(Capability, OnlyTheApplicationsOwnOriginIsLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"quillo://app", true},
      {"quillo://app/", true},
      {"quillo://app/index.html", true},
      {"quillo://app/assets/index-abc.js?x=1#y", true},
      {"quillo://apple/index.html", false},
      {"quillo://app.example.org/", false},
      {"quillo://app@evil.example/", false},
      {"quillo://app:80/", false},
      {"quillo:app/index.html", false},
      {"QUILLO://app/", false},
      {"https://app/", false},
      {"file:///home/user/dropped.txt", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.local) << c.uri;
}

TEST(SemVer, ParsesAndOrdersVersions) {
  // A pre-release sorts below its release, a numeric part sorts below a word (alpha.1 before
  // alpha.beta), and numeric parts compare as numbers, so beta.2 comes before beta.11 and 0.2.2
  // before 0.10.0, where plain text order would reverse both.
  const char* ascending[] = {"0.2.0",      "0.2.1-alpha",  "0.2.1-alpha.1", "0.2.1-alpha.beta",
                             "0.2.1-beta", "0.2.1-beta.2", "0.2.1-beta.11", "0.2.1-rc.1",
                             "0.2.1",      "0.2.2",        "0.10.0",        "1.0.0",
                             "10.0.0"};
  // The 13 versions give 12 neighbour pairs, each compared both ways so that the sign has to flip
  // with the order of the arguments.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    Result<SemVer> a = parse_semver(ascending[i]);
    Result<SemVer> b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata takes no part in the order, so the two count as equal though their texts
  // differ.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3+", "1..3", "1.2.3 ", "1.2.x", "-1.2.3", "1.2.3-a..b"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << '"' << bad << '"';
  }
}

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below cuts to. EXPECT is used because ASSERT returns without a value and can't compile
  // in a function that returns a string.
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table built the way the generator builds it: sorted keys, one blob.
using Files = std::vector<std::pair<std::string, std::string>>;

struct TestTable {
  // table holds raw pointers into this object's own members, so a copy would point into the
  // original. Deleting the copy constructor leaves no implicit move either.
  TestTable(const TestTable&) = delete;
  explicit TestTable(Files files) : files_(std::move(files)) {
    std::sort(files_.begin(), files_.end());
    for (const auto& [key, content] : files_) {
      const std::string packed = compress(content);
      // blob_.size() is read before the append, so it is where this entry will start: packed sizes
      // of 10 and 7 give the offsets 0 and 10 and a blob of 17 bytes.
      entries_.push_back(AssetEntry{key, blob_.size(), packed.size(), content.size()});
      blob_ += packed;
    }
    // The pointers are taken once both containers are complete, since push_back and += can move
    // their storage. They hold only while this TestTable lives.
    table.blob = reinterpret_cast<const unsigned char*>(blob_.data());
    table.entries = entries_.data();
    table.count = entries_.size();
  }
  AssetTable table;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<AssetEntry> entries_;
  std::string blob_;
};

TEST(AssetTable, LooksUpExactThenHtmlThenFolderIndexThenThePage) {
  TestTable t(Files{{"/index.html", "<main page>"},
                    {"/about.html", "<about>"},
                    {"/docs/index.html", "<docs>"},
                    {"/assets/index-abc.js", "code"},
                    {"/favicon.svg", "<svg/>"}});
  struct Case {
    const char* path;
    const char* key;
  };
  // "/settings", a missing script and a path in the wrong case all end at "/index.html", because
  // keys are compared with regard to case and the page answers for whatever has no match. "/docs"
  // and "/docs/" find the same folder index.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/favicon.svg", "/favicon.svg"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/ASSETS/index-abc.js", "/index.html"},
  };
  for (const Case& c : cases) {
    const AssetEntry* e = find_asset(t.table, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
}

TEST(AssetTable, WithoutAPageOrFilesNothingIsFound) {
  TestTable empty(Files{});
  EXPECT_EQ(find_asset(empty.table, "/index.html"), nullptr);
  TestTable no_page(Files{{"/app.js", "x"}});
  // The fallback needs "/index.html" in the table; without it an unknown path gives null, while an
  // exact match still works.
  EXPECT_EQ(find_asset(no_page.table, "/settings"), nullptr);
  EXPECT_NE(find_asset(no_page.table, "/app.js"), nullptr);
}

TEST(AssetTable, BrotliRoundTripGivesTheOriginalBytes) {
  // A fixed seed gives the same bytes on every run. Random bytes hardly compress, so this entry
  // tests a stored form about as large as the original.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string script;
  for (int i = 0; i < 20000; ++i)
    script += "export const value" + std::to_string(i) + " = " + std::to_string(i * 3) + ";\n";
  // The explicit length keeps both NUL bytes; built from the pointer alone, the string would end
  // after "a".
  const std::string with_nul("a\0b\0c", 5);
  const Files files = {{"/empty.txt", ""},
                       {"/noise.bin", noise},
                       {"/index.js", script},
                       {"/nul.bin", with_nul},
                       {"/index.html", "<!doctype html><title>Quillo</title>"}};
  TestTable t(files);
  for (const auto& [key, original] : files) {
    const AssetEntry* e = find_asset(t.table, key);
    ASSERT_NE(e, nullptr);
    // An unknown path falls back to "/index.html", so a non-null entry alone doesn't prove that
    // the right file was found.
    ASSERT_EQ(e->key, key);
    Result<std::string> bytes = read_asset(t.table, *e);
    ASSERT_TRUE(bytes.ok()) << key;
    EXPECT_EQ(*bytes, original) << key;
  }
  EXPECT_LT(find_asset(t.table, "/index.js")->stored_size, script.size() / 4);
}

TEST(AssetTable, DamagedEntriesAreReportedNotServed) {
  TestTable t(Files{{"/index.html", std::string(5000, 'x')}});
  // The entry is copied, so the table stays whole and each case damages one field: first the
  // stream yields 5000 bytes where 5001 are promised, then the decoder gets only half the stream.
  AssetEntry wrong_size = *find_asset(t.table, "/index.html");
  wrong_size.original_size += 1;
  EXPECT_FALSE(read_asset(t.table, wrong_size).ok());
  AssetEntry cut = *find_asset(t.table, "/index.html");
  cut.stored_size /= 2;
  EXPECT_FALSE(read_asset(t.table, cut).ok());
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only what follows the last dot of the file name counts, in upper or lower case: ".PNG" is
  // image/png, "archive.tar.xz" is judged by xz, and the dot in "/dir.v2/file" belongs to a
  // folder. Unknown or missing extensions get application/octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DSGEh4vr.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CBVfcTXM.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.xz", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace quillo::app
