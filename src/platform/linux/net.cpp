#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/text.hpp"

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// The kernel prints addresses as 32-bit words in host byte order; turn them back into bytes.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view hex) {
  // Eight hex digits are one IPv4 address and thirty-two are an IPv6 address as four words; any
  // other length is rejected. On a little-endian host, "0100007F" parses to 0x0100007F, whose
  // memory bytes read 7F 00 00 01, that is 127.0.0.1.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t w = 0; w < hex.size(); w += 8) {
    std::uint32_t word = 0;
    auto piece = hex.substr(w, 8);
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), word, 16);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &word, 4);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

// For IPv6: the embedded IPv4 address when the address is IPv4-mapped (::ffff:a.b.c.d).
std::optional<std::array<std::uint8_t, 4>> mapped_v4(const std::vector<std::uint8_t>& b) {
  if (b.size() != 16) return std::nullopt;
  // The first ten bytes must be zero and the next two 0xFF; the last four are the IPv4 address.
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return std::nullopt;
  if (b[10] != 0xFF || b[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

}  // namespace

bool TcpListener::any_address() const {
  auto b = address_bytes(local_address);
  if (!b) return false;
  if (std::all_of(b->begin(), b->end(), [](std::uint8_t x) { return x == 0; })) return true;
  auto v4 = mapped_v4(*b);
  return v4 && (*v4)[0] == 0 && (*v4)[1] == 0 && (*v4)[2] == 0 && (*v4)[3] == 0;
}

bool TcpListener::ipv4_loopback() const {
  auto b = address_bytes(local_address);
  if (!b) return false;
  if (b->size() == 4) return (*b)[0] == 127;
  auto v4 = mapped_v4(*b);
  return v4 && (*v4)[0] == 127;
}

std::vector<TcpListener> parse_proc_net_tcp(std::string_view text, bool ipv6) {
  std::vector<TcpListener> rows;
  bool header = true;
  for (std::string_view line : split_lines(text)) {
    if (header) {  // the first line names the columns
      header = false;
      continue;
    }
    // Columns are split on whitespace: f[1] is the local ADDR:PORT in hex, f[3] the state and f[9]
    // the socket inode. Rows with fewer than ten columns are skipped.
    std::istringstream in{std::string(line)};
    std::vector<std::string> f;
    for (std::string tok; in >> tok;) f.push_back(tok);
    if (f.size() < 10) continue;
    if (f[3] != "0A") continue;  // LISTEN
    auto colon = f[1].rfind(':');
    if (colon == std::string::npos) continue;
    TcpListener l;
    l.ipv6 = ipv6;
    l.local_address = f[1].substr(0, colon);
    if (!address_bytes(l.local_address)) continue;
    // An address must match the table it came from, so an 8-digit address in tcp6 or a 32-digit
    // one in tcp is dropped.
    if ((l.local_address.size() == 32) != ipv6) continue;
    std::string_view port_hex = std::string_view(f[1]).substr(colon + 1);
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16);
    if (ec != std::errc() || p != port_hex.data() + port_hex.size() || port > 0xFFFF) continue;
    l.port = std::uint16_t(port);
    std::uint64_t inode = 0;
    auto [q, ec2] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode, 10);
    if (ec2 != std::errc() || q != f[9].data() + f[9].size()) continue;
    l.inode = inode;
    rows.push_back(std::move(l));
  }
  return rows;
}

