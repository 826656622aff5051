#pragma once
// The health check: running `tidewell doctor` and reading its findings.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"

namespace tw {

struct DoctorCheck {
  std::string check;
  std::string status;  // "pass", "fail", "warn"
  std::string message;
};
nlohmann::ordered_json to_json(const DoctorCheck& c);

// "pass" / "fail" / "warn" for one finding's text.
std::string classify_doctor_line(std::string_view text);
// Findings from the decoded, joined output (stdout "\n" stderr), plus the exit code fallback.
std::vector<DoctorCheck> doctor_findings(std::string_view joined_output, int exit_code);

std::expected<std::vector<DoctorCheck>, std::string> run_doctor(EventSink& sink,
                                                                const std::optional<std::string>& tidewell_bin);

}  // namespace tw
