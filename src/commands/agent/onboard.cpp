// Onboarding and the health check, which share the run settings and the marker tests.
#include <fmt/format.h>

#include <cctype>

#include "commands/agent/doctor.hpp"
#include "commands/agent/onboard.hpp"
#include "commands/agent/runner.hpp"
#include "commands/agent/runtime.hpp"
#include "lib/settings.hpp"

namespace tw {

namespace {

constexpr std::uint32_t kConfigureStep = 4;

// Lower case for the marker tests: ASCII, plus the Kelvin sign, the one non-ASCII character whose
// lower case is an ASCII letter of the markers.
std::string lower_for_markers(std::string_view text) {
  std::string out = to_lower_ascii(text);
  const std::string kelvin = "\xE2\x84\xAA";
  for (std::size_t pos = 0; (pos = out.find(kelvin, pos)) != std::string::npos;) out.replace(pos, kelvin.size(), "k");
  return out;
}

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Values typed by the user become separate arguments; one that starts with "-" could be taken for
// an option and a line break or control character has no business in any of them.
std::optional<std::string> check_value(const char* name, const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c < 0x20 || c == 0x7F) return fmt::format("onboard 参数无效: {} 含有换行或控制字符", name);
  if (value->starts_with("-")) return fmt::format("onboard 参数无效: {} 不能以 \"-\" 开头", name);
  return std::nullopt;
}

std::optional<std::string> validate(const OnboardRequest& req) {
  // The choice becomes part of an option name ("--<choice>"): letters, digits, '-', '_', '.'.
  bool choice_ok = !req.auth_choice.empty() && req.auth_choice[0] != '-';
  for (unsigned char c : req.auth_choice)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) choice_ok = false;
  if (!choice_ok) return std::string("onboard 参数无效: authChoice 只能包含字母、数字、\"-\"、\"_\" 和 \".\"");
  if (auto e = check_value("apiKey", req.api_key)) return e;
  if (auto e = check_value("baseUrl", req.base_url)) return e;
  if (auto e = check_value("modelId", req.model_id)) return e;
  if (auto e = check_value("compatibility", req.compatibility)) return e;
  return std::nullopt;
}

// A bound in whole seconds where it is one, else in milliseconds (short settings in tests).
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} 秒", d.count() / 1000);
  return fmt::format("{} 毫秒", d.count());
}

std::chrono::milliseconds timeout_setting(std::string_view name) {
  return std::chrono::milliseconds(numeric_setting(name));
}

std::string join_args(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

}  // namespace

std::vector<std::string> onboard_arguments(const OnboardRequest& req) {
  std::vector<std::string> a = {"onboard", "--non-interactive", "--accept-risk", "--mode", "local",
                                "--auth-choice", req.auth_choice, "--gateway-port", std::to_string(req.port),
                                "--gateway-bind", "loopback", "--daemon-runtime", "node", "--skip-skills"};
  if (req.install_daemon) a.push_back("--install-daemon");
  const std::string& choice = req.auth_choice;
  auto add_key = [&](std::string flag) {
    a.push_back(std::move(flag));
    a.push_back(*req.api_key);
    a.push_back("--secret-input-mode");
    a.push_back("plaintext");
  };
  if (choice == "skip") {
  } else if (choice == "zai-api-key" || choice == "zai-coding-cn") {
    if (req.api_key) add_key("--zai-api-key");
  } else if (choice == "custom-api-key") {
    if (req.api_key) add_key("--custom-api-key");
    if (req.base_url) a.insert(a.end(), {"--custom-base-url", *req.base_url});
    if (req.model_id) a.insert(a.end(), {"--custom-model-id", *req.model_id});
    if (req.compatibility) a.insert(a.end(), {"--custom-compatibility", *req.compatibility});
  } else {
    if (req.api_key) add_key("--" + choice);
  }
  return a;
}

bool onboard_output_counts_as_saved(std::string_view out, std::string_view err) {
  std::string all = lower_for_markers(std::string(out) + "\n" + std::string(err));
  return has(all, "gateway closed") || has(all, "1006") || has(all, "abnormal closure") ||
         has(all, "no close reason") || (has(all, "gateway") && has(all, "websocket"));
}

