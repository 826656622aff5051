#pragma once
// The streaming core of both downloads: GET into a temporary file beside the target while the
// SHA-256 is computed, so a failed transfer never leaves a half file under the target's name.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/http.hpp"

namespace tw {

struct StreamFailure {
  enum Kind {
    no_response,  // bad address, connection, TLS, redirects, time-out before the head
    bad_status,   // a head outside 200-299 (no file was touched)
    make_dirs,
    create_file,
    write,
    body,  // the body broke off or the time limit passed while streaming
  } kind;
  std::string cause;  // the client's or the system's description
  long http_status = 0;
};

struct StreamOptions {
  std::string url;
  std::chrono::milliseconds total_timeout{0};
  bool https_redirects_only = false;
  unsigned file_mode = 0666;  // mode the file is created with, less the umask
  // A 2xx head was accepted (declared length or nullopt); before any directory or file is made.
  std::function<void(std::optional<std::uint64_t>)> on_accepted;
  // The temporary file exists; streaming starts now.
  std::function<void()> on_file_ready;
  // After each chunk was written and hashed, with the running byte count.
  std::function<void(std::uint64_t)> on_chunk;
};

// A completed transfer waiting in its temporary file: commit() renames it over the target;
// otherwise it is removed when this object ends.
class StagedDownload {
 public:
  StagedDownload(std::filesystem::path temp, std::filesystem::path target, std::uint64_t bytes, std::string sha256)
      : temp_(std::move(temp)), target_(std::move(target)), bytes_(bytes), sha256_(std::move(sha256)) {}
  StagedDownload(StagedDownload&& o) noexcept;
  StagedDownload& operator=(StagedDownload&&) = delete;
  StagedDownload(const StagedDownload&) = delete;
  ~StagedDownload();

  std::uint64_t bytes() const { return bytes_; }
  const std::string& sha256() const { return sha256_; }  // 64 lower-case hex digits
  // The OS error text when the rename fails (the temporary file is removed then).
  std::expected<void, std::string> commit();
  void discard();

 private:
  std::filesystem::path temp_, target_;
  std::uint64_t bytes_ = 0;
  std::string sha256_;
  bool done_ = false;
};

std::expected<StagedDownload, StreamFailure> stream_to_file(const StreamOptions& opts,
                                                            const std::filesystem::path& target);

}  // namespace tw
