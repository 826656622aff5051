/*
 * Turns dotted version texts into lists of numbers and compares two versions part by part, so
 * callers can tell which one is newer.
 */
#include "lib/version.hpp"

#include <charconv>

namespace tw {

std::vector<std::uint64_t> parse_version_parts(std::string_view v) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // After one leading '+' is dropped, a part that is empty, has letters or a sign, or overflows
    // 64 bits counts 0, so "2.x" gives {2, 0}.
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t n = 0;
    bool digits_only = !part.empty();
    for (char c : part)
      if (c < '0' || c > '9') digits_only = false;
    if (digits_only) {
      auto r = std::from_chars(part.data(), part.data() + part.size(), n);
      if (r.ec != std::errc() || r.ptr != part.data() + part.size()) n = 0;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compare_version_texts(std::string_view a, std::string_view b) {
  auto pa = parse_version_parts(a), pb = parse_version_parts(b);
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter list is padded with zeros, so "1.2" and "1.2.0" compare equal.
    std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace tw