namespace {
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

std::vector<TcpListener> list_tcp_listeners() {
  auto rows = parse_proc_net_tcp(slurp("/proc/net/tcp"), false);
  auto rows6 = parse_proc_net_tcp(slurp("/proc/net/tcp6"), true);
  rows.insert(rows.end(), rows6.begin(), rows6.end());
  return rows;
}

namespace {

std::optional<int> pid_of_name(const std::string& name) {
  int pid = 0;
  auto [p, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (perr != std::errc() || p != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Calls `take` with the inode of each socket the process holds open until it answers true.
template <class Take>
void for_each_socket_inode(const fs::path& proc_dir, Take take) {
  std::error_code fec;
  // A fd directory that cannot be listed, as for another user's process, ends the walk quietly, so
  // that process adds no inodes.
  for (fs::directory_iterator fd(proc_dir / "fd", fec), fend; !fec && fd != fend; fd.increment(fec)) {
    char buf[64];
    // readlink does not terminate the text, so its length n is used. A target such as
    // "socket:[12345]" yields inode 12345.
    ssize_t n = ::readlink(fd->path().c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string_view link(buf, std::size_t(n));
    if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
    auto digits = link.substr(8, link.size() - 9);
    std::uint64_t inode = 0;
    auto [q, qerr] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (qerr == std::errc() && take(inode)) return;
  }
}

bool reachable_from_loopback(const TcpListener& l) { return l.ipv4_loopback() || l.any_address(); }

}  // namespace

std::vector<int> pids_holding_sockets(const std::vector<std::uint64_t>& inodes) {
  std::set<std::uint64_t> wanted(inodes.begin(), inodes.end());
  wanted.erase(0);
  std::vector<int> pids;
  if (wanted.empty()) return {};
  for (int pid : process_ids())  // ascending, so the answer is too
    for_each_socket_inode(fs::path("/proc") / std::to_string(pid), [&](std::uint64_t inode) {
      // Returning true stops the walk at the first match, so each pid appears at most once.
      if (!wanted.count(inode)) return false;
      pids.push_back(pid);
      return true;
    });
  return pids;
}

std::vector<int> listening_pids(std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  for (const auto& l : list_tcp_listeners()) {
    if (l.port != port) continue;
    // A listener bound only to ::1 is left out, as is one bound to any address other than loopback
    // or the any-address.
    if (reachable_from_loopback(l)) inodes.push_back(l.inode);
  }
  return pids_holding_sockets(inodes);
}

std::vector<std::uint16_t> listening_ports_of(int pid) {
  if (pid <= 0) return {};
  std::set<std::uint64_t> held;
  for_each_socket_inode(fs::path("/proc") / std::to_string(pid), [&](std::uint64_t inode) {
    held.insert(inode);
    return false;
  });
  std::set<std::uint16_t> ports;
  for (const auto& l : list_tcp_listeners())
    if (l.inode != 0 && held.count(l.inode) && reachable_from_loopback(l)) ports.insert(l.port);
  return {ports.begin(), ports.end()};
}

std::vector<int> process_ids() {
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
    if (auto pid = pid_of_name(it->path().filename().string())) pids.push_back(*pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<unsigned> process_owner(int pid) {
  if (pid <= 0) return std::nullopt;
  struct stat st {};
  // The owner of the /proc/<pid> directory is the process's user id. A process that has exited
  // fails the stat.
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return unsigned(st.st_uid);
}

std::optional<std::string> process_environment_variable(int pid, std::string_view name) {
  if (pid <= 0 || name.empty()) return std::nullopt;
  const std::string text = slurp(("/proc/" + std::to_string(pid) + "/environ").c_str());
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    std::string_view entry(text.data() + start, end - start);
    // Entries are NAME=value pairs separated by NUL bytes. The first entry whose text before '='
    // equals name wins, and "NAME=" yields an empty string.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> process_executable(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  std::string s = target.string();
  // A replaced or removed binary reads as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return fs::path(s);
}

std::optional<std::vector<std::string>> process_command_line(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string text = slurp(("/proc/" + std::to_string(pid) + "/cmdline").c_str());
  // An empty or unreadable file answers nullopt. The trailing NUL is removed so that "a\0b\0"
  // splits into {"a", "b"}.
  if (text.empty()) return std::nullopt;
  if (text.back() == '\0') text.pop_back();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::string process_display_name(int pid) {
  // The executable's file name is preferred. When it cannot be read, the comm name is used
  // instead, trimmed of its trailing newline.
  if (auto exe = process_executable(pid); exe && !exe->filename().empty()) return lossy_utf8(exe->filename().string());
  if (pid <= 0) return {};
  return std::string(trim(lossy_utf8(slurp(("/proc/" + std::to_string(pid) + "/comm").c_str()))));
}

bool is_node_executable(const fs::path& exe) {
  const std::string name = exe.filename().string();
  return name == "node" || name == "nodejs" || name == "node.exe";
}

bool terminate_process(int pid) {
  if (pid <= 0) return false;
  // SIGKILL cannot be caught, so the process gets no chance to clean up. True only means the
  // signal was sent.
  return ::kill(pid_t(pid), SIGKILL) == 0;
}

bool tcp_port_open(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = false;
  // The socket is non-blocking, so connect normally answers EINPROGRESS and the result is awaited
  // with poll. Any other immediate error counts as closed.
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is recomputed on each pass, so a poll cut short by a signal resumes
      // with what is left. A zero time-out polls once without waiting.
      if (left.count() < 0) break;
      int n = ::poll(&p, 1, int(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // POLLOUT can also report a refused connection, so only an SO_ERROR of 0 confirms that the
        // connection succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) open = true;
      }
      break;
    }
  }
  ::close(fd);
  return open;
}

}  // namespace tw::platform
