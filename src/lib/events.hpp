#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/text.hpp"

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

// The most bytes of one text from outside (a child's line, an error) that an event carries: one
// 20 MB line laid out in the page freezes the window. The page bounds by the same rule
// (frontend/src/lib/pageText.ts), so a text cut here passes there unchanged.
inline constexpr std::size_t kMaxPageText = 4096;

// The text itself when short enough; else its start, an ellipsis and its full size. Mask secrets
// before this: a cut could split one.
inline std::string bound_page_text(std::string_view text) {
  if (text.size() <= kMaxPageText) return std::string(text);
  std::string out(utf8_truncate(text, kMaxPageText - 64));
  out += fmt::format("…（已截断，全文 {} 字节）", text.size());
  return out;
}

inline void emit_log_line(EventSink& sink, std::string_view line) {
  sink.emit("deploy:log", nlohmann::ordered_json{{"line", bound_page_text(line)}});
}
inline void emit_deploy_error(EventSink& sink, std::uint32_t step, std::string_view message) {
  sink.emit("deploy:error", nlohmann::ordered_json{{"step", step}, {"message", bound_page_text(message)}});
}

}  // namespace tw
