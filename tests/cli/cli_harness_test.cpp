// The twelve commands through the invoke harness (a real child process), against the fake
// Tidewell command line deployed in a temporary HOME.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "platform/net.hpp"
#include "commands/agent/agent.hpp"
#include "support/fake_tidewell.hpp"

namespace {

using namespace twtest;
using nlohmann::json;

std::string args_json(const json& j) { return j.dump(); }

bool contains(const std::vector<std::string>& lines, const std::string& needle) {
  return std::find(lines.begin(), lines.end(), needle) != lines.end();
}

// The answer line as the harness printed it (field order kept).
std::string raw_answer(const InvokeResult& r) {
  auto s = r.raw;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

bool pid_alive(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(GatewayCommands, StartStatusStopRestart) {
  FakeTidewell fake(/*odd_name=*/true);
  fake.install();
  fake.write_config_port();
  fake.control({{"gateway", {{"delayMs", 100}}}});
  const auto env = fake.env(0.1);
  auto down = invoke("check_gateway_status", R"({"tidewellBin":null})", env);
  EXPECT_EQ(raw_answer(down),
            R"({"ok":{"running":false,"port":)" + std::to_string(fake.port()) + R"(,"pid":null,"config_error":null}})");
  EXPECT_EQ(down.log_lines(), std::vector<std::string>{"正在检查 Gateway 状态..."});

  // A tidewellBin path is not used while a private deployment exists.
  auto start = invoke("start_gateway", R"({"tidewellBin":"/nonexistent/tidewell"})", env);
  ASSERT_TRUE(start.ok()) << start.raw;
  EXPECT_EQ(start.answer["ok"], true);
  auto lines = start.log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "正在启动 Tidewell Gateway...");
  EXPECT_EQ(lines[1], "正在直接启动 Gateway 进程...");
  auto first_pid = fake.gateway_pid();
  ASSERT_TRUE(first_pid);
  EXPECT_EQ(lines[2], "Gateway 进程已在后台启动 (PID: " + std::to_string(*first_pid) + ")，等待就绪...");
  EXPECT_EQ(lines.back(), "Gateway 启动成功，服务运行中 ✅");

  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], (json{"gateway", "--allow-unconfigured"}));
  EXPECT_EQ(runs[0]["execArgv"], (json{"--disable-warning=ExperimentalWarning"}));
  EXPECT_EQ(runs[0]["cwd"], fake.entry().parent_path().string());
  EXPECT_EQ(runs[0]["stdio"], (json{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(runs[0]["sid"], runs[0]["pid"]);

  auto up = invoke("check_gateway_status", "{}", env);
  EXPECT_EQ(raw_answer(up), R"({"ok":{"running":true,"port":)" + std::to_string(fake.port()) + R"(,"pid":)" +
                                std::to_string(*first_pid) + R"(,"config_error":null}})");

  auto stop = invoke("stop_gateway", "{}", env);
  ASSERT_TRUE(stop.ok()) << stop.raw;
  EXPECT_EQ(stop.log_lines(),
            (std::vector<std::string>{"正在停止 Tidewell Gateway...", "正在终止 Gateway 进程...", "Gateway 已停止 ✅"}));
  for (int i = 0; i < 200 && pid_alive(*first_pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pid_alive(*first_pid));
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], false);

  // Stopping what is not running touches nothing.
  auto idle = invoke("stop_gateway", "{}", env);
  EXPECT_EQ(idle.log_lines(), (std::vector<std::string>{"正在停止 Tidewell Gateway...", "Gateway 已停止 ✅"}));

  // Restart from stopped, then restart a running gateway: a new process each time.
  auto r1 = invoke("restart_gateway", "{}", env);
  ASSERT_TRUE(r1.ok()) << r1.raw;
  EXPECT_EQ(r1.log_lines().front(), "正在重启 Tidewell Gateway...");
  auto second_pid = fake.gateway_pid();
  ASSERT_TRUE(second_pid);
  auto r2 = invoke("restart_gateway", "{}", env);
  ASSERT_TRUE(r2.ok()) << r2.raw;
  EXPECT_TRUE(contains(r2.log_lines(), "正在终止 Gateway 进程..."));
  auto third_pid = fake.gateway_pid();
  ASSERT_TRUE(third_pid);
  EXPECT_NE(*third_pid, *second_pid);
  EXPECT_FALSE(pid_alive(*second_pid));
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"],
            (json{{"running", true}, {"port", fake.port()}, {"pid", *third_pid}, {"config_error", nullptr}}));
}

TEST(GatewayCommands, StatusCountsAnyHttpAnswer) {
  FakeTidewell fake;
  fake.install();
  fake.write_config_port();
  fake.control({{"gateway", {{"status", 500}}}});
  auto env = fake.env(0.05);
  ASSERT_TRUE(invoke("start_gateway", "{}", env).ok());
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], true);
}

