// Gateway control: start, stop, restart, the status probe and the dashboard opener.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "commands/agent/gateway.hpp"
#include "commands/agent/config.hpp"
#include "commands/agent/runner.hpp"
#include "commands/agent/runtime.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "support/fs.hpp"
#include "support/waits.hpp"

namespace tw {

using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 2s;
constexpr auto kFirstProbeWait = 2s;
constexpr auto kLaterProbeWait = 3s;
constexpr int kReadinessProbes = 5;
constexpr auto kAfterKillWait = 1s;
constexpr auto kRestartPause = 1s;

std::string program_or_default(const std::optional<std::string>& bin) { return bin.value_or(kDefaultCliProgram); }

// The port the gateway of this configuration listens on: the configured one, the default when none
// is configured; none when the file cannot say.
std::optional<std::uint16_t> expected_port(const GatewayPortSetting& setting) {
  if (setting.damaged) return std::nullopt;
  return setting.port.value_or(default_gateway_port());
}

// The same directory: one file system object, or the same text where one cannot be looked at.
bool same_directory(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// A gateway of this user whose home directory, and so whose configuration, is ours. A gateway of
// another home (another test, a second setup) is left to that home.
bool is_own_gateway(int pid, unsigned uid, const std::string& home) {
  if (platform::process_owner(pid) != uid || !is_tidewell_gateway_process(pid)) return false;
  auto its_home = platform::process_environment_variable(pid, "HOME");
  if (!its_home || its_home->empty()) its_home = platform::process_environment_variable(pid, "USERPROFILE");
  return its_home && !its_home->empty() && same_directory(*its_home, home);
}

struct Listening {
  int pid = 0;
  std::uint16_t port = 0;
};
// Where our gateways listen: on `preferred` when one of them does, else the first port found.
std::optional<Listening> where_listening(const std::vector<int>& pids, std::optional<std::uint16_t> preferred) {
  std::optional<Listening> first;
  for (int pid : pids) {
    for (std::uint16_t port : platform::listening_ports_of(pid)) {
      if (preferred && port == *preferred) return Listening{pid, port};
      if (!first) first = Listening{pid, port};
    }
  }
  return first;
}

}  // namespace

bool is_tidewell_gateway_command(const std::filesystem::path& exe, const std::vector<std::string>& argv) {
  if (!platform::is_node_executable(exe) || argv.empty()) return false;
  // Node's own options come first, then the script and its arguments.
  std::size_t i = 1;
  while (i < argv.size() && argv[i].starts_with("-")) ++i;
  if (i + 1 >= argv.size()) return false;
  const std::string script = std::filesystem::path(argv[i]).filename().string();
  if (script != "tidewell.mjs" && script != kDefaultCliProgram) return false;
  // "gateway stop" is a short run that asks the gateway to end, not the gateway itself.
  return argv[i + 1] == "gateway" && !(i + 2 < argv.size() && argv[i + 2] == "stop");
}

bool is_tidewell_gateway_process(int pid) {
  auto exe = platform::process_executable(pid);
  auto argv = platform::process_command_line(pid);
  return exe && argv && is_tidewell_gateway_command(*exe, *argv);
}

GatewayPortHolders gateway_port_holders(std::uint16_t port) {
  GatewayPortHolders holders;
  const int self = int(::getpid());
  for (int pid : platform::listening_pids(port)) {
    if (pid == self) continue;
    if (is_tidewell_gateway_process(pid)) holders.gateways.push_back(pid);
    else if (!holders.other) holders.other = pid;
  }
  return holders;
}

std::vector<int> running_gateway_pids(std::optional<std::uint16_t> port) {
  std::set<int> pids;
  if (port)
    for (int pid : gateway_port_holders(*port).gateways) pids.insert(pid);
  const int self = int(::getpid());
  const unsigned uid = unsigned(::geteuid());
  if (auto home = home_dir(); home && !home->empty())
    for (int pid : platform::process_ids())
      if (pid != self && is_own_gateway(pid, uid, *home)) pids.insert(pid);
  return {pids.begin(), pids.end()};
}

std::string port_held_text(std::uint16_t port, std::optional<int> pid) {
  std::string name = pid ? platform::process_display_name(*pid) : std::string();
  if (!pid) return fmt::format("端口 {} 已被其他程序占用", port);
  return fmt::format("端口 {} 已被其他程序占用 ({}, PID {})", port, name.empty() ? std::string("未知程序") : name, *pid);
}

std::optional<std::string> gateway_port_held_by_other(std::uint16_t port) {
  if (!platform::tcp_port_open(port, kConnectTimeout)) return std::nullopt;
  auto holders = gateway_port_holders(port);
  if (!holders.gateways.empty()) return std::nullopt;
  // Open, yet no listener of ours: another program (one of another user's cannot even be named).
  return port_held_text(port, holders.other);
}

bool is_gateway_port_open() {
  const std::uint16_t port = read_gateway_port();
  // Only our gateway counts: a port that another program holds is not a running gateway.
  return platform::tcp_port_open(port, kConnectTimeout) && !gateway_port_holders(port).gateways.empty();
}

bool kill_port_listener(std::uint16_t port, EventSink* report) {
  auto holders = gateway_port_holders(port);
  if (holders.other && report) emit_log_line(*report, port_held_text(port, holders.other) + "，未终止该进程");
  for (int pid : holders.gateways)
    if (platform::terminate_process(pid)) return true;
  return false;
}

namespace {

// Probes until a gateway of ours listens on the configured port.
std::expected<bool, std::string> wait_until_ready(EventSink& sink) {
  for (int probe = 1; probe <= kReadinessProbes; ++probe) {
    sleep_scaled(probe == 1 ? std::chrono::milliseconds(kFirstProbeWait) : std::chrono::milliseconds(kLaterProbeWait));
    if (is_gateway_port_open()) {
      emit_log_line(sink, "Gateway 启动成功，服务运行中 ✅");
      return true;
    }
    if (probe < kReadinessProbes)
      emit_deploy_log(sink, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", probe));
  }
  std::string message = "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor";
  emit_log_line(sink, message);
  return std::unexpected(message);
}

// A start while a gateway of ours runs starts no second one beside it.
std::expected<bool, std::string> start_beside_running(EventSink& sink, const std::vector<int>& pids,
                                                      std::optional<std::uint16_t> port) {
  emit_deploy_log(sink, fmt::format("Gateway 已在运行 (PID: {})，不再启动新的进程", pids.front()));
  auto listening = where_listening(pids, port);
  // Without a readable configuration the running gateway is all there is to go by.
  if (!port || (listening && listening->port == *port)) {
    emit_log_line(sink, "Gateway 已在运行，服务运行中 ✅");
    return true;
  }
  if (listening) {
    std::string message = fmt::format("Gateway 已在端口 {} 运行 (PID {})，与配置的端口 {} 不一致，请先停止服务再启动",
                                      listening->port, listening->pid, *port);
    emit_log_line(sink, message);
    return std::unexpected(message);
  }
  // Not listening yet: it is still starting.
  return wait_until_ready(sink);
}

}  // namespace

std::expected<bool, std::string> start_gateway_service(EventSink& sink, std::string_view program) {
  emit_log_line(sink, "正在启动 Tidewell Gateway...");
  const GatewayPortSetting setting = read_gateway_port_setting();
  const auto port = expected_port(setting);
  if (auto running = running_gateway_pids(port); !running.empty()) return start_beside_running(sink, running, port);
  if (setting.damaged) {
    // A gateway started now would read the same file: the user repairs it first.
    std::string message = "无法启动 Gateway: " + *setting.damaged;
    emit_log_line(sink, message);
    return std::unexpected(message);
  }
  if (auto held = gateway_port_held_by_other(*port)) {
    emit_log_line(sink, *held);
    return std::unexpected(*held);
  }
  emit_deploy_log(sink, "正在直接启动 Gateway 进程...");
  const std::vector<std::string> args = {"gateway", "--allow-unconfigured"};

  if (auto dep = locate_private_deployment()) {
    auto pid = spawn_hidden_node(dep->node, dep->entry, args);
    if (!pid) {
      std::string message = "直接启动 Gateway 失败: " + pid.error();
      emit_deploy_log(sink, message);
      return std::unexpected(message);
    }
    emit_deploy_log(sink, fmt::format("Gateway 进程已在后台启动 (PID: {})，等待就绪...", *pid));
  } else {
    emit_deploy_log(sink, "未找到 tidewell 部署，尝试通过 PATH 启动...");
    auto started = spawn_detached(build_cli_command(program, args));
    if (!started) {
      std::string message = "直接启动 Gateway 失败: " + started.error();
      emit_deploy_log(sink, message);
      return std::unexpected(message);
    }
    emit_deploy_log(sink, "Gateway 进程已在后台启动，等待就绪...");
  }
  return wait_until_ready(sink);
}

std::expected<bool, std::string> stop_gateway_service(EventSink& sink, std::string_view program) {
  emit_log_line(sink, "正在停止 Tidewell Gateway...");
  // Our gateway is found by its process, so a damaged file or a port edited by hand while it runs
  // still stops the one that runs.
  const GatewayPortSetting setting = read_gateway_port_setting();
  if (setting.damaged) emit_deploy_log(sink, *setting.damaged);
  const auto port = expected_port(setting);
  if (auto running = running_gateway_pids(port); !running.empty()) {
    emit_deploy_log(sink, "正在终止 Gateway 进程...");
    for (int pid : running) platform::terminate_process(pid);
    sleep_scaled(kAfterKillWait);
  }
  auto still_running = [&] { return !running_gateway_pids(port).empty(); };
  if (!still_running()) {
    if (auto held = port ? gateway_port_held_by_other(*port) : std::nullopt) emit_deploy_log(sink, *held + "，未终止该进程");
    emit_log_line(sink, "Gateway 已停止 ✅");
    return true;
  }
  emit_deploy_log(sink, "直接终止失败，尝试通过 CLI 停止...");
  auto run = run_process(build_cli_command(program, {"gateway", "stop"}));
  if (!run) return std::unexpected("无法执行 gateway stop: " + run.error());
  const std::string joined = lossy_utf8(run->out) + "\n" + lossy_utf8(run->err);
  for (const auto& line : split_output_lines(joined)) {
    auto t = trim(line);
    if (!t.empty()) emit_deploy_log(sink, t);
  }
  if (run->exit_code == 0) {
    emit_log_line(sink, "Gateway 已停止 ✅");
    return true;
  }
  if (still_running()) {
    std::string message = "Gateway 停止失败: " + std::string(trim(strip_ansi_escapes(joined)));
    emit_log_line(sink, message);
    return std::unexpected(message);
  }
  emit_log_line(sink, "Gateway 未在运行 ✅");
  return true;
}

std::expected<bool, std::string> start_gateway(EventSink& sink, const std::optional<std::string>& bin) {
  return start_gateway_service(sink, program_or_default(bin));
}

std::expected<bool, std::string> stop_gateway(EventSink& sink, const std::optional<std::string>& bin) {
  return stop_gateway_service(sink, program_or_default(bin));
}

std::expected<bool, std::string> restart_gateway(EventSink& sink, const std::optional<std::string>& bin) {
  emit_log_line(sink, "正在重启 Tidewell Gateway...");
  const std::string program = program_or_default(bin);
  (void)stop_gateway_service(sink, program);  // its own lines report a failure; the start runs regardless
  sleep_scaled(kRestartPause);
  return start_gateway_service(sink, program);
}

GatewayStatus check_gateway_status(EventSink& sink) {
  emit_log_line(sink, "正在检查 Gateway 状态...");
  GatewayStatus status;
  const GatewayPortSetting setting = read_gateway_port_setting();
  status.config_error = setting.damaged;
  const auto port = expected_port(setting);
  status.port = port;
  // Our gateway is known by its process, never by what answers on a port: another program there is
  // not our gateway running, and ours runs whatever the file says.
  const auto running = running_gateway_pids(port);
  if (running.empty()) return status;
  status.running = true;
  status.pid = std::uint32_t(running.front());
  if (auto listening = where_listening(running, port)) {
    status.port = listening->port;
    status.pid = std::uint32_t(listening->pid);
  }
  return status;
}

nlohmann::ordered_json to_json(const GatewayStatus& s) {
  nlohmann::ordered_json j;
  j["running"] = s.running;
  j["port"] = s.port ? nlohmann::ordered_json(*s.port) : nlohmann::ordered_json(nullptr);
  j["pid"] = s.pid ? nlohmann::ordered_json(*s.pid) : nlohmann::ordered_json(nullptr);
  j["config_error"] = s.config_error ? nlohmann::ordered_json(*s.config_error) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<void, std::string> open_dashboard(std::uint16_t port) {
  auto opened = platform::open_with_default_handler(fmt::format("http://127.0.0.1:{}/", port));
  if (!opened) return std::unexpected("打开浏览器失败: " + opened.error());
  return {};
}

}  // namespace tw
