#pragma once
// The front end's files, compiled in as Brotli streams keyed by path ("/index.html").
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct AssetEntry {
  const char* key;
  std::span<const unsigned char> data;  // one complete Brotli stream
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  const char* const* script_hashes;  // null-terminated global list; carried, no policy uses it

  // Exact lookup, decompressed anew; nothing on a miss or a stream that does not decode fully.
  std::optional<std::string> get(std::string_view key) const;
};

// Defined by the generated embedded_assets.cpp.
const AssetTable& embedded_assets();

struct ResolvedAsset {
  std::string key;
  std::string bytes;
  std::string media_type;
};

// Maps a request path (no query or fragment) to a key: trailing "/" removed, percent-decoded,
// "/" and "\" as separators, "" and "." dropped, then key, key.html, key/index.html, index.html.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);
// The key the path names before fallbacks (exposed for tests).
std::string asset_key_of(std::string_view request_path);
std::string media_type_for(std::string_view key);

}  // namespace tw