TEST(GatewayCommands, StartThatNeverListensFailsAfterFiveProbes) {
  FakeTidewell fake;
  fake.install();
  fake.write_config_port();
  fake.control({{"gateway", {{"listen", false}}}});
  auto r = invoke("start_gateway", "{}", fake.env(0.02));
  const std::string failure = "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 tidewell doctor";
  EXPECT_EQ(r.error(), failure);
  auto lines = r.log_lines();
  ASSERT_EQ(lines.size(), 8u);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(lines[2 + n], "Gateway 还未就绪，等待中... (第 " + std::to_string(n) + " 次检测)");
  EXPECT_EQ(lines.back(), failure);
  // Left running (the fixture ends it); with short waits it may still be starting up.
  for (int i = 0; i < 500 && !fake.gateway_pid(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fake.gateway_pid());
}

TEST(GatewayCommands, WithoutDeploymentTheStartNeedsALauncher) {
  FakeTidewell fake;
  fake.write_config_port();
  auto r = invoke("start_gateway", "{}", fake.env(0.02));
  EXPECT_EQ(r.error(), "直接启动 Gateway 失败: 找不到要运行的程序（program not found）");
  EXPECT_TRUE(contains(r.log_lines(), "未找到 tidewell 部署，尝试通过 PATH 启动..."));
  EXPECT_TRUE(contains(r.log_lines(), "直接启动 Gateway 失败: 找不到要运行的程序（program not found）"));
}

// Without a private deployment, a `tidewell` launcher on PATH (as a global npm install leaves)
// starts the gateway, detached with null stdio.
TEST(GatewayCommands, WithoutDeploymentALauncherOnPathStartsIt) {
  FakeTidewell fake;
  fake.write_config_port();
  fs::path script = fake.home() / "global" / "tidewell.mjs";
  fs::create_directories(script.parent_path());
  fs::copy_file(fake_script_source(), script);
  write_text(fake.home() / "bin" / "tidewell", "#!/bin/sh\nexec '" + system_node() + "' '" + script.string() + "' \"$@\"\n");
  fs::permissions(fake.home() / "bin" / "tidewell", fs::perms::owner_all);
  auto env = fake.env(0.1);
  env["PATH"] = (fake.home() / "bin").string() + ":" + env["PATH"];
  auto r = invoke("start_gateway", "{}", env);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_TRUE(contains(r.log_lines(), "未找到 tidewell 部署，尝试通过 PATH 启动..."));
  EXPECT_TRUE(contains(r.log_lines(), "Gateway 进程已在后台启动，等待就绪..."));
  auto run = fake.runs().at(0);
  EXPECT_EQ(run["argv"], (json{"gateway", "--allow-unconfigured"}));
  EXPECT_EQ(run["execArgv"], json::array());
  EXPECT_EQ(run["stdio"], (json{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_TRUE(fake.gateway_pid());
  // The command-line stop is what ends a gateway the kill did not reach; here the kill does.
  EXPECT_TRUE(invoke("stop_gateway", "{}", env).ok());
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], false);
}

// Listens on 127.0.0.1:port in this test program; closed when it goes.
struct OwnListener {
  int fd = -1;
  explicit OwnListener(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~OwnListener() {
    if (fd >= 0) ::close(fd);
  }
};

// A user's own Node.js web server on `port`, answering every request (the port is free when it starts).
int start_node_web_server(std::uint16_t port) {
  tw::ProcessSpec server;
  server.program = system_node();
  server.args = {"-e", "require('http').createServer((q, s) => s.end('mine')).listen(" + std::to_string(port) +
                         ", '127.0.0.1'); setTimeout(() => process.exit(0), 60000);"};
  auto pid = tw::spawn_detached(server);
  if (!pid) return -1;
  for (int i = 0; i < 3000 && !tw::platform::tcp_port_open(port, std::chrono::milliseconds(200)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return *pid;
}

// Another program on the gateway port (a Node.js web server of the user's, or this test program) is
// reported as holding it: the start starts nothing, the status is not "running", stop and restart
// end nothing. Once the port is free again, our gateway starts and stops as before.
TEST(GatewayCommands, APortHeldByAnotherProgramIsReportedAndLeftAlone) {
  for (bool node_server : {true, false}) {
    FakeTidewell fake;
    fake.install();
    fake.write_config_port();
    const auto env = fake.env(0.05);
    const std::string port = std::to_string(fake.port());
    std::optional<OwnListener> own;
    int holder = 0;
    if (node_server) {
      holder = start_node_web_server(fake.port());
    } else {
      own.emplace(fake.port());
      holder = own->fd >= 0 ? int(::getpid()) : -1;
    }
    ASSERT_GT(holder, 0);
    const std::string name = tw::platform::process_display_name(holder);
    ASSERT_FALSE(name.empty());
    const std::string held = "端口 " + port + " 已被其他程序占用 (" + name + ", PID " + std::to_string(holder) + ")";

    auto start = invoke("start_gateway", "{}", env);
    EXPECT_EQ(start.error(), held) << start.raw;
    EXPECT_EQ(start.log_lines(), (std::vector<std::string>{"正在启动 Tidewell Gateway...", held}));
    EXPECT_TRUE(fake.runs().empty());  // nothing started

    EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], false);

    auto stop = invoke("stop_gateway", "{}", env);
    ASSERT_TRUE(stop.ok()) << stop.raw;
    EXPECT_EQ(stop.log_lines(),
              (std::vector<std::string>{"正在停止 Tidewell Gateway...", held + "，未终止该进程", "Gateway 已停止 ✅"}));
    auto restart = invoke("restart_gateway", "{}", env);
    EXPECT_EQ(restart.error(), held) << restart.raw;
    EXPECT_TRUE(pid_alive(holder));
    EXPECT_TRUE(tw::platform::tcp_port_open(fake.port(), std::chrono::seconds(2)));

    // The port free again: our own gateway starts, counts as running and stops.
    if (node_server) {
      ::kill(holder, SIGKILL);
      for (int i = 0; i < 500 && pid_alive(holder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      own.reset();
    }
    auto ours = invoke("start_gateway", "{}", fake.env(0.1));
    ASSERT_TRUE(ours.ok()) << ours.raw;
    EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], true);
    auto stopped = invoke("stop_gateway", "{}", env);
    EXPECT_EQ(stopped.log_lines(),
              (std::vector<std::string>{"正在停止 Tidewell Gateway...", "正在终止 Gateway 进程...", "Gateway 已停止 ✅"}));
    EXPECT_FALSE(fake.gateway_pid());
  }
}

bool port_open(std::uint16_t port) { return tw::platform::tcp_port_open(port, std::chrono::seconds(2)); }

// Waits until none of the fake's gateways runs; the count of those left.
std::size_t gateways_after_stop(const FakeTidewell& fake) {
  for (int i = 0; i < 1000 && !fake.gateway_pids().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fake.gateway_pids().size();
}

// The environment with the default port moved to one nobody listens on: a gateway looked for on
// the default port is looked for in vain, as it is when the file names no port of its own.
std::map<std::string, std::string> env_with_unused_default(const FakeTidewell& fake) {
  auto env = fake.env(0.05);
  env["TIDEWELLTOOL_GATEWAY_PORT"] = std::to_string(free_loopback_port());
  return env;
}

// Deploys the fake with its port in the file and starts its gateway; the gateway's pid, none when
// the start failed.
std::optional<int> start_deployed_gateway(FakeTidewell& fake, const std::map<std::string, std::string>& env) {
  fake.install();
  fake.write_config_port();
  if (!invoke("start_gateway", "{}", env).ok()) return std::nullopt;
  return fake.gateway_pid();
}

// The configuration tab's save of a new port, as the page sends it: check, stop, rewrite, start.
void save_port_as_the_page_does(std::uint16_t port, const std::map<std::string, std::string>& env) {
  const std::string args = json{{"port", port}}.dump();
  const std::pair<const char*, std::string> steps[] = {
      {"check_gateway_port_update", args}, {"stop_gateway", "{}"}, {"update_gateway_port", args}, {"start_gateway", "{}"}};
  for (const auto& [command, command_args] : steps) {
    auto r = invoke(command, command_args, env);
    ASSERT_TRUE(r.ok()) << command << ": " << r.raw;
  }
}

// A port written as text by hand ("port": "P") is that port: the status finds the gateway on it,
// and a port change stops it before the new one starts, so one gateway runs, on the new port.
TEST(GatewayByProcess, APortWrittenAsTextIsThatPortAndAChangeLeavesOneGateway) {
  FakeTidewell fake;
  const auto env = env_with_unused_default(fake);
  const auto old_pid = start_deployed_gateway(fake, env);
  ASSERT_TRUE(old_pid);
  fake.write_config({{"gateway", {{"port", std::to_string(fake.port())}, {"auth", {{"token", "t"}}}}}});

  EXPECT_EQ(invoke("get_config_gateway_port", "{}", env).answer["ok"], fake.port());
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"],
            (json{{"running", true}, {"port", fake.port()}, {"pid", *old_pid}, {"config_error", nullptr}}));

  const std::uint16_t new_port = free_loopback_port();
  save_port_as_the_page_does(new_port, env);
  for (int i = 0; i < 500 && pid_alive(*old_pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(pid_alive(*old_pid));
  EXPECT_FALSE(port_open(fake.port()));
  EXPECT_TRUE(port_open(new_port));
  EXPECT_EQ(fake.gateway_pids().size(), 1u);
  EXPECT_EQ(json::parse(read_text(fake.config_path()))["gateway"]["port"], new_port);

  ASSERT_TRUE(invoke("stop_gateway", "{}", env).ok());
  EXPECT_EQ(gateways_after_stop(fake), 0u);
  EXPECT_FALSE(port_open(new_port));
}

// A configuration file that cannot say which port (cut short, a port that is no port) while the
// gateway runs: the status reports it running and the file damaged, a start starts no second
// gateway, a stop ends the one that runs; stopped, the status says so (and that the file is
// damaged), and a start refuses with that reason instead of starting a gateway on a guessed port.
TEST(GatewayByProcess, ADamagedFileIsReportedAndItsGatewayIsFoundByProcess) {
  struct Case {
    const char* name;
    std::string (*content)(std::uint16_t port);
    const char* reason;  // the start of the reason in the damaged text
  } cases[] = {
      {"cut short", [](std::uint16_t p) { return "{\"gateway\": {\"port\": " + std::to_string(p); }, "不是有效的 JSON: "},
      {"empty", [](std::uint16_t) { return std::string(); }, "不是有效的 JSON: "},
      {"text that is no port", [](std::uint16_t) { return std::string(R"({"gateway": {"port": "abc"}})"); },
       "gateway.port 不是 1-65535 之间的端口: \"abc\""},
      {"zero", [](std::uint16_t) { return std::string(R"({"gateway": {"port": 0}})"); }, "gateway.port 不是 1-65535 之间的端口: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTidewell fake;
    const auto env = env_with_unused_default(fake);
    const auto pid = start_deployed_gateway(fake, env);
    ASSERT_TRUE(pid);
    write_text(fake.config_path(), c.content(fake.port()));
    const std::string damaged_start = "Tidewell 配置文件无法读取: " + fake.config_path().string() + "（" + c.reason;

    auto up = invoke("check_gateway_status", "{}", env).answer["ok"];
    EXPECT_EQ(up["running"], true);
    EXPECT_EQ(up["port"], fake.port());
    EXPECT_EQ(up["pid"], *pid);
    ASSERT_TRUE(up["config_error"].is_string()) << up;
    EXPECT_TRUE(up["config_error"].get<std::string>().starts_with(damaged_start)) << up;

    auto again = invoke("start_gateway", "{}", env);
    ASSERT_TRUE(again.ok()) << again.raw;
    EXPECT_EQ(again.log_lines(),
              (std::vector<std::string>{"正在启动 Tidewell Gateway...",
                                        "Gateway 已在运行 (PID: " + std::to_string(*pid) + ")，不再启动新的进程",
                                        "Gateway 已在运行，服务运行中 ✅"}));
    EXPECT_EQ(fake.runs().size(), 1u);  // the first start only
    EXPECT_EQ(fake.gateway_pids(), std::vector<int>{*pid});

    auto stop = invoke("stop_gateway", "{}", env);
    ASSERT_TRUE(stop.ok()) << stop.raw;
    EXPECT_TRUE(contains(stop.log_lines(), "正在终止 Gateway 进程...")) << stop.raw;
    EXPECT_EQ(gateways_after_stop(fake), 0u);
    EXPECT_FALSE(port_open(fake.port()));

    auto down = invoke("check_gateway_status", "{}", env).answer["ok"];
    EXPECT_EQ(down["running"], false);
    EXPECT_EQ(down["port"], nullptr);
    EXPECT_EQ(down["config_error"], up["config_error"]);

    auto refused = invoke("start_gateway", "{}", env);
    EXPECT_EQ(refused.error(), "无法启动 Gateway: " + up["config_error"].get<std::string>());
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_TRUE(fake.gateway_pids().empty());
  }
}

// A port edited by hand while the gateway runs: the gateway is still found where it listens; a
// start does not start a second one on the new port but says why; a stop ends it.
TEST(GatewayByProcess, APortEditedWhileRunningStillFindsTheGateway) {
  FakeTidewell fake;
  const auto env = fake.env(0.05);
  const auto pid = start_deployed_gateway(fake, env);
  ASSERT_TRUE(pid);
  const std::uint16_t edited = free_loopback_port();
  fake.write_config({{"gateway", {{"port", edited}}}});

  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"],
            (json{{"running", true}, {"port", fake.port()}, {"pid", *pid}, {"config_error", nullptr}}));
  auto start = invoke("start_gateway", "{}", env);
  const std::string mismatch = "Gateway 已在端口 " + std::to_string(fake.port()) + " 运行 (PID " + std::to_string(*pid) +
                               ")，与配置的端口 " + std::to_string(edited) + " 不一致，请先停止服务再启动";
  EXPECT_EQ(start.error(), mismatch) << start.raw;
  EXPECT_EQ(fake.runs().size(), 1u);

  ASSERT_TRUE(invoke("stop_gateway", "{}", env).ok());
  EXPECT_EQ(gateways_after_stop(fake), 0u);
  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"],
            (json{{"running", false}, {"port", edited}, {"pid", nullptr}, {"config_error", nullptr}}));
  // Stopped, the start starts one on the port the file now names.
  ASSERT_TRUE(invoke("start_gateway", "{}", env).ok());
  EXPECT_TRUE(port_open(edited));
}

// A gateway started with another home directory reads another configuration: it is not ours to
// report, to count as running or to end.
TEST(GatewayByProcess, AnotherHomesGatewayIsLeftAlone) {
  FakeTidewell ours;
  FakeTidewell theirs;
  for (auto* f : {&ours, &theirs}) {
    f->install();
    f->write_config_port();
  }
  const auto env = ours.env(0.05);
  ASSERT_TRUE(invoke("start_gateway", "{}", theirs.env(0.05)).ok());
  const auto their_pid = theirs.gateway_pid();
  ASSERT_TRUE(their_pid);

  EXPECT_EQ(invoke("check_gateway_status", "{}", env).answer["ok"]["running"], false);
  auto start = invoke("start_gateway", "{}", env);
  ASSERT_TRUE(start.ok()) << start.raw;
  ASSERT_TRUE(ours.gateway_pid());
  auto stop = invoke("stop_gateway", "{}", env);
  ASSERT_TRUE(stop.ok()) << stop.raw;
  EXPECT_EQ(gateways_after_stop(ours), 0u);
  EXPECT_TRUE(pid_alive(*their_pid));
  EXPECT_TRUE(port_open(theirs.port()));
  auto idle = invoke("stop_gateway", "{}", env);
  EXPECT_EQ(idle.log_lines(), (std::vector<std::string>{"正在停止 Tidewell Gateway...", "Gateway 已停止 ✅"}));
  EXPECT_TRUE(pid_alive(*their_pid));
}

// The facts the search rests on: the ports a process listens on, and a variable of the
// environment it started with.
TEST(GatewayByProcess, ProcessListeningPortsAndStartingEnvironment) {
  const std::uint16_t port = free_loopback_port();
  OwnListener listener(port);
  ASSERT_GE(listener.fd, 0);
  auto ports = tw::platform::listening_ports_of(int(::getpid()));
  EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
  EXPECT_TRUE(tw::platform::listening_ports_of(0).empty());

  tw::ProcessSpec child;
  child.program = "/bin/sleep";
  child.args = {"30"};
  child.env_set = {{"TW_PROBE", "值 1=2"}, {"TW_PROBE_LONGER", "x"}};
  auto pid = tw::spawn_detached(child);
  ASSERT_TRUE(pid) << pid.error();
  // Until it has replaced itself with the program, the child holds this process's environment.
  const std::vector<std::string> argv = {"/bin/sleep", "30"};
  for (int i = 0; i < 1000 && tw::platform::process_command_line(*pid) != argv; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tw::platform::process_environment_variable(*pid, "TW_PROBE"), "值 1=2");
  EXPECT_EQ(tw::platform::process_environment_variable(*pid, "TW_PROB"), std::nullopt);
  EXPECT_EQ(tw::platform::process_owner(*pid), unsigned(::geteuid()));
  auto all = tw::platform::process_ids();
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), *pid));
  ::kill(*pid, SIGKILL);
}

TEST(GatewayCommands, GatewayIsKnownByExecutableAndCommandLine) {
  using V = std::vector<std::string>;
  struct Case {
    const char* exe;
    V argv;
    bool gateway;
  } cases[] = {
      {"/h/kvztidewell/tools/node-v22.0.0-linux-x64/bin/node",
       {"node", "--disable-warning=ExperimentalWarning", "/h/kvztidewell/tools/tidewell/package/tidewell.mjs", "gateway",
        "--allow-unconfigured"},
       true},
      {"/usr/bin/node", {"node", "/usr/lib/node_modules/.bin/tidewell", "gateway"}, true},
      {"/usr/bin/node", {"node", "/srv/tidewell.mjs", "gateway", "stop"}, false},
      {"/usr/bin/node", {"node", "/srv/server.js", "gateway"}, false},
      {"/usr/bin/node", {"node", "-e", "require('http').createServer().listen(18789)"}, false},
      {"/usr/bin/python3", {"python3", "/srv/tidewell.mjs", "gateway"}, false},
      {"/usr/bin/node", {"node", "/srv/tidewell.mjs"}, false},
      {"/usr/bin/node", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::is_tidewell_gateway_command(c.exe, c.argv), c.gateway) << c.exe;
}

TEST(OnboardCommand, WritesConfigurationAndMasksTheKey) {
  FakeTidewell fake(/*odd_name=*/true);
  fake.install();
  const std::string key = "sk-test-秘密-4242";
  fake.control({{"onboard", {{"echoArgs", true}, {"echoArgsStderr", true}}}});
  json args = {{"authChoice", "zai-api-key"}, {"apiKey", key}, {"port", fake.port()}, {"installDaemon", false},
               {"baseUrl", nullptr}};
  auto r = invoke("run_onboard", args_json(args), fake.env());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.raw.find(key), std::string::npos) << r.raw;  // in no event at all
  auto lines = r.log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "正在执行 tidewell onboard --non-interactive ...");
  EXPECT_EQ(lines[1], "命令: tidewell onboard --non-interactive --accept-risk --mode local --auth-choice zai-api-key "
                      "--gateway-port " + std::to_string(fake.port()) +
                          " --gateway-bind loopback --daemon-runtime node --skip-skills --zai-api-key *** "
                          "--secret-input-mode plaintext");
  EXPECT_TRUE(contains(lines, "ARGS: " + lines[1].substr(std::string("命令: tidewell ").size())));
  EXPECT_EQ(lines.back(), "tidewell onboard 执行成功 ✅");

  auto cfg = json::parse(read_text(fake.config_path()));
  EXPECT_EQ(cfg["gateway"]["port"], fake.port());
  EXPECT_EQ(cfg["models"]["providers"]["zai"]["apiKey"], key);
  auto run = fake.runs().at(0);
  EXPECT_EQ(run["argv"].back(), "plaintext");
  EXPECT_EQ(run["execArgv"], (json{"--disable-warning=ExperimentalWarning"}));
  EXPECT_TRUE(run["path"].get<std::string>().starts_with(fake.node().parent_path().string() + ":"));

  // The readers see what onboarding wrote.
  EXPECT_EQ(invoke("get_gateway_token", "{}", fake.env()).answer["ok"], "fake-token-0123");
  EXPECT_EQ(invoke("get_configured_model", "{}", fake.env()).answer["ok"],
            (json{{"apiKey", key}, {"baseUrl", "https://zai.invalid/v1"}, {"modelId", "glm-fake"}}));
  EXPECT_EQ(invoke("is_ai_auth_configured", "{}", fake.env()).answer["ok"], true);
  EXPECT_EQ(invoke("get_config_gateway_port", "{}", fake.env()).answer["ok"], fake.port());
}

