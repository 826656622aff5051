// bench-pool [--probes N] [--runs R]
// How long quick calls take while N gateway status probes wait on a loopback port that accepts and
// never answers, against the same calls with nothing in flight. Calls go through dispatch_invoke with
// the real command table and the pool the window uses. Runs alternate loaded and idle; prints min and
// median of each and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/events.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts every connection and keeps it open without a byte of reply.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4096) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("listener");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~SilentListener() {
    stop_ = true;
    thread_.join();
    drop_connections();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits until `n` connections are held, or `limit` passed; answers how many are held.
  std::size_t wait_held(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return held_.size() >= n; });
    return held_.size();
  }
  void drop_connections() {
    std::lock_guard lock(mu_);
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      held_.push_back(c);
      cv_.notify_all();
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
  std::thread thread_;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Bench {
  tw::NullEventSink sink;
  tw::CommandEnv env{sink, nullptr};
  std::unique_ptr<tw::TaskRunner> pool = tw::make_worker_pool();

  // Time from handing the call over to its answer.
  double call(const char* name, nlohmann::json args) {
    std::promise<tw::CallResult> answered;
    auto done = answered.get_future();
    auto t0 = Clock::now();
    if (!tw::dispatch_invoke({name, std::move(args), [&](tw::CallResult r) { answered.set_value(std::move(r)); }},
                             tw::command_table(), env, *pool)) {
      std::fprintf(stderr, "%s: not in the table\n", name);
      std::exit(1);
    }
    auto r = done.get();
    double us = micros(Clock::now() - t0);
    if (!r.ok) {
      std::fprintf(stderr, "%s failed: %s\n", name, r.body.c_str());
      std::exit(1);
    }
    return us;
  }
  // greet runs in place; the figure is the median of a burst of calls.
  double greet() {
    std::vector<double> t;
    for (int i = 0; i < 51; ++i) t.push_back(call("greet", {{"name", "bench"}}));
    return median(t);
  }
  // A quick asynchronous command (reads the agent's small configuration file) on the pool.
  double quick_async() { return call("get_config_gateway_port", nlohmann::json::object()); }
};

struct Sample {
  double greet;
  double quick;
};

void print_row(const char* what, const std::vector<double>& ours, const std::vector<double>& base) {
  double om = *std::min_element(ours.begin(), ours.end()), omed = median(ours);
  double bm = *std::min_element(base.begin(), base.end()), bmed = median(base);
  std::printf("%-40s ours %10.1f / %10.1f us   baseline %8.1f / %8.1f us   ratio %7.2fx / %7.2fx\n", what, om, omed,
              bm, bmed, om / bm, omed / bmed);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t probes = 1000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--probes") probes = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  // Each probe holds a socket at both ends.
  rlimit nofile{};
  ::getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &nofile);

  SilentListener listener;
  // A private HOME whose agent configuration names the silent port.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tw-bench-pool-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path home = tmpl;
  std::filesystem::create_directories(home / ".tidewell");
  std::ofstream(home / ".tidewell/tidewell.json") << R"({"gateway":{"port":)" << listener.port() << "}}\n";
  ::setenv("HOME", home.c_str(), 1);

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("bench-pool: %zu status probes against a silent loopback port, %d interleaved runs, %u CPUs, load %.2f %.2f %.2f\n",
              probes, runs, std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  Bench bench;
  bench.greet();
  bench.quick_async();  // first use: the configuration file is in the page cache, a worker exists

  std::vector<double> greet_loaded, greet_idle, quick_loaded, quick_idle;
  std::size_t least_in_flight = probes;
  for (int run = 0; run < runs; ++run) {
    auto idle = [&] {
      greet_idle.push_back(bench.greet());
      quick_idle.push_back(bench.quick_async());
    };
    auto loaded = [&] {
      std::atomic<std::size_t> answered{0};
      std::promise<void> all_answered;
      for (std::size_t i = 0; i < probes; ++i)
        tw::dispatch_invoke({"check_gateway_status", nlohmann::json::object(),
                             [&](tw::CallResult) {
                               if (++answered == probes) all_answered.set_value();
                             }},
                            tw::command_table(), bench.env, *bench.pool);
      // Measure once every probe is connected and waiting, well inside their 3 s limit.
      std::size_t held = listener.wait_held(probes, std::chrono::milliseconds(2000));
      least_in_flight = std::min(least_in_flight, held - std::min(held, answered.load()));
      greet_loaded.push_back(bench.greet());
      quick_loaded.push_back(bench.quick_async());
      all_answered.get_future().wait();
      listener.drop_connections();
    };
    if (run % 2 == 0) {
      loaded();
      idle();
    } else {
      idle();
      loaded();
    }
  }
  std::printf("probes connected and unanswered when measuring: at least %zu of %zu\n", least_in_flight, probes);
  std::printf("min / median over runs; ours = with the probes in flight, baseline = idle application\n");
  print_row("greet (sync, median of 51 calls)", greet_loaded, greet_idle);
  print_row("get_config_gateway_port (async)", quick_loaded, quick_idle);
  std::fflush(stdout);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
