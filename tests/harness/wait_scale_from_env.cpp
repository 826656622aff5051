// Linked into every test program and harness: the program's fixed waits follow
// TIDEWELLTOOL_TEST_TIME_SCALE, read at each wait so a test may set it for a while.
#include "support/fs.hpp"
#include "support/waits.hpp"

namespace {

double env_wait_scale() {
  auto text = tw::env_var("TIDEWELLTOOL_TEST_TIME_SCALE");
  if (!text) return 1.0;
  return tw::parse_wait_scale(*text).value_or(1.0);
}

[[maybe_unused]] const bool installed = (tw::set_wait_scale_source(&env_wait_scale), true);

}  // namespace
