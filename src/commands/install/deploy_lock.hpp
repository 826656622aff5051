#pragma once
// One deployment at a time for this user: a lock on a file of the program's data folder, taken at a
// wizard's start and given back when its run (clean-up included) and its commands have ended.
// Another instance of the program finds it held and changes nothing; the system drops it with the
// process that held it.
#include <expected>
#include <filesystem>
#include <string>

namespace tw {

inline constexpr const char* kDeploymentRunningText = "另一个窗口正在部署 Tidewell，请等待其完成后再试";

// Takes the lock on `dir`/deploy.lock (the folder is created when missing). Holding it already in
// this process is no error: a page of this process keeps its own runs apart.
std::expected<void, std::string> lock_deployment(const std::filesystem::path& dir);
// Gives it back; nothing when not held.
void unlock_deployment();

}  // namespace tw
