// Gateway control: start, stop, restart and the status probe.
#include <fmt/format.h>
#include <unistd.h>

#include "commands/agent/cli.hpp"
#include "platform/net.hpp"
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

bool is_gateway_port_open() { return platform::tcp_port_open(read_gateway_port(), kConnectTimeout); }

bool kill_port_listener(std::uint16_t port, EventSink* report) {
  const int self = int(::getpid());
  for (int pid : platform::listening_pids(port)) {
    if (pid == self) continue;
    if (!platform::is_node_process(pid)) {
      // Only Tidewell's gateway runs on Node.js; anything else on this port is not ours to end.
      if (report) {
        auto exe = platform::process_executable(pid);
        emit_log_line(*report, fmt::format("端口 {} 被非 Node.js 进程占用 (PID: {}, {})，未终止该进程", port, pid,
                                           exe ? exe->string() : std::string("未知程序")));
      }
      continue;
    }
    if (platform::terminate_process(pid)) return true;
  }
  return false;
}

std::expected<bool, std::string> start_gateway_service(EventSink& sink, std::string_view program) {
  emit_log_line(sink, "正在启动 Tidewell Gateway...");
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
  return status;
}

}  // namespace tw
