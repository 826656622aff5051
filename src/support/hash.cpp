/*
 * Wraps OpenSSL's EVP digest and HMAC calls so that each returns lower-case hex. Sha256 keeps one
 * EVP context behind a pimpl, so a digest can be fed piece by piece. sha256_file streams a file
 * through it, refuses folders up front, and reports open and read failures apart. The one-shot
 * digests share digest_hex, and every hex text comes from hex_with.
 */
#include "support/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/text.hpp"

namespace tw {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;
void Sha256::update(const void* data, std::size_t len) { EVP_DigestUpdate(impl_->ctx, data, len); }
std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return hex_lower(md, len);
}

static std::string digest_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return hex_lower(out, len);
}

std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }
std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

// Each byte gives two digits, high nibble first: 0x3f with the lower-case digits becomes "3f". The
// output is presized to 2n and written by index.
static std::string hex_with(const unsigned char* d, std::size_t n, const char* digits) {
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}
std::string hex_lower(const unsigned char* d, std::size_t n) { return hex_with(d, n, "0123456789abcdef"); }
std::string hex_upper(const unsigned char* d, std::size_t n) { return hex_with(d, n, "0123456789ABCDEF"); }

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC takes the key length as an int, so the size is narrowed here.
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       mac, &len);
  return hex_lower(mac, len);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Different lengths return at once, so timing can reveal only the length, not where the contents
  // differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, FileDigestError> sha256_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(FileDigestError{FileDigestError::open, os_error_text(errno)});
  // Opening a directory succeeds on Linux and only the read fails; it is not a file to open.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return std::unexpected(FileDigestError{FileDigestError::open, os_error_text(EISDIR)});
  }
  Sha256 h;
  std::vector<char> buf(64 * 1024);
  while (true) {
    std::size_t got = std::fread(buf.data(), 1, buf.size(), f);
    if (got) h.update(buf.data(), got);
    // A short read ends the loop, and ferror tells end of file from an error. A full buffer always
    // reads again, so a file of exactly 64 KiB takes one extra, empty read.
    if (got < buf.size()) {
      if (std::ferror(f)) {
        int err = errno;
        std::fclose(f);
        return std::unexpected(FileDigestError{FileDigestError::read, os_error_text(err)});
      }
      break;
    }
  }
  std::fclose(f);
  return h.hex_digest();
}

}  // namespace tw
