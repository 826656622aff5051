// Version comparison: three texts separated by new lines; the order must be a total preorder and
// agree with the parts it reads.
#include <algorithm>

#include "fuzz_support.hpp"
#include "lib/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  twfuzz::Input input(data, size);
  std::string_view a = input.piece('\n'), b = input.piece('\n'), c = input.rest();
  const int ab = tw::compare_version_texts(a, b), ba = tw::compare_version_texts(b, a);
  const int bc = tw::compare_version_texts(b, c), ac = tw::compare_version_texts(a, c);
  FUZZ_CHECK(ab >= -1 && ab <= 1);
  FUZZ_CHECK(tw::compare_version_texts(a, a) == 0);
  FUZZ_CHECK(ab == -ba);
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
  if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0);

  // The same order as the parts, with missing parts read as 0.
  auto pa = tw::parse_version_parts(a), pb = tw::parse_version_parts(b);
  FUZZ_CHECK(!pa.empty() && pa.size() == std::size_t(std::count(a.begin(), a.end(), '.')) + 1);
  std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  FUZZ_CHECK(ab == (pa < pb ? -1 : pa > pb ? 1 : 0));
  return 0;
}
