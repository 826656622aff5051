// Replacing a file as a whole: no copy of its contents is ever left under another name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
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

// A private folder with a random name that goes with everything in it when its owner ends, a
// read-only folder inside included, but never what a link inside points at.
TEST(TempFolder, IsPrivateAndGoesWithItsContentsButNotWhatALinkNames) {
  twtest::TempDir dir("tw-folder-");
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside/keep.txt") << "keep";
  fs::path made;
  {
    auto created = tw::TempFolder::create(dir.path(), "tw-unpack-");
    ASSERT_TRUE(created) << created.error();
    tw::TempFolder folder = std::move(*created);  // only the new owner removes it
    made = folder.path();
    EXPECT_EQ(made.parent_path(), dir.path());
    EXPECT_TRUE(made.filename().string().starts_with("tw-unpack-"));
    EXPECT_EQ(made.filename().string().size(), std::string("tw-unpack-").size() + 6);
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(made / "sub/deeper");
    std::ofstream(made / "sub/deeper/f.txt") << "x";
    fs::permissions(made / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(dir / "outside", made / "link");
    ASSERT_TRUE(fs::exists(made));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(names_in(dir / "outside"), std::vector<std::string>{"keep.txt"});

  auto missing = tw::TempFolder::create(dir / "absent", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

// Everything is written, however often a signal interrupts the writer or the reader takes only
// part; a failed write names its errno.
TEST(WriteAll, GoesOnAfterInterruptionsAndNamesAFailure) {
  struct sigaction quiet {}, before {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string data(4u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
  std::atomic<bool> done{false};
  std::expected<void, int> result;
  std::thread writer([&] {
    result = tw::write_all(p[1], data);
    ::close(p[1]);
    done = true;
  });
  std::string got;
  char buf[1024];
  int signals = 0;
  while (true) {
    if (!done) signals += ::pthread_kill(writer.native_handle(), SIGUSR1) == 0;
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  writer.join();
  ::close(p[0]);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_GT(signals, 0);

  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    auto r = tw::write_all(full, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ENOSPC);
    ::close(full);
  }
  auto closed = tw::write_all(-1, "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), EBADF);
  EXPECT_TRUE(tw::write_all(-1, ""));  // nothing to write
}

}  // namespace
