#pragma once
// Loopback TCP facilities: who listens on a port, whether a port accepts connections, and ending
// a process. Linux reads /proc/net/tcp{,6} and /proc/*/fd; the parsers are pure so they can be
// tested from fixture text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// One listening TCP socket.
struct TcpListener {
  std::string local_address;  // as the kernel table writes it, hex ("0100007F", or 32 digits for IPv6)
  std::uint16_t port = 0;
  std::uint64_t inode = 0;    // socket inode, 0 when the kernel gives none
  bool ipv6 = false;
  // True for 0.0.0.0 / :: (and the IPv4-mapped forms): the socket also answers 127.0.0.1.
  bool any_address() const;
  // True for 127.0.0.0/8 or its IPv4-mapped IPv6 form.
  bool ipv4_loopback() const;
};

// Parses the text of /proc/net/tcp or /proc/net/tcp6 and keeps the LISTEN rows (state 0A) in
// table order. Malformed rows are skipped.
std::vector<TcpListener> parse_proc_net_tcp(std::string_view table_text, bool ipv6);

// Listeners of this machine (IPv4 table, then IPv6 table); unreadable tables give nothing.
std::vector<TcpListener> list_tcp_listeners();

// Process ids that hold one of these socket inodes open (scans /proc/*/fd), ascending, no repeats.
// Processes whose descriptors cannot be read (other users, without privilege) are not seen.
std::vector<int> pids_holding_sockets(const std::vector<std::uint64_t>& inodes);

// Process ids listening on `port` that a connection to 127.0.0.1:port can reach: IPv4 rows on
// 127.x or 0.0.0.0, and IPv6 rows on :: or an IPv4-mapped loopback/any address.
std::vector<int> listening_pids(std::uint16_t port);

// The ports `pid` listens on that a connection to 127.0.0.1 reaches (as listening_pids counts
// them), ascending, no repeats; empty when its descriptors cannot be read.
std::vector<std::uint16_t> listening_ports_of(int pid);

// The ids of the processes in /proc, ascending.
std::vector<int> process_ids();
// The user that owns the process (the owner of /proc/PID), none when it is gone.
std::optional<unsigned> process_owner(int pid);
// One variable of the environment the process started with (/proc/PID/environ); none when it is
// not set there, or the process is gone or not readable.
std::optional<std::string> process_environment_variable(int pid, std::string_view name);

// The process's executable (/proc/PID/exe), none when it is gone or not readable.
std::optional<std::filesystem::path> process_executable(int pid);

// The process's arguments (/proc/PID/cmdline, split at NUL), argv[0] first; none when it is gone,
// not readable or a kernel thread.
std::optional<std::vector<std::string>> process_command_line(int pid);
// A name to show for the process: its executable's file name, else its command name
// (/proc/PID/comm); empty when neither can be read.
std::string process_display_name(int pid);

// True when an executable is a Node.js runtime ("node", "nodejs" or "node.exe").
bool is_node_executable(const std::filesystem::path& exe);

// Ends the process with SIGKILL (the nearest thing to a hard terminate). False when it could not
// be signalled (gone, or not ours to end).
bool terminate_process(int pid);

// True when a TCP connection to 127.0.0.1:port opens within `timeout`; the connection is closed
// at once without sending anything.
bool tcp_port_open(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tw::platform
