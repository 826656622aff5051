// Replacing a file as a whole: no copy of its contents is ever left under another name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// A writer killed between naming its finished file and the rename leaves a whole copy (a token, a
// key) under a temporary name: the next write removes it, but never a temporary still being written
// nor anything another writer made.
TEST(AtomicWrite, TheNextWriteRemovesStaleTemporariesOfItsOwnOnly) {
  twtest::TempDir dir("tw-atomic-");
  const fs::path target = dir.path() / "tidewell.json";
  auto make = [&](const std::string& name) {
    std::ofstream(dir.path() / name) << "{\"token\":\"secret\"}";
    fs::permissions(dir.path() / name, fs::perms::owner_read | fs::perms::owner_write);
  };
  for (const char* name : {".twa-k1lled00", ".twa-live0000", ".tw-d0wnload", ".twa-short", "notes.txt"}) make(name);
  // One still being written: its writer holds the lock.
  int live = ::open((dir.path() / ".twa-live0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_TRUE(tw::write_file_atomic(target, "{}", 0644));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".tw-d0wnload", ".twa-live0000", ".twa-short", "notes.txt", "tidewell.json"}));
  ::close(live);
  ASSERT_TRUE(tw::write_file_atomic(target, "{}"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tw-d0wnload", ".twa-short", "notes.txt", "tidewell.json"}));
  // The target has its own mode; only the temporary was private.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
