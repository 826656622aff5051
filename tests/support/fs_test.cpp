// Replacing a file as a whole: no copy of its contents is ever left under another name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/fs.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, AWriterKilledHalfWayLeavesNoCopyBehind) {
  twtest::TempDir dir("tw-atomic-");
  const fs::path target = dir.path() / "tidewell.json";
  ASSERT_TRUE(tw::write_file_atomic(target, "{\"old\":true}"));
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string secret(256u << 20, 't');  // long enough to be caught in the middle
      ::write(ready[1], "r", 1);
      (void)tw::write_file_atomic(target, secret);
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 20 * round));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Either the old file or the whole new one, and nothing else.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tidewell.json"});
    auto size = fs::file_size(target);
    EXPECT_TRUE(size == 12 || size == (256u << 20)) << size;
  }
}

TEST(AtomicWrite, TemporaryNamesDoNotGrowWithTheTargetsName) {
  twtest::TempDir dir("tw-atomic-");
  // A name of 250 bytes leaves no room for a suffix: the temporary must not be derived from it.
  const fs::path target = dir.path() / std::string(250, 'n');
  ASSERT_TRUE(tw::write_file_atomic(target, "x"));
  ASSERT_TRUE(tw::write_file_atomic(target, "yz"));
  EXPECT_EQ(fs::file_size(target), 2u);
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

}  // namespace
