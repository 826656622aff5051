// The child-process runner against real children.
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace {

TEST(RunProcess, TimeLimitHoldsForAChildThatClosedItsOutputs) {
  tw::ProcessSpec proc_spec;
  proc_spec.program = "/bin/sh";
  proc_spec.args = {"-c", "exec >/dev/null 2>&1; sleep 5"};
  proc_spec.timeout = std::chrono::milliseconds(200);
  auto out = tw::run_process(proc_spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_FALSE(out->success());
}

}  // namespace
