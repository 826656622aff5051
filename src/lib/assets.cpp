/*
 * Serves the embedded front-end files. Request paths are normalized to keys, tried against a fixed
 * fallback list, and the first key whose Brotli stream decodes fully is returned, decompressed,
 * with a media type from its extension.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include "support/text.hpp"

namespace tw {

// Linear scan with exact key comparison; the first matching entry decides the result, so a
// duplicate key later in the table is never reached.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& e : entries) {
    if (key != e.key) continue;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const uint8_t* in = e.data.data();
    size_t avail_in = e.data.size();
    uint8_t buf[4096];
    BrotliDecoderResult r;
    // Output goes through a 4 KiB buffer, looping while the decoder reports it needs more output;
    // the whole input is supplied at once, so NEEDS_MORE_INPUT means a truncated stream.
    do {
      uint8_t* next_out = buf;
      size_t avail_out = sizeof buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The decoder state is freed before the result is checked, so it is released on every outcome.
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

namespace {
// Splits on both separators and keeps only non-empty segments other than "."; for example
// "a\\./b/" gives "/a/b", and text with no segments gives "/".
std::string key_from_text(std::string_view text) {
  std::string key;
  std::size_t start = 0;
  // The "<=" lets the last segment after the final separator, or the whole text when there is
  // none, take a pass.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    auto seg = text.substr(start, end - start);
    if (!seg.empty() && seg != ".") {
      key += '/';
      key += seg;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// The request path as text, before it becomes a key.
std::string request_text(std::string_view path) {
  // Only one trailing slash is removed, so "/docs/" becomes "docs" and "/" becomes "index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string text = percent_decode(path);
  if (text.empty()) return "index.html";
  if (text.starts_with('/')) text.erase(0, 1);
  return text;
}

}  // namespace

std::string asset_key_of(std::string_view path) { return key_from_text(request_text(path)); }

std::string media_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : to_lower_ascii(key.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string text = request_text(request_path);
  // For "docs" this tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", so any
  // miss falls back to the index page when it exists.
  for (const std::string& cand : {key_from_text(text), key_from_text(text + ".html"),
                                  key_from_text(text + "/index.html"), std::string("/index.html")}) {
    if (auto bytes = table.get(cand)) return ResolvedAsset{cand, std::move(*bytes), media_type_for(cand)};
  }
  return std::nullopt;
}

}  // namespace tw
