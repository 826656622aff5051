#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

// Incremental SHA-256, so a digest can be computed while bytes stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t len);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::string hex_digest();  // 64 lower-case hex digits; ends the stream

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
std::string hex_lower(const unsigned char* data, std::size_t len);
std::string hex_upper(const unsigned char* data, std::size_t len);
// HMAC-SHA-256 of `data` under `key`, 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Compares without leaking where two texts first differ.
bool equal_constant_time(std::string_view a, std::string_view b);

struct FileDigestError {
  enum Kind { open, read } kind;
  std::string cause;
};
// Reads the file in 64 KiB pieces.
std::expected<std::string, FileDigestError> sha256_file(const std::filesystem::path& path);

}  // namespace tw
