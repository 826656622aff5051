/*
 * Scales the program's fixed pauses by a factor read through an atomically stored function
 * pointer: scaled_wait calls it at every wait and multiplies the nominal milliseconds (1.0 when no
 * source is set), and sleep_scaled sleeps for the result.
 */
#include "support/waits.hpp"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace tw {

namespace {
std::atomic<WaitScaleSource> scale_source{nullptr};
}  // namespace

void set_wait_scale_source(WaitScaleSource source) { scale_source.store(source); }

std::optional<double> parse_wait_scale(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const double f = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !(f > 0 && f < 1e6)) return std::nullopt;
  return f;
}

std::chrono::milliseconds scaled_wait(std::chrono::milliseconds nominal) {
  const WaitScaleSource source = scale_source.load();
  const double factor = source ? source() : 1.0;
  // The product is truncated toward zero, so 100 ms at factor 0.015 gives 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(double(nominal.count()) * factor));
}

void sleep_scaled(std::chrono::milliseconds nominal) { std::this_thread::sleep_for(scaled_wait(nominal)); }

}  // namespace tw
