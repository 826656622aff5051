// Every test of this program runs with a private HOME, profile, XDG and registry directory, so nothing
// reaches the real ones; the invoke harness inherits them.
#include <gtest/gtest.h>

#include "test_env.hpp"

namespace {

class PrivateDirs : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<twtest::TempDir>("tw-member-");
    auto set = [&](const char* name, const std::string& sub) {
      auto p = dir_->path() / sub;
      std::filesystem::create_directories(p);
      ::setenv(name, p.c_str(), 1);
    };
    set("HOME", "home");
    set("USERPROFILE", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("TIDEWELLTOOL_REGISTRY_DIR", "registry");
    // No test may reach a real service or the desktop.
    ::setenv("TIDEWELLTOOL_ACCOUNT_SERVICE_ROOT", "http://127.0.0.1:9/apiv2", 1);
    ::setenv("TIDEWELLTOOL_REPORT_SERVICE_ROOT", "http://127.0.0.1:9", 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<twtest::TempDir> dir_;
};

[[maybe_unused]] testing::Environment* const private_dirs = testing::AddGlobalTestEnvironment(new PrivateDirs);

}  // namespace
