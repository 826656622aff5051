#include "commands/network/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/fs.hpp"
#include "support/hash.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;

StagedDownload::StagedDownload(StagedDownload&& o) noexcept
    : temp_(std::move(o.temp_)), target_(std::move(o.target_)), bytes_(o.bytes_), sha256_(std::move(o.sha256_)),
      done_(o.done_) {
  o.done_ = true;
}

StagedDownload::~StagedDownload() { discard(); }

void StagedDownload::discard() {
  if (done_) return;
  done_ = true;
  ::unlink(temp_.c_str());
}

std::expected<void, std::string> StagedDownload::commit() {
  if (done_) return std::unexpected(std::string("download already finished"));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    discard();
    return std::unexpected(os_error_text(err));
  }
  done_ = true;
  return {};
}

namespace {

bool write_all(int fd, const char* data, std::size_t len, int& err) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    len -= std::size_t(n);
  }
  return true;
}

}  // namespace

std::expected<StagedDownload, StreamFailure> stream_to_file(const StreamOptions& opts, const fs::path& target) {
  int fd = -1;
  fs::path temp;
  std::uint64_t bytes = 0;
  Sha256 digest;
  std::optional<StreamFailure> own_failure;  // why a callback stopped the transfer

  auto drop_temp = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
  };

  HttpRequest req;
  req.method = "GET";
  req.url = opts.url;
  req.user_agent = BROWSER_USER_AGENT;
  req.headers = {{"Accept", "*/*"}};
  // One limit for the whole exchange: the connection gets the same, not libcurl's own default.
  req.total_timeout = opts.total_timeout;
  req.connect_timeout = opts.total_timeout;
  req.max_redirects = 10;
  req.https_redirects_only = opts.https_redirects_only;
  // Larger pieces mean fewer writes and digest calls on fast lines; memory stays one piece.
  req.receive_buffer = 512 * 1024;
  req.on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      own_failure = StreamFailure{StreamFailure::bad_status, "", head.status};
      return false;
    }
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
    if (opts.on_file_ready) opts.on_file_ready();
    return true;
  };
  req.on_body = [&](const char* data, std::size_t len) {
    int err = 0;
    if (!write_all(fd, data, len, err)) {
      own_failure = StreamFailure{StreamFailure::write, os_error_text(err)};
      return false;
    }
    digest.update(data, len);
    bytes += len;
    if (opts.on_chunk) opts.on_chunk(bytes);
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
  // A failed close can lose buffered data: never report such a file as saved.
  int err = ::close(fd) != 0 ? errno : 0;
  fd = -1;
  if (err != 0) {
    drop_temp();
    return std::unexpected(StreamFailure{StreamFailure::write, os_error_text(err)});
  }
  fd = -1;
  return StagedDownload(temp, target, bytes, digest.hex_digest());
}

}  // namespace tw
