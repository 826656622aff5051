// One deployment at a time: the lock held here is seen by another program instance (the invoke
// harness, a real second process), which changes nothing; given back, the other one gets it.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/install/deploy_lock.hpp"
#include "test_env.hpp"

namespace {

TEST(DeploymentLock, ASecondInstanceIsToldAndGetsItOnceGivenBack) {
  twtest::TempDir home("tw-deploy-lock-");
  const auto data = home / "data";
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.string()}};
  const auto lock_dir = data / "TidewellTool";

  ASSERT_TRUE(tw::lock_deployment(lock_dir).has_value());
  // Taken again by its holder: no error.
  ASSERT_TRUE(tw::lock_deployment(lock_dir).has_value());

  auto other = twtest::invoke("lock_deployment", "{}", env);
  EXPECT_EQ(other.error(), tw::kDeploymentRunningText) << other.raw;

  tw::unlock_deployment();
  other = twtest::invoke("lock_deployment", "{}", env);
  EXPECT_TRUE(other.ok()) << other.raw;
  // That process has ended, and the system dropped its lock with it.
  EXPECT_TRUE(tw::lock_deployment(lock_dir).has_value());
  tw::unlock_deployment();
  EXPECT_TRUE(twtest::invoke("unlock_deployment", "{}", env).ok());
}

// A lock that cannot be made says why in Chinese, with the system's words after it.
TEST(DeploymentLock, CausesAreSaidInChinese) {
  twtest::TempDir dir("tw-deploy-lock-");
  std::ofstream(dir / "a-file") << "x";
  std::filesystem::create_directories(dir / "taken" / "deploy.lock");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir / "a-file" / "TidewellTool", "无法创建部署锁文件: 路径中有一级不是文件夹（Not a directory (os error 20)）"},
      {dir / "taken", "无法创建部署锁文件: 该路径是一个文件夹，不是文件（Is a directory (os error 21)）"},
  };
  for (const auto& [lock_dir, text] : cases) {
    auto r = tw::lock_deployment(lock_dir);
    ASSERT_FALSE(r.has_value()) << lock_dir;
    EXPECT_EQ(r.error(), text);
  }
}

}  // namespace
