#pragma once
// The streaming core of both downloads: GET into a temporary file beside the target while the
// SHA-256 is computed, so a failed transfer never leaves a half file under the target's name, and
// the file takes the target's name only when its digest matched the one expected.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/http.hpp"

namespace tw {

struct StreamFailure {
  enum Kind {
    no_response,  // bad address, connection, TLS, redirects, no byte before the head
    bad_status,   // a head outside 200-299 (no file was touched)
    make_dirs,
    create_file,
    write,
    body,       // the body broke off, stalled, or the total limit passed while streaming
    cancelled,  // the caller stopped it
  } kind;
  std::string cause;  // the client's or the system's description
  long http_status = 0;
};

struct StreamProgress {
  std::uint64_t bytes = 0;  // received so far
  std::uint64_t total = 0;  // the declared length; 0 without one
  double percent = 0;       // of total; 0 without one
  double speed_kbps = 0;    // over the last second; 0 while nothing arrives
};

struct StreamOptions {
  std::string url;
  // An attempt ends once no byte has arrived for this long (0: never).
  std::chrono::milliseconds stall_timeout{0};
  // The limit of the whole transfer, grown by one second for every 8 KiB of its declared size (or
  // of what has come, when that is more), so a line that keeps delivering is not cut (0: none).
  std::chrono::milliseconds total_timeout{0};
  // The SHA-256 the file must have to take the target's name (none: any file is kept).
  std::optional<std::string> expected_sha256;
  bool https_redirects_only = false;
  unsigned file_mode = 0666;  // mode the file is created with, less the umask
  // The clock for the limits, the progress cadence and the speed; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Asked while the transfer runs; true stops it.
  std::function<bool()> cancelled;
  // A 2xx head was accepted (declared length or nullopt); before any directory or file is made.
  std::function<void(std::optional<std::uint64_t>)> on_accepted;
  // The temporary file exists; streaming starts now.
  std::function<void()> on_file_ready;
  // With the first piece of the body, then at most every 100 ms while pieces come, and every
  // 100 ms or so while nothing comes (speed 0 then).
  std::function<void(const StreamProgress&)> on_progress;
};

// Why a finished transfer did not take the target's name.
struct PublishFailure {
  enum Kind { digest_mismatch, rename } kind;
  std::string cause;  // the OS error text for rename
};

// A completed transfer waiting in its temporary file: publish() renames it over the target when
// its digest is the expected one; otherwise, or when this object ends, it is removed.
class StagedDownload {
 public:
  StagedDownload(int fd, std::filesystem::path temp, std::filesystem::path target, std::uint64_t bytes,
                 std::string sha256, std::optional<std::string> expected_sha256)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), bytes_(bytes), sha256_(std::move(sha256)),
        expected_(std::move(expected_sha256)) {}
  StagedDownload(StagedDownload&& o) noexcept;
  StagedDownload& operator=(StagedDownload&&) = delete;
  StagedDownload(const StagedDownload&) = delete;
  ~StagedDownload();

  std::uint64_t bytes() const { return bytes_; }
  const std::string& sha256() const { return sha256_; }  // 64 lower-case hex digits
  // Whether the file has the expected digest (true when none was expected).
  bool digest_matches() const;
  std::expected<void, PublishFailure> publish();
  void discard();

 private:
  int fd_ = -1;  // held open (and locked) until the end, marking the temporary as live
  std::filesystem::path temp_, target_;
  std::uint64_t bytes_ = 0;
  std::string sha256_;
  std::optional<std::string> expected_;
  bool done_ = false;
};

// The expected digest as compared: lower-cased, nothing trimmed.
bool digest_matches(std::string_view actual_lower_hex, std::string_view expected);

std::expected<StagedDownload, StreamFailure> stream_to_file(const StreamOptions& opts,
                                                            const std::filesystem::path& target);

// Removes the partial downloads of this process (it is closing: transfers still running fail) and
// those an earlier run left in `dirs` (nobody holds them open any more).
void remove_partial_downloads(const std::vector<std::filesystem::path>& dirs);

}  // namespace tw