std::expected<bool, std::string> run_onboard_body(EventSink& sink, const OnboardRequest& req) {
  const std::string secret = req.api_key.value_or("");
  auto fail = [&](const std::string& text) -> std::expected<bool, std::string> {
    std::string message = mask_secret(text, secret);
    emit_deploy_error(sink, kConfigureStep, message);
    return std::unexpected(message);
  };

  emit_log_line(sink, "正在执行 tidewell onboard --non-interactive ...");
  if (auto invalid = validate(req)) return fail(*invalid);
  const auto args = onboard_arguments(req);
  emit_log_line(sink, "命令: tidewell " + mask_secret(join_args(args), secret));

  // The key stays an argument: that is how the command line takes it. For the length of the run it
  // is visible to every local user (on Linux /proc/<pid>/cmdline is readable by all); whatever of
  // ours names the command (the line above, errors, events) has it masked.
  auto proc_spec = build_cli_command(req.tidewell_bin.value_or(kDefaultCliProgram), args);
  proc_spec.timeout = timeout_setting("ONBOARD_TIMEOUT_MS");
  proc_spec.stop_group = kAgentRunGroup;
  auto run = run_process(proc_spec);
  if (!run) return fail("无法执行 tidewell: " + run.error());

  const std::string out = lossy_utf8(run->out);
  const std::string err = lossy_utf8(run->err);
  log_output_lines(sink, out, secret);
  log_output_lines(sink, err, secret);

  // Stopped by a cancel: the page has moved on and hears no error event.
  if (run->stopped) return std::unexpected(std::string("onboard 已停止: 部署已取消"));
  if (run->timed_out) return fail("onboard 失败: 超过 " + duration_text(*proc_spec.timeout) + "没有结束，已停止");
  if (run->exit_code == 0) {
    emit_log_line(sink, "tidewell onboard 执行成功 ✅");
    return true;
  }
  if (onboard_output_counts_as_saved(out, err)) {
    emit_log_line(sink, "tidewell onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)");
    return true;
  }
  return fail("onboard 失败: " + strip_ansi_escapes(trim(err)));
}

// ---- doctor ----

std::string classify_doctor_line(std::string_view text) {
  const std::string lower = lower_for_markers(text);
  if (has(text, "✓") || has(text, "✅") || has(lower, "pass") || has(lower, "ok")) return "pass";
  if (has(text, "✗") || has(text, "❌") || has(lower, "fail") || has(lower, "error")) return "fail";
  if (has(text, "⚠") || has(lower, "warn") || has(lower, "skip")) return "warn";
  return "pass";
}

namespace {

// Walks the joined output once; `on_line` receives each trimmed, non-empty line.
template <class F>
std::vector<DoctorCheck> findings_of(std::string_view joined, int exit_code, F&& on_line) {
  std::vector<DoctorCheck> checks;
  for (const auto& line : split_output_lines(joined)) {
    std::string_view t = trim(line);
    if (t.empty()) continue;
    std::string text = strip_ansi_escapes(t);
    on_line(t);
    std::string status = classify_doctor_line(text);
    checks.push_back(DoctorCheck{text, std::move(status), text});
  }
  if (checks.empty()) {
    if (exit_code == 0) checks.push_back({"doctor 命令", "pass", "检查通过"});
    else checks.push_back({"doctor 命令", "fail", "检查失败"});
  }
  return checks;
}

}  // namespace

std::vector<DoctorCheck> doctor_findings(std::string_view joined, int exit_code) {
  return findings_of(joined, exit_code, [](std::string_view) {});
}

std::expected<std::vector<DoctorCheck>, std::string> run_doctor(EventSink& sink,
                                                                const std::optional<std::string>& bin) {
  emit_log_line(sink, "正在执行 tidewell doctor --non-interactive ...");
  auto proc_spec = build_cli_command(bin.value_or(kDefaultCliProgram), {"doctor", "--non-interactive"});
  proc_spec.timeout = timeout_setting("DOCTOR_TIMEOUT_MS");
  proc_spec.stop_group = kAgentRunGroup;
  auto run = run_process(proc_spec);
  if (!run) return std::unexpected("无法执行 tidewell doctor: " + run.error());
  if (run->stopped) return std::unexpected(std::string("tidewell doctor 已停止"));
  const std::string joined = lossy_utf8(run->out) + "\n" + lossy_utf8(run->err);
  auto checks = findings_of(joined, run->exit_code, [&](std::string_view t) { emit_deploy_log(sink, t); });
  if (run->timed_out) {
    // What it printed stands; the run itself is a failed check.
    std::string text = "超过 " + duration_text(*proc_spec.timeout) + "没有结束，已停止";
    emit_log_line(sink, "tidewell doctor " + text);
    if (joined.find_first_not_of(" \t\r\n") == std::string::npos) checks.clear();
    checks.push_back({"doctor 命令", "fail", text});
  }
  return checks;
}

nlohmann::ordered_json to_json(const DoctorCheck& c) {
  nlohmann::ordered_json j;
  j["check"] = c.check;
  j["status"] = c.status;
  j["message"] = c.message;
  return j;
}

}  // namespace tw
