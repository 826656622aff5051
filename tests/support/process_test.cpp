// The child-process runner against real children.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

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

// A program that is nowhere on the child's PATH (as on a machine with nothing deployed) is said in
// Chinese, with the original after it, by both ways of starting one.
TEST(RunProcess, AMissingProgramIsSaidInChinese) {
  const std::string said = "找不到要运行的程序（program not found）";
  for (const std::string program : {"tidewell-nowhere-to-be-found", ""}) {
    tw::ProcessSpec proc_spec;
    proc_spec.program = program;
    proc_spec.env_set["PATH"] = "/nonexistent";
    auto run = tw::run_process(proc_spec);
    ASSERT_FALSE(run) << program;
    EXPECT_EQ(run.error(), said) << program;
    auto detached = tw::spawn_detached(proc_spec);
    ASSERT_FALSE(detached) << program;
    EXPECT_EQ(detached.error(), said) << program;
  }
}

}  // namespace

// Many waiting calls hold a socket each; a low soft limit must not make the excess fail.
TEST(OpenFileLimit, RaisedToTheHardLimitSoManyDescriptorsOpen) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 512) GTEST_SKIP() << "hard limit too low to show the fault";
  rlimit low = lim;
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  auto open_many = [] {
    std::vector<int> fds;
    bool all = true;
    for (int i = 0; i < 300; ++i) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) { all = false; break; }
      fds.push_back(fd);
    }
    for (int fd : fds) ::close(fd);
    return all;
  };
  EXPECT_FALSE(open_many());
  auto raised = tw::raise_open_file_limit();
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(*raised, std::uint64_t(lim.rlim_max));
  EXPECT_TRUE(open_many());
}
