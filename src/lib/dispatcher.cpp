/*
 * Turns a page's call into a run of the matching command body and its answer into a CallResult.
 * dispatch_invoke finds the row by name, decode_arguments checks every payload key against the
 * row's ArgKind and builds Args in table order, and run_call runs the handler and catches its
 * exceptions; an asynchronous row is posted to a TaskRunner instead of run on the caller's thread.
 * GrowingPool is that runner: one mutex guards its queue, its live and retired threads, the idle
 * count and the stop flag. Refusal texts describe the offending value through describe_json_value.
 */
#include "lib/dispatcher.hpp"

#include <glib.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/settings.hpp"
#include "support/text.hpp"

namespace tw {

using nlohmann::json;

namespace {

class GrowingPool final : public WorkerPool {
 public:
  // A maximum of 0 is raised to 1, so start_worker can still be reached once nothing is idle.
  GrowingPool(std::size_t max_threads, std::chrono::milliseconds idle_retire)
      : max_(max_threads == 0 ? 1 : max_threads), idle_retire_(idle_retire) {}
  ~GrowingPool() override {
    // Threads are moved out under the lock and joined only after it is released, because each
    // worker must take mu_ to drain the queue and see stop_.
    std::list<std::thread> all;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      all.splice(all.end(), workers_);
      all.splice(all.end(), retired_);
    }
    cv_.notify_all();
    // The workers still running finish what is queued before they end.
    for (auto& t : all) t.join();
  }
  void post(std::function<void()> task) override {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
      ended.swap(retired_);
      // A worker starts only when queued tasks outnumber the waiting workers: with 2 idle and a
      // third task queued, one more starts, if below max_ and not stopping.
      if (queue_.size() > idle_ && !stop_ && workers_.size() < max_) start_worker();
      cv_.notify_one();
    }
    // Threads that retired themselves are joined here, outside the lock, so other callers do not
    // wait on the join.
    for (auto& t : ended) t.join();
  }
  std::size_t threads() const override {
    std::lock_guard lock(mu_);
    return workers_.size();
  }

 private:
  using Slot = std::list<std::thread>::iterator;

  // Called with mu_ held. Without a new thread the task stays queued for the workers there are.
  void start_worker() {
    // The list slot exists before the thread, so the thread gets its own iterator; list iterators
    // stay valid while other threads are added or spliced away.
    workers_.emplace_back();
    Slot slot = std::prev(workers_.end());
    try {
      *slot = std::thread([this, slot] { run(slot); });
    } catch (const std::system_error&) {
      workers_.erase(slot);
    }
  }

  // The queue is drained before stop_ is checked, so tasks posted before the destructor still run.
  void run(Slot slot) {
    std::unique_lock lock(mu_);
    while (true) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // the task's captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (stop_) return;
      // idle_ counts the workers parked in the wait below; post compares it with the queue length.
      ++idle_;
      // False only when the wait timed out with nothing queued and no stop requested.
      bool woken = cv_.wait_for(lock, idle_retire_, [this] { return stop_ || !queue_.empty(); });
      --idle_;
      if (!woken) {
        // Joined by the next post or by the destructor; this thread touches nothing of the pool after.
        retired_.splice(retired_.end(), workers_, slot);
        return;
      }
    }
  }

  const std::size_t max_;
  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> workers_;
  std::list<std::thread> retired_;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

// The words used after "expected" in refusals; the application handle is never decoded, so it has
// none.
const char* expectation(ArgKind k) {
  switch (k) {
    case ArgKind::text:
    case ArgKind::opt_text: return "a string";
    case ArgKind::borrowed_text: return "a borrowed string";
    case ArgKind::boolean: return "a boolean";
    case ArgKind::u16: return "u16";
    case ArgKind::u32: return "u32";
    case ArgKind::u64: return "u64";
    case ArgKind::i32: return "i32";
    case ArgKind::text_list:
    case ArgKind::opt_text_list: return "a sequence";
    case ArgKind::app_handle: break;
  }
  return "";
}

bool is_optional(ArgKind k) { return k == ArgKind::opt_text || k == ArgKind::opt_text_list; }

