#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

// Where commands send their events; the shell broadcasts to local pages, tests record.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// A sink that drops everything (for callers that have no listener).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

inline void emit_log_line(EventSink& sink, std::string_view line) {
  sink.emit("deploy:log", nlohmann::ordered_json{{"line", std::string(line)}});
}
inline void emit_deploy_error(EventSink& sink, std::uint32_t step, std::string_view message) {
  sink.emit("deploy:error", nlohmann::ordered_json{{"step", step}, {"message", std::string(message)}});
}

}  // namespace tw
