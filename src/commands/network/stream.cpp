#include "commands/network/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

#include "support/fs.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// The temporary files of transfers running in this process.
std::mutex live_mutex;
std::set<std::string>& live_partials() {
  static std::set<std::string> paths;
  return paths;
}
void note_live(const std::string& path) {
  std::lock_guard lock(live_mutex);
  live_partials().insert(path);
}
void forget_live(const std::string& path) {
  std::lock_guard lock(live_mutex);
  live_partials().erase(path);
}

}  // namespace

void remove_partial_downloads(const std::vector<fs::path>& dirs) {
  {
    std::lock_guard lock(live_mutex);
    for (const auto& p : live_partials()) ::unlink(p.c_str());
    live_partials().clear();
  }
  for (const auto& dir : dirs) remove_stale_temp_files(dir, TempKind::download);
}

bool digest_matches(std::string_view actual_lower_hex, std::string_view expected) {
  return to_lower_ascii(expected) == actual_lower_hex;
}

StagedDownload::StagedDownload(StagedDownload&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)), bytes_(o.bytes_),
      sha256_(std::move(o.sha256_)), expected_(std::move(o.expected_)), done_(o.done_) {
  o.done_ = true;
  o.fd_ = -1;
}

StagedDownload::~StagedDownload() { discard(); }

