// The hidden runner and the log lines it feeds.
#include "commands/agent/runner.hpp"

#include "commands/agent/runtime.hpp"

namespace tw {

namespace fs = std::filesystem;

ProcessSpec build_cli_command(std::string_view program, std::vector<std::string> args) {
  ProcessSpec proc_spec;
  const std::string child_path = path_with_private_node();
  proc_spec.env_set["PATH"] = child_path;
  // A service the run starts (onboarding's daemon) may inherit its output pipes; do not wait for it.
  proc_spec.output_grace_after_exit = std::chrono::seconds(2);
  if (program == kDefaultCliProgram) {
    if (auto dep = locate_private_deployment()) {
      proc_spec.program = dep->node.string();
      proc_spec.args = {kNodeWarningFlag, dep->entry.string()};
    } else if (auto launcher = find_program(kDefaultCliProgram, child_path)) {
      // No private deployment: Tidewell's own launcher from the child's PATH (never a script
      // named "tidewell" in the current directory).
      proc_spec.program = *launcher;
    } else {
      proc_spec.program = kDefaultCliProgram;  // the runner answers "program not found"
    }
  } else {
    proc_spec.program = std::string(program);
  }
  proc_spec.args.insert(proc_spec.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return proc_spec;
}

std::expected<std::uint32_t, std::string> spawn_hidden_node(const fs::path& node, const fs::path& entry,
                                                            const std::vector<std::string>& args) {
  ProcessSpec proc_spec;
  proc_spec.program = node.string();
  proc_spec.args = {kNodeWarningFlag, entry.string()};
  proc_spec.args.insert(proc_spec.args.end(), args.begin(), args.end());
  proc_spec.env_set["PATH"] = path_with_private_node();
  proc_spec.cwd = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
  auto pid = spawn_detached(proc_spec);
  if (!pid) return std::unexpected("CreateProcessW 失败, 错误码: " + pid.error());
  return std::uint32_t(*pid);
}

// ---- log lines ----

void emit_deploy_log(EventSink& sink, std::string_view text, std::string_view secret) {
  // Masked before and after stripping, so escapes inside the key cannot hide it.
  std::string cleaned = mask_secret(strip_ansi_escapes(mask_secret(text, secret)), secret);
  if (trim(cleaned).empty()) return;
  try {
    emit_log_line(sink, cleaned);
  } catch (...) {
    // A failed delivery is ignored.
  }
}

std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

void log_output_lines(EventSink& sink, std::string_view raw_bytes, std::string_view secret) {
  for (const auto& line : split_output_lines(lossy_utf8(raw_bytes)))
    if (!trim(line).empty()) emit_deploy_log(sink, line, secret);
}

std::size_t stop_agent_runs() { return stop_children(kAgentRunGroup, kAgentRunStopGrace); }

}  // namespace tw
