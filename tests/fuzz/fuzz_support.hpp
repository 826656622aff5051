#pragma once
// Shared pieces of the fuzz targets: property checks that stop the run like a crash (so libFuzzer
// keeps the input), an independent UTF-8 validator, and scratch folders for targets that touch files.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);  \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace twfuzz {

namespace fs = std::filesystem;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), written apart from the
// program's own decoder so that it can judge it.
inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Reads the input front to back: small numbers first, then the rest as bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(as_text(data, size)) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint16_t u16() { return std::uint16_t(byte() << 8 | byte()); }
  // Up to the next `sep` (dropped), or everything that is left.
  std::string_view piece(char sep) {
    auto at = rest_.find(sep);
    auto out = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return out;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Removes a tree without following links and without one descriptor per level (trees from hostile
// archives can be thousands of levels deep).
inline void remove_tree(const fs::path& root) {
  ::nftw(
      root.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);  // what cannot go stays; the next folder is a new one
        return 0;
      },
      16,
      FTW_DEPTH | FTW_PHYS);
}

// A scratch folder for the whole run, under $TMPDIR, removed when the process ends normally.
inline const fs::path& scratch_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "tw-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    std::atexit([] { remove_tree(scratch_root()); });
    return fs::path(tmpl);
  }();
  return root;
}

}  // namespace twfuzz