void StagedDownload::discard() {
  if (done_) return;
  done_ = true;
  ::unlink(temp_.c_str());
  forget_live(temp_.string());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StagedDownload::digest_matches() const { return !expected_ || tw::digest_matches(sha256_, *expected_); }

std::expected<void, PublishFailure> StagedDownload::publish() {
  if (done_) return std::unexpected(PublishFailure{PublishFailure::rename, "download already finished"});
  // A file that failed its digest never takes the final name: nothing later may mistake it for
  // the package.
  if (!digest_matches()) {
    discard();
    return std::unexpected(PublishFailure{PublishFailure::digest_mismatch, ""});
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return std::unexpected(PublishFailure{PublishFailure::rename, os_error_text(err)});
  }
  done_ = true;
  forget_live(temp_.string());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
constexpr std::chrono::milliseconds SPEED_WINDOW{1000};
// A transfer's total limit grows by one second for every this many bytes of its size.
constexpr std::uint64_t TOTAL_LIMIT_BYTES_PER_SECOND = 8 * 1024;

// The rate over the last second, from the byte counts noted as pieces arrive: a line that has gone
// quiet reads 0, not the average of its better past.
class SpeedMeter {
 public:
  void start(Clock::time_point at) { samples_ = {{at, 0}}; }
  void note(Clock::time_point at, std::uint64_t bytes) {
    samples_.push_back({at, bytes});
    // Keep one sample at or before the window's start as the baseline.
    while (samples_.size() > 2 && samples_[1].at <= at - SPEED_WINDOW) samples_.pop_front();
  }
  double kbps(Clock::time_point now, std::uint64_t bytes) {
    note(now, bytes);
    const auto& base = samples_.front();
    double secs = std::chrono::duration<double>(now - base.at).count();
    if (secs <= 0 || bytes <= base.bytes) return 0.0;
    return double(bytes - base.bytes) / 1024.0 / secs;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace

std::expected<StagedDownload, StreamFailure> stream_to_file(const StreamOptions& opts, const fs::path& target) {
  int fd = -1;
  fs::path temp;
  std::uint64_t bytes = 0;
  Sha256 digest;
  std::optional<StreamFailure> own_failure;  // why a callback stopped the transfer
  auto now = [&] { return opts.now ? opts.now() : Clock::now(); };
  const Clock::time_point started = now();

  std::uint64_t total = 0;
  SpeedMeter meter;
  Clock::time_point last_progress{};
  std::uint64_t reported_bytes = 0;
  bool body_started = false;
  auto report = [&](Clock::time_point at) {
    if (!opts.on_progress) return;
    StreamProgress p;
    p.bytes = bytes;
    p.total = total;
    p.speed_kbps = meter.kbps(at, bytes);
    if (total > 0) p.percent = double(bytes) / double(total) * 100.0;
    opts.on_progress(p);
    last_progress = at;
    reported_bytes = bytes;
  };
  auto over_total_limit = [&](Clock::time_point at) {
    if (opts.total_timeout.count() <= 0) return false;
    // Without a declared length, what has come so far stands in: a line that keeps up never ends.
    auto limit = opts.total_timeout + std::chrono::seconds(std::max(total, bytes) / TOTAL_LIMIT_BYTES_PER_SECOND);
    if (at - started < limit) return false;
    own_failure = StreamFailure{StreamFailure::body,
                                "下载超过总时限 (" + std::to_string(
                                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " 秒)，已停止"};
    return true;
  };

  auto drop_temp = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) {
      ::unlink(temp.c_str());
      forget_live(temp.string());
    }
  };

  HttpRequest req;
  req.method = "GET";
  req.url = opts.url;
  req.user_agent = BROWSER_USER_AGENT;
  req.headers = {{"Accept", "*/*"}};
  // No fixed limit for the exchange: the stall limit ends a silent line, and the total limit below
  // grows with the size. Connecting without an answer is a stall too.
  req.stall_timeout = opts.stall_timeout;
  req.connect_timeout = opts.stall_timeout;
  req.now = opts.now;
  req.max_redirects = 10;
  req.https_redirects_only = opts.https_redirects_only;
  // Larger pieces mean fewer writes and digest calls on fast lines; memory stays one piece.
  req.receive_buffer = 512 * 1024;
  req.on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      own_failure = StreamFailure{StreamFailure::bad_status, "", head.status};
      return false;
    }
    total = head.content_length.value_or(0);
    if (opts.on_accepted) opts.on_accepted(head.content_length);
    std::error_code ec;
    fs::path parent = target.parent_path();
    if (!parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) {
        own_failure = StreamFailure{StreamFailure::make_dirs, os_error_text(ec.value())};
        return false;
      }
    }
    // The temporary name sits beside the target so the final rename stays on one file system.
    auto file = create_temp_file(parent.empty() ? fs::path(".") : parent, opts.file_mode);
    if (!file) {
      own_failure = StreamFailure{StreamFailure::create_file, os_error_text(file.error())};
      return false;
    }
    fd = file->fd;
    temp = file->path;
    note_live(temp.string());
    meter.start(now());
    if (opts.on_file_ready) opts.on_file_ready();
    return true;
  };
  req.on_body = [&](const char* data, std::size_t len) {
    if (auto written = write_all(fd, std::string_view(data, len)); !written) {
      own_failure = StreamFailure{StreamFailure::write, os_error_text(written.error())};
      return false;
    }
    digest.update(data, len);
    bytes += len;
    auto at = now();
    meter.note(at, bytes);
    // The first piece is always reported, so the page never shows nothing for bytes that came.
    if (!body_started || at - last_progress >= PROGRESS_INTERVAL) report(at);
    body_started = true;
    return true;
  };
  req.on_tick = [&] {
    if (opts.cancelled && opts.cancelled()) {
      own_failure = StreamFailure{StreamFailure::cancelled, "下载已取消"};
      return false;
    }
    auto at = now();
    if (over_total_limit(at)) return false;
    // While nothing arrives the page still hears, with the speed at 0, that the wait goes on.
    if (fd >= 0 && at - last_progress >= PROGRESS_INTERVAL) report(at);
    return true;
  };

  auto resp = http_request(req);
  if (!resp) {
    drop_temp();
    if (own_failure) return std::unexpected(*own_failure);
    const auto& e = resp.error();
    if (e.kind == HttpError::body) return std::unexpected(StreamFailure{StreamFailure::body, e.message});
    return std::unexpected(StreamFailure{StreamFailure::no_response, e.message});
  }
  if (fd < 0) {
    // The head callback always runs for a completed exchange; this guards a client that skipped it.
    drop_temp();
    return std::unexpected(StreamFailure{StreamFailure::no_response, "no response head"});
  }
  // A failed close can lose buffered data (a network file system flushes there): never report
  // such a file as saved. A copy is closed, so the file stays open and locked until it is published.
  int copy = ::dup(fd);
  int err = copy < 0 || ::close(copy) != 0 ? errno : 0;
  if (err != 0) {
    drop_temp();
    return std::unexpected(StreamFailure{StreamFailure::write, os_error_text(err)});
  }
  // The final count, unless the last report had it: the page ends at what really arrived.
  if (bytes != reported_bytes) report(now());
  return StagedDownload(fd, temp, target, bytes, digest.hex_digest(), opts.expected_sha256);
}

}  // namespace tw
