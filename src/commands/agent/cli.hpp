#pragma once
// Agent service control: finding the private Node.js runtime and Tidewell's entry script, running
// the Tidewell command line hidden, its configuration file, the gateway, onboarding and doctor.
// The install and clean-up commands reuse the lookups, the runner, the log helpers, the port
// reader and the listener termination declared here.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_record.hpp"
#include "lib/events.hpp"
#include "support/process.hpp"
#include "support/text.hpp"  // strip_ansi_escapes, trim, lossy_utf8, mask_secret

namespace tw {

// ---- platform constants (Linux layout) ----
inline constexpr char kPathListSeparator = ':';
inline constexpr const char* kNodeExecutableName = "node";   // inside a Node.js distribution's bin/
inline constexpr const char* kNodeWarningFlag = "--disable-warning=ExperimentalWarning";
inline constexpr const char* kDefaultCliProgram = "tidewell";
inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

// ---- private runtime lookup (never fail, nothing cached) ----
// <root>/tools of every install root (install_root.hpp): the recorded root's first, then
// <home>/kvztidewell/tools (home = HOME else USERPROFILE); a root that fails
// install_root_is_private is left out.
std::vector<std::filesystem::path> private_tools_dirs();
// The first runtime folder (node_runtime_folders) of one tools directory holding bin/node: its bin
// directory.
std::optional<std::filesystem::path> private_node_dir_in(const std::filesystem::path& tools);
// The entry script of a package installed globally into that runtime: <node dir>/node_modules/
// tidewell/tidewell.mjs, else (Unix layout) <node dir>/../lib/node_modules/tidewell/tidewell.mjs.
std::optional<std::filesystem::path> global_entry_script(const std::filesystem::path& node_dir);
// The runtime folders of `dir`: directories (links followed) named "node-" plus at least one more
// byte, sorted by name. Every choice of a runtime folder takes the first of these that qualifies.
std::vector<std::filesystem::path> node_runtime_folders(const std::filesystem::path& dir);
// Where a global npm install into a Unix-layout runtime folder puts its packages: <folder>/lib/node_modules.
std::filesystem::path unix_global_modules(const std::filesystem::path& runtime_folder);
// private_node_dir_in of the first tools directory that has one.
std::optional<std::filesystem::path> find_private_node_dir();
// The first <piece>/node reachable through PATH (":" separated; empty pieces are skipped, never ".").
std::optional<std::filesystem::path> find_node_in_path();

struct PrivateDeployment {
  std::filesystem::path node;   // the Node.js executable
  std::filesystem::path entry;  // tidewell.mjs
};
// The first install root holding an entry script (tools/tidewell/package/tidewell.mjs, else
// global_entry_script of its runtime), paired with a Node.js executable: that root's bin/node,
// else any private one, else PATH's node.
std::optional<PrivateDeployment> locate_private_deployment();
// PATH with the private Node.js directory first ("D:" + PATH), or PATH unchanged.
std::string path_with_private_node();

// ---- command runner and log lines ----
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
// Strips escapes, drops the text when blank after trimming, else sends it untrimmed as
// "deploy:log". A non-empty `secret` is replaced by "***" first.
void emit_deploy_log(EventSink& sink, std::string_view text, std::string_view secret = {});
// Splits decoded output at '\n', dropping a '\r' before it; a final empty piece is dropped.
std::vector<std::string> split_output_lines(std::string_view text);
// Decodes raw child output (lossy UTF-8) and passes every non-blank line, untrimmed, to
// emit_deploy_log (with `secret` masked).
void log_output_lines(EventSink& sink, std::string_view raw_bytes, std::string_view secret = {});

// ---- configuration file ----
// <home>/.tidewell/tidewell.json (relative to the working directory when there is no home).
std::filesystem::path agent_config_path();
// <home>/.tidewell/agents/main/agent/models.json
std::filesystem::path agent_models_path();

struct ConfigReadError {
  enum class Kind { read, parse } kind;
  std::string cause;  // the operating system's or the JSON reader's message
};
// Reads a regular file as UTF-8 text within the JSON bounds and parses it (duplicate keys: the
// later wins). With a marker, whole numbers past 64 bits are kept as in read_json_keeping_big_integers.
std::expected<nlohmann::json, ConfigReadError> read_json_file(const std::filesystem::path& file,
                                                              const std::string& big_integer_marker = {});
// gateway.port of a parsed configuration when it is an integer in 1..65535; none otherwise.
std::optional<std::uint16_t> gateway_port_from_config(const nlohmann::json& doc);
// gateway.port of the configuration file, without a default (missing, unreadable, invalid: none).
std::optional<std::uint16_t> read_configured_gateway_port();
// The port a gateway gets when its configuration names none: the GATEWAY_PORT setting
// (TIDEWELLTOOL_GATEWAY_PORT) when it is 1..65535, else 18789.
std::uint16_t default_gateway_port();
// The gateway port, default_gateway_port() when none is configured. Never fails.
std::uint16_t read_gateway_port();
// The rewrite layout: two-space indent, keys sorted at every depth, UTF-8 unescaped, no final newline.
std::string serialize_config(const nlohmann::json& doc);

// ---- gateway ----
// Whether a process is a Tidewell gateway, from its executable and command line: a Node.js runtime
// running Tidewell's entry script (tidewell.mjs, or the `tidewell` launcher) with the command
// "gateway" ("gateway stop" excluded). The port alone never makes a process ours.
bool is_tidewell_gateway_command(const std::filesystem::path& exe, const std::vector<std::string>& argv);
bool is_tidewell_gateway_process(int pid);
// The listeners on `port` reachable through 127.0.0.1 (this process left out): our gateways, and the
// first other program.
struct GatewayPortHolders {
  std::vector<int> gateways;
  std::optional<int> other;
};
GatewayPortHolders gateway_port_holders(std::uint16_t port);
// "端口 {port} 已被其他程序占用 ({name}, PID {pid})"; without a pid, only the first part.
std::string port_held_text(std::uint16_t port, std::optional<int> pid);
// The text above when `port` accepts connections and no gateway of ours listens there; none when
// the port is free or ours.
std::optional<std::string> gateway_port_held_by_other(std::uint16_t port);
// A gateway of ours listens on the configured port and a TCP connection to 127.0.0.1 opens within 2 s.
bool is_gateway_port_open();
// Ends the first Tidewell gateway listening on `port`. Another program there is left alone and,
// when `report` is given, named in a "deploy:log" line. True when a gateway was terminated.
bool kill_port_listener(std::uint16_t port, EventSink* report = nullptr);
std::expected<bool, std::string> start_gateway_service(EventSink& sink, std::string_view program);
std::expected<bool, std::string> stop_gateway_service(EventSink& sink, std::string_view program);

// ---- records ----
struct GatewayStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
};
struct DoctorCheck {
  std::string check;
  std::string status;  // "pass", "fail", "warn"
  std::string message;
};
struct ConfiguredModel {
  std::string apiKey;
  std::string baseUrl;
  std::string modelId;
};
nlohmann::ordered_json to_json(const GatewayStatus& s);
nlohmann::ordered_json to_json(const DoctorCheck& c);
nlohmann::ordered_json to_json(const ConfiguredModel& m);