std::string invalid_type(const json& v, const char* exp) { return "invalid type: " + describe_json_value(v) + ", expected " + exp; }
std::string invalid_value(const json& v, const char* exp) { return "invalid value: " + describe_json_value(v) + ", expected " + exp; }

// For u16, 70000 is an integer and so gives "invalid value ... expected u16", while 1.5 or "7"
// give "invalid type".
std::expected<ArgValue, std::string> decode_value(ArgKind kind, const json& v) {
  switch (kind) {
    case ArgKind::text:
    case ArgKind::borrowed_text:
    case ArgKind::opt_text:
      if (v.is_string()) return ArgValue(v.get<std::string>());
      return std::unexpected(invalid_type(v, expectation(kind)));
    case ArgKind::boolean:
      if (v.is_boolean()) return ArgValue(v.get<bool>());
      return std::unexpected(invalid_type(v, expectation(kind)));
    case ArgKind::u16:
    case ArgKind::u32:
    case ArgKind::u64: {
      if (!v.is_number_integer()) return std::unexpected(invalid_type(v, expectation(kind)));
      std::uint64_t max = kind == ArgKind::u16   ? 65535u
                          : kind == ArgKind::u32 ? 4294967295u
                                                 : std::numeric_limits<std::uint64_t>::max();
      // Parsed text gives unsigned for non-negative numbers, but values built in code may be signed.
      if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
        auto n = v.get<std::uint64_t>();
        if (n <= max) return ArgValue(n);
      }
      return std::unexpected(invalid_value(v, expectation(kind)));
    }
    case ArgKind::i32: {
      if (!v.is_number_integer()) return std::unexpected(invalid_type(v, expectation(kind)));
      // An unsigned 3000000000 exceeds the i32 maximum and is refused; values that fit are stored
      // widened to int64.
      if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= std::uint64_t(std::numeric_limits<std::int32_t>::max())) return ArgValue(std::int64_t(n));
      } else {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
          return ArgValue(n);
      }
      return std::unexpected(invalid_value(v, expectation(kind)));
    }
    case ArgKind::text_list:
    case ArgKind::opt_text_list: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, expectation(kind)));
      std::vector<std::string> out;
      for (const auto& e : v) {
        // A bad element is named itself, expecting "a string", not the whole list.
        if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
      }
      return ArgValue(std::move(out));
    }
    case ArgKind::app_handle: break;
  }
  // Reached only for the application handle, which decode_arguments skips before calling here.
  return ArgValue{};
}

// Controls, format, surrogates, private use, unassigned and every separator but
// the plain blank would be invisible or ambiguous in an error text.
bool printable(char32_t cp) {
  switch (g_unichar_type(gunichar(cp))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return false;
    case G_UNICODE_SPACE_SEPARATOR: return cp == ' ';
    default: return true;
  }
}

