// tidewell-invoke COMMAND ['JSON-ARGS']
// Hands one call to the dispatcher with the real command table, as a call from the main window's
// page reaches it. Prints each event as {"event":…,"payload":…}, then {"ok":…} or {"error":"…"}.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands/command_table.hpp"
#include "lib/dispatcher.hpp"

namespace {

std::mutex out_mu;

void print_line(const nlohmann::ordered_json& j) {
  std::lock_guard lock(out_mu);
  std::string s = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingSink final : public tw::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    print_line({{"event", std::string(event)}, {"payload", payload}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s COMMAND ['JSON-ARGS']\n", argv[0]);
    return 2;
  }
  nlohmann::json payload = nlohmann::json::object();
  if (argc == 3) {
    payload = nlohmann::json::parse(argv[2], nullptr, false);
    if (payload.is_discarded()) {
      std::fprintf(stderr, "JSON-ARGS is not valid JSON\n");
      return 2;
    }
  }
  PrintingSink sink;
  tw::CommandEnv env{sink, nullptr};
  auto pool = tw::make_worker_pool();
  std::promise<tw::CallResult> answered;
  auto done = answered.get_future();
  tw::CommandCall call{argv[1], payload, [&answered](tw::CallResult r) { answered.set_value(std::move(r)); }};
  if (!tw::dispatch_invoke(std::move(call), tw::command_table(), env, *pool)) {
    print_line({{"error", "Command " + std::string(argv[1]) + " not found"}});
  } else {
    auto r = done.get();
    if (r.ok) {
      print_line({{"ok", nlohmann::ordered_json::parse(r.body)}});
    } else {
      print_line({{"error", r.body}});
    }
  }
  std::fflush(stdout);
  // TIDEWELL_INVOKE_LINGER_MS keeps the process alive after the answer, so a test can watch what a
  // body started in the background do to it (install_update ends the process itself).
  if (const char* linger = std::getenv("TIDEWELL_INVOKE_LINGER_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
  // Bodies may have left detached helpers (reapers, a started gateway); do not wait for them.
  _exit(0);
}