// ---- onboarding ----
// Also run_onboard's argument record: the payload's keys in table order.
struct OnboardRequest {
  std::string auth_choice;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model_id;
  std::optional<std::string> compatibility;
  std::uint16_t port = kDefaultGatewayPort;
  bool install_daemon = false;
  std::optional<std::string> tidewell_bin;
  static constexpr auto fields() {
    using R = OnboardRequest;
    return std::tuple{app_handle,
                      field("authChoice", &R::auth_choice),
                      field("apiKey", &R::api_key),
                      field("baseUrl", &R::base_url),
                      field("modelId", &R::model_id),
                      field("compatibility", &R::compatibility),
                      field("port", &R::port),
                      field("installDaemon", &R::install_daemon),
                      field("tidewellBin", &R::tidewell_bin)};
  }
};
// The onboard argument list (without the program).
std::vector<std::string> onboard_arguments(const OnboardRequest& req);
// A failed onboard whose output shows only the gateway connection closing counts as saved.
bool onboard_output_counts_as_saved(std::string_view out, std::string_view err);

// ---- doctor ----
// "pass" / "fail" / "warn" for one finding's text.
std::string classify_doctor_line(std::string_view text);
// Findings from the decoded, joined output (stdout "\n" stderr), plus the exit code fallback.
std::vector<DoctorCheck> doctor_findings(std::string_view joined_output, int exit_code);

// ---- command bodies ----
std::expected<std::vector<DoctorCheck>, std::string> run_doctor(EventSink& sink,
                                                                const std::optional<std::string>& tidewell_bin);
std::expected<bool, std::string> run_onboard_body(EventSink& sink, const OnboardRequest& req);
std::expected<bool, std::string> start_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
std::expected<bool, std::string> stop_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
std::expected<bool, std::string> restart_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
GatewayStatus check_gateway_status(EventSink& sink);
std::uint16_t get_config_gateway_port();
std::expected<void, std::string> update_gateway_port(std::uint16_t port);
std::expected<std::string, std::string> get_gateway_token();
std::expected<std::optional<ConfiguredModel>, std::string> get_configured_model();
std::expected<bool, std::string> is_ai_auth_configured();
std::expected<void, std::string> open_dashboard(std::uint16_t port);

}  // namespace tw
