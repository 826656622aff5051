#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace tw {

// A dotted version as numbers; a part that is not a plain decimal (one leading '+' allowed) counts 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);
// 1 when a is higher, -1 when lower, 0 when equal; missing parts count 0.
int compare_version_texts(std::string_view a, std::string_view b);

}  // namespace tw
