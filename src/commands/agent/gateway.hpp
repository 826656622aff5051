#pragma once
// The agent's gateway: which processes are ours, who holds its port, starting, stopping and
// checking it, and opening its dashboard.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"

namespace tw {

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
// Our gateways now, ascending (this process left out): every Tidewell gateway of this user started
// with this home directory (so reading this configuration), wherever it listens and whatever the
// configuration file says, and any Tidewell gateway listening on `port` when one is given.
std::vector<int> running_gateway_pids(std::optional<std::uint16_t> port);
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

// `running`: a gateway of ours runs (found by its process); `port`: the configured port it listens
// on, else the first port it listens on, else the configured port (none when the file cannot say);
// `pid`: the first gateway found; `config_error`: why the configuration file cannot be read.
struct GatewayStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> config_error;
};
nlohmann::ordered_json to_json(const GatewayStatus& s);

// ---- command bodies ----
std::expected<bool, std::string> start_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
std::expected<bool, std::string> stop_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
std::expected<bool, std::string> restart_gateway(EventSink& sink, const std::optional<std::string>& tidewell_bin);
GatewayStatus check_gateway_status(EventSink& sink);
std::expected<void, std::string> open_dashboard(std::uint16_t port);

}  // namespace tw