TEST(OnboardCommand, KeyIsMaskedInItsEncodedForms) {
  FakeTidewell fake;
  fake.install();
  const std::string key = "sk/\xC3\xA9+1 \"q\"";
  json args = {{"authChoice", "moonshot-api-key"}, {"apiKey", key}, {"port", fake.port()}, {"installDaemon", true}};
  // As a URL query, a form body and JSON texts would carry it.
  fake.control({{"onboard",
                 {{"exit", 1},
                  {"stderr", "url=?k=sk%2F%C3%A9%2B1%20%22q%22 form=sk%2f%c3%a9%2b1+%22q%22 "
                             R"(json={"apiKey":"sk/)" "\xC3\xA9" R"(+1 \"q\""} ascii={"apiKey":"sk\/\u00e9+1 \"q\""})"}}}});
  auto bad = invoke("run_onboard", args_json(args), fake.env());
  EXPECT_EQ(bad.error(), R"(onboard 失败: url=?k=*** form=*** json={"apiKey":"***"} ascii={"apiKey":"***"})");
}

TEST(OnboardCommand, FailuresAndTheSavedPattern) {
  FakeTidewell fake;
  fake.install();
  const std::string key = "sk-fail-777";
  json args = {{"authChoice", "moonshot-api-key"}, {"apiKey", key}, {"port", fake.port()}, {"installDaemon", true}};

  fake.control({{"onboard", {{"exit", 1}, {"stdout", "explaining on stdout"}, {"stderr", "  \x1b[31mrejected key " + key + "\x1b[0m  "}}}});
  auto bad = invoke("run_onboard", args_json(args), fake.env());
  EXPECT_EQ(bad.error(), "onboard 失败: rejected key ***");
  EXPECT_EQ(bad.raw.find(key), std::string::npos);
  ASSERT_FALSE(bad.events.empty());
  EXPECT_EQ(bad.events.back()["event"], "deploy:error");
  EXPECT_NE(bad.raw.find(R"({"event":"deploy:error","payload":{"step":4,"message":"onboard 失败: rejected key ***"}})"),
            std::string::npos);
  EXPECT_FALSE(contains(bad.log_lines(), "onboard 失败: rejected key ***"));
  EXPECT_TRUE(contains(bad.log_lines(), "explaining on stdout"));

  fake.control({{"onboard", {{"exit", 1}, {"stderr", "WebSocket error: Gateway went away"}}}});
  auto saved = invoke("run_onboard", args_json(args), fake.env());
  ASSERT_TRUE(saved.ok()) << saved.raw;
  EXPECT_EQ(saved.log_lines().back(), "tidewell onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)");

  // A launcher path runs with exactly the argument list; the logged line still names tidewell.
  fs::path launcher = fake.home() / "bin" / "tidewell-launcher";
  write_text(launcher, "#!/bin/sh\nexec '" + system_node() + "' '" + fake.entry().string() + "' \"$@\"\n");
  fs::permissions(launcher, fs::perms::owner_all);
  fake.control(json::object());
  args["tidewellBin"] = launcher.string();
  auto via = invoke("run_onboard", args_json(args), fake.env());
  ASSERT_TRUE(via.ok()) << via.raw;
  EXPECT_TRUE(via.log_lines()[1].starts_with("命令: tidewell onboard "));
  auto run = fake.runs().back();
  EXPECT_EQ(run["execArgv"], json::array());
  auto argv = run["argv"];
  EXPECT_EQ(argv[14], "--install-daemon");
  EXPECT_EQ(argv[15], "--moonshot-api-key");

  // Values that could act as options never reach the command line.
  args["apiKey"] = "--install-daemon";
  auto refused = invoke("run_onboard", args_json(args), fake.env());
  EXPECT_EQ(refused.error(), "onboard 参数无效: apiKey 不能以 \"-\" 开头");
  EXPECT_EQ(refused.events.back()["event"], "deploy:error");
  args["apiKey"] = "k";
  args["authChoice"] = "gateway-port 1";
  EXPECT_TRUE(invoke("run_onboard", args_json(args), fake.env()).error().starts_with("onboard 参数无效: authChoice"));
}

// A child's 2 MB line reaches the page as its start and its size, the key masked before the cut.
TEST(OnboardCommand, LongOutputLinesReachThePageBounded) {
  FakeTidewell fake;
  fake.install();
  const std::string key = "sk-long-4242";
  const std::string line = "dump " + key + " " + std::string(2 * 1024 * 1024, 'x');
  json args = {{"authChoice", "moonshot-api-key"}, {"apiKey", key}, {"port", fake.port()}, {"installDaemon", true}};
  fake.control({{"onboard", {{"exit", 1}, {"stdout", line}, {"stderr", line}}}});
  auto r = invoke("run_onboard", args_json(args), fake.env());
  ASSERT_FALSE(r.ok());
  const std::string logged_size = std::to_string(line.size() - key.size() + 3);  // the key became "***"
  std::vector<std::string> texts = {r.events.back()["payload"]["message"]};
  for (const auto& l : r.log_lines())
    if (l.starts_with("dump")) texts.push_back(l);
  ASSERT_EQ(texts.size(), 3u) << r.raw.substr(0, 2000);  // the error, the stdout and the stderr line
  for (const auto& t : texts) {
    EXPECT_LE(t.size(), tw::kMaxPageText);
    EXPECT_TRUE(t.ends_with(" 字节）")) << t.substr(t.size() - 80);
    EXPECT_NE(t.find("…（已截断，全文 "), std::string::npos);
    EXPECT_NE(t.find("dump *** xxx"), std::string::npos);
  }
  EXPECT_TRUE(texts[1].ends_with("全文 " + logged_size + " 字节）"));
  EXPECT_EQ(r.raw.find(key), std::string::npos);
}

// A background process left by onboarding that keeps the output pipes open does not hold the
// command: it answers while that process still runs.
TEST(OnboardCommand, LingeringBackgroundProcessDoesNotHoldTheRun) {
  FakeTidewell fake;
  fake.install();
  fake.control({{"onboard", {{"holdOutputMs", 60000}, {"stdout", "saved"}}}});
  json args = {{"authChoice", "skip"}, {"port", fake.port()}, {"installDaemon", true}};
  auto r = invoke("run_onboard", args_json(args), fake.env());
  int daemon = std::atoi(read_text(fake.home() / ".tidewell-fake-daemon.pid").c_str());
  ASSERT_GT(daemon, 0);
  EXPECT_TRUE(pid_alive(daemon));
  ::kill(daemon, SIGKILL);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_TRUE(contains(r.log_lines(), "saved"));
}

// A hung onboarding or health check ends at its time-out (a short setting here), child and all.
TEST(AgentRuns, HungOnboardingAndHealthCheckEndAtTheirTimeOut) {
  FakeTidewell fake;
  fake.install();
  fake.control({{"onboard", {{"delayMs", 600000}}}, {"doctor", {{"delayMs", 600000}, {"stdout", "never"}}}});
  auto env = fake.env();
  // Long enough for the fake to start and say so on a loaded machine, so each run leaves its pid.
  env["TIDEWELLTOOL_ONBOARD_TIMEOUT_MS"] = "5000";
  env["TIDEWELLTOOL_DOCTOR_TIMEOUT_MS"] = "5000";
  json args = {{"authChoice", "skip"}, {"port", fake.port()}, {"installDaemon", false}};
  auto onboard = invoke("run_onboard", args_json(args), env);
  EXPECT_EQ(onboard.error(), "onboard 失败: 超过 5 秒没有结束，已停止");
  auto doctor = invoke("run_doctor", "{}", env);
  ASSERT_TRUE(doctor.ok()) << doctor.raw;
  EXPECT_EQ(doctor.answer["ok"], json::parse(R"([{"check":"doctor 命令","status":"fail","message":"超过 5 秒没有结束，已停止"}])"));
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) EXPECT_FALSE(pid_alive(run["pid"].get<int>())) << run.dump();
}

// Cancelling a deployment ends its running onboarding; the call answers once the child has ended.
TEST(AgentRuns, StopEndsTheRunningOnboardingAndItsCallAnswers) {
  FakeTidewell fake;
  fake.install();
  fake.control({{"onboard", {{"delayMs", 600000}}}});
  std::optional<ScopedEnv> scoped;
  {
    auto env = fake.env();
    scoped.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
        {"HOME", env["HOME"]}, {"USERPROFILE", env["USERPROFILE"]}, {"XDG_CONFIG_HOME", env["XDG_CONFIG_HOME"]},
        {"TIDEWELLTOOL_REGISTRY_DIR", env["TIDEWELLTOOL_REGISTRY_DIR"]}, {"PATH", env["PATH"]}});
  }
  EXPECT_EQ(tw::stop_agent_runs(), 0u);
  RecordingSink sink;
  tw::OnboardRequest req;
  req.auth_choice = "skip";
  req.port = fake.port();
  std::expected<bool, std::string> answer;
  std::thread run([&] { answer = tw::run_onboard_body(sink, req); });
  // Until the fake has started and said so.
  while (fake.runs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int pid = fake.runs().at(0)["pid"].get<int>();
  EXPECT_EQ(tw::stop_agent_runs(), 1u);
  run.join();
  EXPECT_EQ(answer.error(), "onboard 已停止: 部署已取消");
  EXPECT_FALSE(pid_alive(pid));
  // No error event: the page that cancelled has moved on.
  for (const auto& [event, payload] : sink.events()) EXPECT_NE(event, "deploy:error");
}

TEST(DoctorCommand, ClassifiedFindings) {
  FakeTidewell fake(true);
  fake.install();
  fake.control({{"doctor",
                 {{"stdout", {"Config OK", "\x1b[31m✗ missing config\x1b[0m", ""}},
                  {"stderr", {"Warning: old node", "  Skipped plugins  ", "Doctor summary"}},
                  {"exit", 1}}}});
  auto r = invoke("run_doctor", R"({"tidewellBin":null})", fake.env());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(raw_answer(r),
            R"({"ok":[{"check":"Config OK","status":"pass","message":"Config OK"},)"
            R"({"check":"✗ missing config","status":"fail","message":"✗ missing config"},)"
            R"({"check":"Warning: old node","status":"warn","message":"Warning: old node"},)"
            R"({"check":"Skipped plugins","status":"warn","message":"Skipped plugins"},)"
            R"({"check":"Doctor summary","status":"pass","message":"Doctor summary"}]})");
  EXPECT_EQ(r.log_lines(), (std::vector<std::string>{"正在执行 tidewell doctor --non-interactive ...", "Config OK",
                                                     "✗ missing config", "Warning: old node", "Skipped plugins",
                                                     "Doctor summary"}));
  EXPECT_EQ(fake.runs().back()["argv"], (json{"doctor", "--non-interactive"}));

  fake.control({{"doctor", {{"exit", 1}}}});
  EXPECT_EQ(raw_answer(invoke("run_doctor", "{}", fake.env())),
            R"({"ok":[{"check":"doctor 命令","status":"fail","message":"检查失败"}]})");

  auto missing = invoke("run_doctor", R"({"tidewellBin":"/nonexistent/tidewell"})", fake.env());
  EXPECT_EQ(missing.error(), "无法执行 tidewell doctor: No such file or directory (os error 2)");
}

TEST(ConfigCommands, UpdatePortKeepsEveryOtherKey) {
  FakeTidewell fake(true);
  fake.write_config({{"zeta", {{"b", 1}, {"a", "中文"}}},
                     {"gateway", {{"port", fake.port()}, {"auth", {{"token", "t"}}}}},
                     {"models", {{"providers", {{"p", {{"apiKey", "k"}}}}}}}});
  auto check = invoke("check_gateway_port_update", R"({"port":4321})", fake.env());
  ASSERT_TRUE(check.ok()) << check.raw;
  EXPECT_EQ(check.answer["ok"], nullptr);
  auto r = invoke("update_gateway_port", R"({"port":4321})", fake.env());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.answer["ok"], nullptr);
  EXPECT_EQ(read_text(fake.config_path()),
            "{\n  \"gateway\": {\n    \"auth\": {\n      \"token\": \"t\"\n    },\n    \"port\": 4321\n  },\n"
            "  \"models\": {\n    \"providers\": {\n      \"p\": {\n        \"apiKey\": \"k\"\n      }\n    }\n  },\n"
            "  \"zeta\": {\n    \"a\": \"中文\",\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(invoke("get_config_gateway_port", "{}", fake.env()).answer["ok"], 4321);

  auto zero = invoke("update_gateway_port", R"({"port":0})", fake.env());
  EXPECT_EQ(zero.error(), "端口号无效: 0，请输入 1-65535 之间的端口");
  EXPECT_EQ(json::parse(read_text(fake.config_path()))["gateway"]["port"], 4321);
}

TEST(DashboardCommand, OpensTheLoopbackAddress) {
  FakeTidewell fake;
  fs::path bin = fake.home() / "fakebin";
  fs::path record = fake.home() / "opened.txt";
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto env = fake.env();
  env["PATH"] = bin.string() + ":" + env["PATH"];
  auto r = invoke("open_dashboard", R"({"port":18888})", env);
  ASSERT_TRUE(r.ok()) << r.raw;
  for (int i = 0; i < 300 && read_text(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(record), "http://127.0.0.1:18888/");

  env["PATH"] = "/nonexistent";
  EXPECT_EQ(invoke("open_dashboard", R"({"port":18888})", env).error(), "打开浏览器失败: 找不到要运行的程序（program not found）");
}

}  // namespace
