#pragma once
// The program's fixed pauses (probe intervals, retry gaps). Shipping code never sets a scale
// source, so every wait is nominal; test programs and harnesses install one to shorten them.
#include <chrono>
#include <optional>
#include <string_view>

namespace tw {

// Returns the factor for the next wait; called at every wait, so a test may change it between waits.
using WaitScaleSource = double (*)();
void set_wait_scale_source(WaitScaleSource source);

// A positive decimal factor (the whole text, 0 < s < 1e6); nothing for anything else.
std::optional<double> parse_wait_scale(std::string_view text);

std::chrono::milliseconds scaled_wait(std::chrono::milliseconds nominal);
void sleep_scaled(std::chrono::milliseconds nominal);

}  // namespace tw
