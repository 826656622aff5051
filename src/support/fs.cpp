#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "support/text.hpp"

namespace tw {

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                   unsigned new_mode) {
  mode_t mode = new_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmpXXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += std::size_t(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(os_error_text(errno ? errno : EIO));
  return ss.str();
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (lossy_utf8(s) != s) return std::nullopt;
  return s;
}

std::filesystem::path app_data_dir() {
  std::filesystem::path base;
  if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty()) base = *x;
  else base = std::filesystem::path(home_dir().value_or(".")) / ".local" / "share";
  return base / "TidewellTool";
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty() && std::next(di) == d.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

std::optional<std::string> home_dir() {
  if (auto h = env_var("HOME")) return h;
  return env_var("USERPROFILE");
}

std::optional<std::string> profile_dir() {
  if (auto h = env_var("USERPROFILE")) return h;
  return env_var("HOME");
}

}  // namespace tw
