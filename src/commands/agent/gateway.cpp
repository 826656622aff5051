// Gateway control: start, stop, restart, the status probe and the dashboard opener.
#include <fmt/format.h>
#include <unistd.h>

#include "commands/agent/gateway.hpp"
#include "commands/agent/config.hpp"
#include "commands/agent/runner.hpp"
#include "commands/agent/runtime.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "support/http.hpp"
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
constexpr auto kStatusTimeout = 3s;

std::string program_or_default(const std::optional<std::string>& bin) { return bin.value_or(kDefaultCliProgram); }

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

std::expected<bool, std::string> start_gateway_service(EventSink& sink, std::string_view program) {
  emit_log_line(sink, "正在启动 Tidewell Gateway...");
  if (auto held = gateway_port_held_by_other(read_gateway_port())) {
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

std::expected<bool, std::string> stop_gateway_service(EventSink& sink, std::string_view program) {
  emit_log_line(sink, "正在停止 Tidewell Gateway...");
  const std::uint16_t port = read_gateway_port();
  if (is_gateway_port_open()) {
    emit_deploy_log(sink, "正在终止 Gateway 进程...");
    kill_port_listener(port, &sink);
    sleep_scaled(kAfterKillWait);
  }
  if (!is_gateway_port_open()) {
    if (auto held = gateway_port_held_by_other(port)) emit_deploy_log(sink, *held + "，未终止该进程");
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
  if (is_gateway_port_open()) {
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
  const std::uint16_t port = read_gateway_port();
  status.port = port;
  HttpRequest req;
  req.url = fmt::format("http://127.0.0.1:{}/", port);
  req.total_timeout = kStatusTimeout;
  req.max_redirects = 0;
  // The body is not needed: stop as soon as the head arrived.
  req.on_head = [](const HttpResponseHead&) { return false; };
  auto res = http_request(req);
  status.running = res.has_value() || res.error().kind == HttpError::aborted || res.error().kind == HttpError::body;
  // An answer from another program on the port is not our gateway running.
  if (status.running) status.running = !gateway_port_holders(port).gateways.empty();
  return status;
}

nlohmann::ordered_json to_json(const GatewayStatus& s) {
  nlohmann::ordered_json j;
  j["running"] = s.running;
  j["port"] = s.port ? nlohmann::ordered_json(*s.port) : nlohmann::ordered_json(nullptr);
  j["pid"] = s.pid ? nlohmann::ordered_json(*s.pid) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<void, std::string> open_dashboard(std::uint16_t port) {
  auto opened = platform::open_with_default_handler(fmt::format("http://127.0.0.1:{}/", port));
  if (!opened) return std::unexpected("打开浏览器失败: " + opened.error());
  return {};
}

}  // namespace tw
