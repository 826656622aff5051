#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lib/command.hpp"

namespace tw {

// What the page receives: ok with the result's JSON text, or the error text.
struct CallResult {
  bool ok = false;
  std::string body;  // JSON text when ok, the error text otherwise
};

// One call as the shell delivers it. The answer channel may be used from any thread, once.
struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> payload;
  std::function<void(CallResult)> answer;
};

// Runs asynchronous bodies off the main thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
};

// A pool that starts another worker whenever every worker is busy, so a body that waits (network,
// child process, timer) never holds up another task. Idle workers end after `idle_retire`; past
// `max_threads` workers, tasks wait their turn, so a flood of calls cannot exhaust the process's threads.
class WorkerPool : public TaskRunner {
 public:
  virtual std::size_t threads() const = 0;  // workers alive now
};
inline constexpr std::chrono::milliseconds kWorkerIdleRetire{30000};
std::unique_ptr<WorkerPool> make_worker_pool(std::size_t max_threads,
                                             std::chrono::milliseconds idle_retire = kWorkerIdleRetire);
// Bounded by the setting TASK_THREADS_MAX.
std::unique_ptr<WorkerPool> make_worker_pool();
// The process's pool for short blocking waits (sleeps, samples) that a task hands off.
TaskRunner& blocking_pool();

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// Looks the name up, decodes and runs. false: the name is unknown and the call was not answered.
// `env` must outlive every task started here.
bool dispatch_invoke(CommandCall call, std::span<const CommandSpec> table, CommandEnv& env, TaskRunner& runner);

// Decoding, exposed for tests. The answer is the refusal text on failure.
std::expected<Args, std::string> decode_arguments(const CommandSpec& cmd_spec,
                                                  const std::variant<nlohmann::json, std::vector<std::uint8_t>>& payload);
// The description of a JSON value used in refusal texts.
std::string describe_json_value(const nlohmann::json& v);
// Serialises a body's answer as the page receives it.
CallResult to_call_result(const Answer& answer);

}  // namespace tw
