#include "lib/settings.hpp"

#include <charconv>
#include <optional>

#include "support/fs.hpp"

namespace tw {

namespace {
const std::map<std::string, std::string>& defaults() {
  // The maker's own services sit under the reserved .invalid domain until real hosts are configured.
  static const std::map<std::string, std::string> d = {
      {"CDN_BASE_URL", "https://cdn.tidewell.invalid/ruvoza/kvztidewell/"},
      {"ACCOUNT_SERVICE_ROOT", "https://account.tidewell.invalid/apiv2"},
      {"REPORT_SERVICE_ROOT", "http://report.tidewell.invalid"},
      {"LOGIN_CALLBACK_HOST", "login-callback.tidewell.invalid"},
      {"INSTALL_SCRIPT_SITE", "https://install.tidewell.invalid"},
      {"NPM_MIRROR", "https://registry.npmmirror.com"},
      {"NODEJS_DIST_SITE", "https://nodejs.org/dist"},
      // The gateway port offered first and assumed when Tidewell's configuration names none.
      {"GATEWAY_PORT", "18789"},
      // The maker's web site and support contacts, shown by the page.
      {"WEBSITE_URL", "https://www.tidewell.invalid"},
      {"SUPPORT_QQ", ""},
      {"SUPPORT_QQ_LINK", "https://support.tidewell.invalid/qq"},
      {"SUPPORT_WECHAT_LINK", "https://support.tidewell.invalid/wechat"},
      // Model providers: API hosts (paths are fixed in the front end).
      {"PROVIDER_ZHIPU_API_HOST", "https://open.bigmodel.cn"},
      {"PROVIDER_TONGYI_API_HOST", "https://dashscope.aliyuncs.com"},
      {"PROVIDER_DEEPSEEK_API_HOST", "https://api.deepseek.com"},
      {"PROVIDER_DOUBAO_API_HOST", "https://ark.cn-beijing.volces.com"},
      // Where users sign up and fetch keys.
      {"PROVIDER_TONGYI_CONSOLE_HOST", "https://dashscope.console.aliyun.com"},
      {"PROVIDER_DEEPSEEK_PLATFORM_HOST", "https://platform.deepseek.com"},
      {"PROVIDER_DOUBAO_SITE", "https://www.volcengine.com"},
      {"PROVIDER_DOUBAO_CONSOLE_HOST", "https://console.volcengine.com"},
      // Text that names a provider inside a configured base address; empty: the API host's name.
      {"PROVIDER_ZHIPU_MATCH", ""},
      {"PROVIDER_TONGYI_MATCH", ""},
      {"PROVIDER_DEEPSEEK_MATCH", ""},
      {"PROVIDER_DOUBAO_MATCH", "volces.com"},
      // Bounds on what comes from outside; generous, so only hostile input meets them.
      {"JSON_MAX_BYTES", "67108864"},
      {"JSON_MAX_DEPTH", "512"},
      // One message from the page: its largest call (a report, a stored value) is a few KiB.
      {"BRIDGE_MESSAGE_MAX_BYTES", "4194304"},
      {"ARCHIVE_MAX_EXPANDED_BYTES", "17179869184"},
      {"ARCHIVE_MAX_ENTRY_DEPTH", "256"},
      {"DOWNLOAD_STALL_TIMEOUT_MS", "30000"},
      // Time-outs of the agent's one-shot commands, far beyond what a slow but working machine needs:
      // a version check answers within seconds, onboarding and the health check within a minute.
      {"VERSION_CHECK_TIMEOUT_MS", "30000"},
      {"ONBOARD_TIMEOUT_MS", "300000"},
      {"DOCTOR_TIMEOUT_MS", "180000"},
      // Worker threads running command bodies at once; far above what the page asks for.
      {"TASK_THREADS_MAX", "4096"},
  };
  return d;
}
}  // namespace

std::string setting(std::string_view name) {
  std::string key(name);
  if (auto v = env_var(("TIDEWELLTOOL_" + key).c_str()); v && !v->empty()) return *v;
  auto it = defaults().find(key);
  return it == defaults().end() ? std::string() : it->second;
}

std::uint64_t numeric_setting(std::string_view name) {
  auto parse = [](const std::string& text) -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
    return v;
  };
  if (auto v = parse(setting(name))) return *v;
  // A malformed override falls back to the built-in bound rather than to none.
  auto it = defaults().find(std::string(name));
  return it == defaults().end() ? 0 : parse(it->second).value_or(0);
}

JsonBounds outside_json_bounds() {
  return JsonBounds{std::size_t(numeric_setting("JSON_MAX_BYTES")), std::size_t(numeric_setting("JSON_MAX_DEPTH"))};
}

JsonBounds bridge_message_bounds() {
  return JsonBounds{std::size_t(numeric_setting("BRIDGE_MESSAGE_MAX_BYTES")), std::size_t(numeric_setting("JSON_MAX_DEPTH"))};
}

std::map<std::string, std::string> all_settings() {
  std::map<std::string, std::string> out;
  for (const auto& [k, _] : defaults()) out[k] = setting(k);
  return out;
}

}  // namespace tw
