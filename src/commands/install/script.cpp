/*
 * Runs the official install script. run_install_script checks the script type, finds PowerShell
 * for "ps1", and builds the address with install_script_url from the INSTALL_SCRIPT_SITE setting.
 * It then downloads the script with fetch_script, writes it into a private temporary folder with
 * write_script, and runs it with the caller's flags appended as separate arguments, logging both
 * output streams. The TempFolder lives until run_install_script returns, so the script file exists
 * for as long as the child process runs.
 */
#include "commands/install/script.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>

#include "commands/agent/agent.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16,777,216 bytes (16 MiB). on_body refuses any chunk that would take the body past
// this limit.
constexpr std::size_t kMaxScriptBytes = 16u << 20;

// Fetches the script; the error is the command's whole text.
std::expected<std::string, std::string> fetch_script(const std::string& url) {
  // Redirects are followed only to https, with 30 s to connect and 300 s in all. A transport
  // failure and a non-2xx status both give the same text.
  HttpRequest req;
  req.url = url;
  req.connect_timeout = std::chrono::seconds(30);
  req.total_timeout = std::chrono::seconds(300);
  req.https_redirects_only = true;
  std::string body;
  req.on_body = [&body](const char* data, std::size_t n) {
    if (body.size() + n > kMaxScriptBytes) return false;
    body.append(data, n);
    return true;
  };
  auto resp = http_request(req);
  if (!resp) return std::unexpected(std::string("无法下载安装脚本"));
  if (resp->head.status < 200 || resp->head.status >= 300) return std::unexpected(std::string("无法下载安装脚本"));
  return body;
}

// A private folder (0700) for the fetched script: a fixed name in the shared temporary directory
// could be planted or swapped by another user.
std::optional<TempFolder> private_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // Either failure, no temporary directory or no folder made in it, gives none; the caller turns
  // both into one message.
  auto folder = TempFolder::create(base, "tidewell-install-");
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// Writes the script to a new file inside the private folder (O_EXCL, no link followed).
std::expected<fs::path, std::string> write_script(const fs::path& dir, const char* name, std::string_view text) {
  // mkstemps rewrites the six X's in place, just before a suffix whose length is the extension
  // including its dot. "install-XXXXXX.ps1" has suffix ".ps1", so the suffix length is 4. Because
  // the rewrite happens in place, tmpl holds the final name that is returned.
  std::string tmpl = (dir / name).string();
  int suffix = int(fs::path(name).extension().string().size());
  int fd = ::mkstemps(tmpl.data(), suffix);
  if (fd < 0) return std::unexpected("写入临时脚本失败: " + os_error_text(errno));
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    return std::unexpected("写入临时脚本失败: " + os_error_text(written.error()));
  }
  // A failing close is reported too, as for a failed write, so the script is never run from a file
  // whose write was not confirmed.
  if (::close(fd) != 0) return std::unexpected("写入临时脚本失败: " + os_error_text(errno));
  return fs::path(tmpl);
}

}  // namespace

std::optional<std::string> install_script_url(std::string_view site, std::string_view file_name) {
  std::string base(trim(site));
  // Read as the client that fetches it reads it, written "scheme://host…" as the client requires.
  auto url = parse_url(base);
  if (!url || origin_of(base).empty()) return std::nullopt;
  if (url->scheme != "https") {
    if (url->scheme != "http" || !is_loopback_host(url->host)) return std::nullopt;
  }
  while (base.ends_with('/')) base.pop_back();
  return base + "/" + std::string(file_name);
}

std::expected<bool, std::string> run_install_script(EventSink& sink, const std::string& script_type,
                                                    const std::vector<std::string>& flags) {
  // The log line comes before the type check, so a rejected type is still logged.
  emit_log_line(sink, fmt::format("正在执行官方安装脚本 ({})", script_type));
  if (script_type != "ps1" && script_type != "sh") return std::unexpected("不支持的脚本类型: " + script_type);
  const bool ps1 = script_type == "ps1";

  std::string shell;
  // PowerShell is looked up before anything is downloaded, so a missing shell costs no fetch. pwsh
  // is preferred over powershell.
  if (ps1) {
    std::string path_value = current_path_env();
    auto found = find_program("pwsh", path_value);
    if (!found) found = find_program("powershell", path_value);
    if (!found) return std::unexpected(std::string("PowerShell 执行失败: 未找到 PowerShell (pwsh 或 powershell)"));
    shell = *found;
  }

  auto url = install_script_url(setting("INSTALL_SCRIPT_SITE"), ps1 ? "install.ps1" : "install.sh");
  // Any refused site, including one that does not parse, is reported with this single https
  // message.
  if (!url) return std::unexpected(std::string("无法下载安装脚本: 安装脚本地址必须使用 https"));
  auto body = fetch_script(*url);
  if (!body) return std::unexpected(body.error());

  auto dir = private_temp_folder();
  if (!dir) return std::unexpected(std::string("写入临时脚本失败: 无法创建临时目录"));
  auto file = write_script(dir->path(), ps1 ? "install-XXXXXX.ps1" : "tidewell_install-XXXXXX.sh", *body);
  if (!file) return std::unexpected(file.error());

  ProcessSpec proc_spec;
  if (ps1) {
    proc_spec.program = shell;
    proc_spec.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", file->string()};
  } else {
    proc_spec.program = "bash";
    proc_spec.args = {file->string()};
  }
  // Each flag becomes its own argument after the script path; no shell command line is built from
  // them.
  proc_spec.args.insert(proc_spec.args.end(), flags.begin(), flags.end());
  auto out = run_process(proc_spec);
  if (!out) return std::unexpected(fmt::format("{} 执行失败: {}", ps1 ? "PowerShell" : "bash", out.error()));

  // Standard output is logged in full before standard error; the two are not interleaved.
  log_output_lines(sink, out->out);
  log_output_lines(sink, out->err);
  if (out->exit_code != 0) {
    // The failure message uses only standard error, trimmed and stripped of ANSI escapes, even
    // when the script wrote its reason to standard output.
    std::string message = "安装脚本执行失败: " + strip_ansi_escapes(trim(lossy_utf8(out->err)));
    emit_log_line(sink, message);
    return std::unexpected(message);
  }
  emit_log_line(sink, "官方安装脚本执行成功 ✅");
  return true;
}

}  // namespace tw
