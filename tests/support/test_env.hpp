/*
 * Shared helpers for tests. They read fuzz fixture bytes from the source tree and give each test a
 * uniquely named temporary directory that is deleted with its contents at scope end. They change
 * environment variables and restore them under tw::environment_mutex(), and collect emitted events
 * under a lock. They also run the invoke harness as a child process and split its standard output
 * into event lines and one answer, so failures show up as error answers rather than exceptions.
 */
#pragma once
// Shared test helpers: private temporary directories, scoped environment variables, and running the
// invoke harness as a real child process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/events.hpp"
#include "support/process.hpp"

namespace twtest {

namespace fs = std::filesystem;

// An input a fuzz target found, kept as a regression fixture: tests/fixtures/fuzz/<target>/<name>.
inline std::string fuzz_fixture(const std::string& target_and_name) {
  // A fixture that cannot be opened reads back as an empty string rather than failing, so callers
  // assert its size.
  std::ifstream in(fs::path(TW_SOURCE_DIR) / "tests/fixtures/fuzz" / target_and_name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tw-test-") {
    // mkdtemp replaces the trailing six X's in place, so the template must sit in a writable
    // buffer; on failure the whole test run aborts.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) environment variables for the scope, restoring them afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    // The lock is held across the whole list, so no other environment reader sees a partly applied
    // set.
    std::lock_guard lock(tw::environment_mutex());
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      // The prior value, or nullopt when the name was unset, is saved before the change so the
      // destructor can put it back exactly.
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  ~ScopedEnv() {
    std::lock_guard lock(tw::environment_mutex());
    // Restoring in reverse makes a name listed twice end at its original value: with A unset,
    // {A=1},{A=2} saves (A,unset),(A,"1"), then sets A=1 and finally unsets it.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records events for assertions.
class RecordingSink final : public tw::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    // Filters a copy taken under the lock; a log event without a line gives an empty string.
    for (const auto& [e, p] : events())
      if (e == "deploy:log") out.push_back(p.value("line", ""));
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// One run of the invoke harness: its events and its answer.
struct InvokeResult {
  std::vector<nlohmann::json> events;
  nlohmann::json answer;  // {"ok":…} or {"error":"…"}
  std::string raw;
  bool ok() const { return answer.contains("ok"); }
  std::string error() const { return answer.value("error", ""); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.value("event", "") == "deploy:log") out.push_back(e["payload"].value("line", ""));
    return out;
  }
};

inline std::string harness_path() { return std::string(TW_BINARY_DIR) + "/tidewell-invoke"; }

inline InvokeResult invoke(const std::string& command, const std::string& json_args = "{}",
                           std::map<std::string, std::string> env = {}) {
  tw::ProcessSpec proc_spec;
  proc_spec.program = harness_path();
  proc_spec.args = {command, json_args};
  proc_spec.env_set = std::move(env);
  auto out = tw::run_process(proc_spec);
  InvokeResult r;
  if (!out) {
    // When the child cannot start, events stay empty and the answer carries the reason.
    r.answer = {{"error", "harness did not start: " + out.error()}};
    return r;
  }
  r.raw = out->out;
  std::size_t start = 0;
  while (start < out->out.size()) {
    auto end = out->out.find('\n', start);
    if (end == std::string::npos) end = out->out.size();
    // Parsing does not throw: lines that are not JSON are skipped, and any JSON line without an
    // "event" key replaces the answer, so the last one wins.
    auto line = nlohmann::json::parse(out->out.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (line.is_discarded()) continue;
    if (line.contains("event")) r.events.push_back(line);
    else r.answer = line;
  }
  // A null answer means no non-event JSON line arrived, so the child's stderr is kept in the
  // error.
  if (r.answer.is_null()) r.answer = {{"error", "no answer; stderr: " + out->err}};
  return r;
}

}  // namespace twtest
