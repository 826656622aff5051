#pragma once
// Running the Tidewell command line hidden, and passing its output on as "deploy:log" lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"
#include "support/process.hpp"
#include "support/text.hpp"  // strip_ansi_escapes, trim, lossy_utf8, mask_secret

namespace tw {

// A prepared hidden run: for exactly "tidewell", the private node + flag + entry script when
// found, else the `tidewell` launcher found on the child's PATH (run as is), else the bare name
// (the runner then answers "program not found"); any other program unchanged. PATH is always
// path_with_private_node(). Run it with run_process (to completion) or spawn_detached; a run to
// completion stops reading 2 s after the child itself exited (a background process it started
// may keep the pipes open).
ProcessSpec build_cli_command(std::string_view program, std::vector<std::string> args);
// Starts node with the flag, the entry script and args, detached (own session, stdio on
// /dev/null, reaped), working directory = the entry's folder. Answers the pid, or
// "CreateProcessW 失败, 错误码: {}"-style text filled with the cause.
std::expected<std::uint32_t, std::string> spawn_hidden_node(const std::filesystem::path& node,
                                                            const std::filesystem::path& entry,
                                                            const std::vector<std::string>& args);

// Onboarding and the health check run in this group, ended together when a deployment is cancelled
// or left; their calls then answer once the child has ended. A child gets `kAgentRunStopGrace` to
// end on SIGTERM before it is killed.
inline constexpr const char* kAgentRunGroup = "agent-run";
inline constexpr std::chrono::milliseconds kAgentRunStopGrace{3000};
std::size_t stop_agent_runs();

// ---- log lines ----
// Strips escapes, drops the text when blank after trimming, else sends it untrimmed as
// "deploy:log". A non-empty `secret` is replaced by "***" first.
void emit_deploy_log(EventSink& sink, std::string_view text, std::string_view secret = {});
// Splits decoded output at '\n', dropping a '\r' before it; a final empty piece is dropped.
std::vector<std::string> split_output_lines(std::string_view text);
// Decodes raw child output (lossy UTF-8) and passes every non-blank line, untrimmed, to
// emit_deploy_log (with `secret` masked).
void log_output_lines(EventSink& sink, std::string_view raw_bytes, std::string_view secret = {});

}  // namespace tw
