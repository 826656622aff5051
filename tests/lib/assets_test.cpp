// Request paths to embedded files: the resolution rules and their fallbacks.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "lib/assets.hpp"

using namespace tw;

namespace {

std::vector<unsigned char> compress(const std::string& s) {
  size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<unsigned char> out(n);
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                        out.data());
  out.resize(n);
  return out;
}

struct Fixture {
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<AssetEntry> entries;
  std::vector<std::string> keys;
  AssetTable table;
  explicit Fixture(std::vector<std::pair<std::string, std::string>> files, bool corrupt_logo = false) {
    for (auto& [k, v] : files) {
      keys.push_back(k);
      blobs.push_back(compress(v));
      if (corrupt_logo && k == "/logo.png") blobs.back().resize(blobs.back().size() / 2);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i].c_str(), blobs[i]});
    static const char* const none[] = {nullptr};
    table = AssetTable{entries, none};
  }
};

TEST(Assets, ResolutionTable) {
  Fixture f({{"/index.html", "<div id=root>"},
             {"/logo-192.png", "PNG192"},
             {"/logo.png", "PNG"},
             {"/docs.html", "DOCS"},
             {"/guide/index.html", "GUIDE"},
             {"/assets/index-abc.js", "JS"}});
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/deploy", "/index.html"},
      {"/dashboard/", "/index.html"},
      {"/logo%2D192.png", "/logo-192.png"},
      {"/missing.png", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets\\index-abc.js", "/assets/index-abc.js"},
      {"/./assets//index-abc.js", "/assets/index-abc.js"},
      {"/assets/../logo.png", "/index.html"},  // ".." stays a segment: no escape, no match
  };
  for (const auto& [path, key] : cases) {
    auto r = resolve_asset(f.table, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->key, key) << path;
  }
  EXPECT_EQ(resolve_asset(f.table, "/assets/index-abc.js")->media_type, "text/javascript");
  EXPECT_EQ(resolve_asset(f.table, "/assets/index-abc.js")->bytes, "JS");
  EXPECT_EQ(asset_key_of("/a/%E4%BD%A0/"), "/a/你");
  EXPECT_EQ(asset_key_of("/bad%FF"), "/bad\xEF\xBF\xBD");
}

TEST(Assets, CorruptEntryFallsBackAndMissingIndexIsNotFound) {
  Fixture corrupt({{"/index.html", "I"}, {"/logo.png", std::string(5000, 'x')}}, true);
  EXPECT_EQ(resolve_asset(corrupt.table, "/logo.png")->key, "/index.html");
  Fixture no_index(std::vector<std::pair<std::string, std::string>>{{"/logo.png", "P"}});
  EXPECT_FALSE(resolve_asset(no_index.table, "/deploy"));
}

}  // namespace
