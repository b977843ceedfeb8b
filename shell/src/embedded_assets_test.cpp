/*
 * Checks file requests on a small table compressed in memory, then on the built-in one, and last
 * the directives of the content security policy. The fixture's keys_, stored_ and sizes_ run in
 * parallel and own the data, while table_ holds only views of the strings. The tests of the
 * built-in table depend on the front end that was compiled in.
 */
#include "embedded_assets.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app_config.h"

namespace hesto {
namespace {

// A small table built the way the build tool builds the real one.
class AssetTable : public ::testing::Test {
 protected:
  // Keys are added in ascending order because the lookup is a binary search and nothing here sorts
  // them; a new key has to go in its sorted place.
  void SetUp() override {
    add("/assets/index-abc.js", "console.log('hesto')");
    add("/favicon.svg", "<svg/>");
    add("/index.html", "<!doctype html><title>entry</title>");
    add("/reports/index.html", "<!doctype html><title>reports</title>");
    add("/terms.html", "<!doctype html><title>terms</title>");
    // Views are taken only after the last add. A growing vector moves its strings, and a short
    // string keeps its characters inside the object, so an earlier view could dangle.
    for (size_t i = 0; i < stored_.size(); ++i) {
      table_.push_back({keys_[i], {reinterpret_cast<const unsigned char*>(stored_[i].data()), stored_[i].size()},
                        sizes_[i]});
    }
  }

  void add(std::string key, const std::string& text) {
    // Starts as the upper bound for the buffer; the encoder overwrites it with the real length, to
    // which the buffer is then cut.
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    keys_.push_back(std::move(key));
    stored_.push_back(std::move(out));
    sizes_.push_back(text.size());
  }

  std::vector<std::string> keys_;
  std::vector<std::string> stored_;
  std::vector<size_t> sizes_;
  std::vector<EmbeddedAsset> table_;
};

TEST_F(AssetTable, RequestPathsFindTheirFiles) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js?v=2", "/assets/index-abc.js"},
      {"/favicon.svg/", "/favicon.svg"},
      {"/terms", "/terms.html"},              // path + ".html"
      {"/reports", "/reports/index.html"},    // path + "/index.html"
      {"/reports/", "/reports/index.html"},
      {"/clients", "/index.html"},            // no file: the entry page
      {"/assets/missing.js", "/index.html"},
      {"/../index.html", "/index.html"},      // no file system behind the table
  };
  for (const Case& c : cases) {
    const EmbeddedAsset* asset = find_asset(table_, c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
  }
}

TEST_F(AssetTable, HtmlAnswersCarryThePolicyAndOthersDoNot) {
  // No file matches, so the entry page answers and must carry the policy just as when asked for by
  // name.
  auto page = answer_asset_request(table_, "/clients");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><title>entry</title>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->headers.at("Content-Security-Policy"), kContentSecurityPolicy);

  auto script = answer_asset_request(table_, "/assets/index-abc.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "console.log('hesto')");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script->headers.count("Content-Security-Policy"), 0u);
}

TEST_F(AssetTable, DamagedStreamOrWrongSizeIsNoAnswer) {
  // table_[2] is "/index.html". The copy shares its intact stream but claims one byte more than it
  // decodes to, so only the size comparison can reject it.
  EmbeddedAsset wrong_size = table_[2];
  wrong_size.size += 1;
  EXPECT_FALSE(decompress_asset(wrong_size));
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  EmbeddedAsset damaged{"/index.html", {garbage, sizeof garbage}, 10};
  EXPECT_FALSE(decompress_asset(damaged));
}

TEST_F(AssetTable, NoEntryPageMeansNoAnswer) {
  // Entries 0 and 1 are the script and the icon, so even the last key tried, "/index.html", is
  // missing.
  std::vector<EmbeddedAsset> without_entry{table_[0], table_[1]};
  EXPECT_EQ(find_asset(without_entry, "/clients"), nullptr);
}

TEST(EmbeddedAssets, BuiltInTableServesTheEntryPage) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // Strictly less: this proves the order the binary search needs and also rules out duplicate
  // keys.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  auto page = answer_asset_request("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_EQ(page->headers.at("Content-Security-Policy"), kContentSecurityPolicy);
  // Unpacks every entry, so a bad stream or a wrong recorded size is reported with its key.
  for (const EmbeddedAsset& asset : table) EXPECT_TRUE(decompress_asset(asset)) << asset.key;
}

TEST(ContentSecurityPolicy, TenDirectivesInOrder) {
  const char* expected[] = {"default-src", "img-src", "media-src", "style-src", "font-src",
                            "connect-src", "object-src", "frame-src", "base-uri", "form-action"};
  std::string policy(kContentSecurityPolicy);
  size_t start = 0;
  for (const char* directive : expected) {
    // Compares at exactly this position, so an extra or swapped directive fails here, and the
    // message shows the rest of the policy.
    ASSERT_EQ(policy.compare(start, std::strlen(directive), directive), 0) << policy.substr(start);
    const size_t next = policy.find("; ", start);
    // Steps over "; " to the next name. The last directive has no separator after it, so start
    // ends at the policy's size; an eleventh directive would leave it short of that.
    start = next == std::string::npos ? policy.size() : next + 2;
  }
  EXPECT_EQ(start, policy.size());
  // Without its own directive, script loading falls back to default-src.
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
}

// The window's videos come from its loopback endpoint; nothing else of the
// page may reach 127.0.0.1 (a script's fetch, an image, a frame).
TEST(ContentSecurityPolicy, LoopbackForMediaAlone) {
  std::string policy(kContentSecurityPolicy);
  size_t start = 0;
  int named = 0;
  while (start < policy.size()) {
    size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string directive = policy.substr(start, end - start);
    // "http:" also catches any other plain-HTTP source; "https:" does not match, since its "s"
    // stands before the colon.
    if (directive.find("127.0.0.1") != std::string::npos || directive.find("http:") != std::string::npos) {
      // rfind with position 0 can match only at the start, so this tests the directive's name.
      EXPECT_EQ(directive.rfind("media-src ", 0), 0u) << directive;
      ++named;
    }
    // After the last directive this lies beyond the size, which ends the loop.
    start = end + 2;
  }
  // Counts directives, not mentions. Without it, a policy that names no loopback source at all
  // would pass the loop unchecked.
  EXPECT_EQ(named, 1);
  // The closing semicolon pins the whole source list, so nothing can be appended to it unnoticed.
  EXPECT_NE(policy.find("media-src 'self' blob: hesto: http://127.0.0.1:*;"), std::string::npos) << policy;
}

}  // namespace
}  // namespace hesto
