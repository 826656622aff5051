#pragma once
// Signed usage reports to the report service.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw::member {

// Characters 8..23 of the lower-case MD5 of a, p, v and m written one after another.
std::string event_report_signature(std::int32_t a, std::string_view p, std::string_view v, std::int32_t m);
// The compact body with its keys sorted: a, k, m, p, u, v.
std::string event_report_body(std::string_view v, std::int32_t a, std::int32_t u, std::string_view p, std::int32_t m);

// POSTs one report to "{REPORT_SERVICE_ROOT}/api/{endpoint}" and answers the service's integer.
std::expected<std::int32_t, std::string> send_event_report(const std::string& endpoint, const std::string& v,
                                                           std::int32_t a, std::int32_t u, const std::string& p,
                                                           std::int32_t m);

}  // namespace tw::member