// Shortest digits that read back as d, written out without an exponent.
std::string shortest_float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr);
  std::string out;
  if (sci.starts_with('-')) { out = "-"; sci.remove_prefix(1); }
  auto e_pos = sci.find('e');
  int exp = 0;
  // An exponent sign of '+' is skipped, while '-' is left for from_chars to read as negative.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(std::size_t(-point), '0') + digits;
  } else if (std::size_t(point) >= digits.size()) {
    out += digits + std::string(std::size_t(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
  }
  return out;
}

std::string escape_debug(const std::string& s) {
  std::string out;
  std::string_view rest = s;
  while (!rest.empty()) {
    const auto ch = next_utf8_char(rest);
    const char32_t cp = ch.code_point;
    rest.remove_prefix(ch.length);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!printable(cp)) {
      char hex[16];
      auto r = std::to_chars(hex, hex + sizeof hex, std::uint32_t(cp), 16);
      out += "\\u{" + std::string(hex, r.ptr) + "}";
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<WorkerPool> make_worker_pool(std::size_t max_threads, std::chrono::milliseconds idle_retire) {
  return std::make_unique<GrowingPool>(max_threads, idle_retire);
}

std::unique_ptr<WorkerPool> make_worker_pool() {
  return make_worker_pool(std::size_t(numeric_setting("TASK_THREADS_MAX")));
}

TaskRunner& blocking_pool() {
  // Built on the first call, so TASK_THREADS_MAX is read once for the process's lifetime.
  static GrowingPool pool(std::size_t(numeric_setting("TASK_THREADS_MAX")), kWorkerIdleRetire);
  return pool;
}

// Arrays and objects are named without their content; numbers and strings show their value, e.g.
// integer `5` or string "a\"b".
std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      return "floating point `" + shortest_float_text(v.get<double>()) + "`";
    }
    case json::value_t::string: return "string \"" + escape_debug(v.get<std::string>()) + "\"";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

// One value per table row, the application handle included as an empty placeholder, so position i
// here is the i-th field of the record the body reads.
std::expected<Args, std::string> decode_arguments(const CommandSpec& cmd_spec,
                                                  const std::variant<json, std::vector<std::uint8_t>>& payload) {
  std::vector<ArgValue> values;
  values.reserve(cmd_spec.args.size());
  const json* obj = std::get_if<json>(&payload);
  for (const auto& a : cmd_spec.args) {
    if (a.kind == ArgKind::app_handle) {
      values.emplace_back();
      continue;
    }
    auto refuse = [&](const std::string& cause) {
      return std::unexpected("invalid args `" + std::string(a.key) + "` for command `" + cmd_spec.name + "`: " + cause);
    };
    // A bytes payload is refused at the first keyed argument; a row with no keyed arguments
    // accepts it.
    if (!obj)
      return refuse("command " + std::string(cmd_spec.name) + " expected a value for key " + a.key +
                    " but the IPC call used a bytes payload");
    const json* v = nullptr;
    // A JSON payload that is not an object has no keys: optional arguments become empty and the
    // first required one is refused as missing.
    if (obj->is_object()) {
      auto it = obj->find(a.key);
      if (it != obj->end()) v = &*it;
    }
    if (!v) {
      if (is_optional(a.kind)) {
        values.emplace_back();
        continue;
      }
      return refuse("command " + std::string(cmd_spec.name) + " missing required key " + a.key);
    }
    // null counts as absent only for optional kinds; for a required one it reaches decode_value
    // and is refused as an invalid type.
    if (is_optional(a.kind) && v->is_null()) {
      values.emplace_back();
      continue;
    }
    auto d = decode_value(a.kind, *v);
    if (!d) return refuse(d.error());
    values.push_back(std::move(*d));
  }
  return Args(std::move(values));
}

CallResult to_call_result(const Answer& answer) {
  if (!answer) return {false, answer.error()};
  // The replace handler keeps invalid UTF-8 in an answer from throwing during serialisation.
  return {true, answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  // Linear search; with two rows of the same name, the first wins.
  for (const auto& c : table)
    if (name == c.name) return &c;
  return nullptr;
}

namespace {
CallResult run_call(const CommandSpec& cmd_spec, const std::variant<json, std::vector<std::uint8_t>>& payload,
                    CommandEnv& env) {
  auto args = decode_arguments(cmd_spec, payload);
  if (!args) return {false, args.error()};
  // Decoding refusals return before the body runs; only std::exception from the body is turned
  // into an answer here.
  try {
    return to_call_result(cmd_spec.handler(*args, env));
  } catch (const std::exception& e) {
    // A fault in a body answers the call instead of leaving the page waiting for ever.
    return {false, std::string("internal error: ") + e.what()};
  }
}
}  // namespace

bool dispatch_invoke(CommandCall call, std::span<const CommandSpec> table, CommandEnv& env, TaskRunner& runner) {
  const CommandSpec* cmd_spec = find_command(table, call.name);
  if (!cmd_spec) return false;
  if (cmd_spec->mode == Mode::sync) {
    call.answer(run_call(*cmd_spec, call.payload, env));
    return true;
  }
  // CommandCall is moved into a shared pointer so the posted task stays copyable; cmd_spec points
  // into the table, so the table too must outlive the task.
  auto shared = std::make_shared<CommandCall>(std::move(call));
  runner.post([cmd_spec, shared, &env] { shared->answer(run_call(*cmd_spec, shared->payload, env)); });
  return true;
}

}  // namespace tw
