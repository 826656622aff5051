#pragma once
// The application's own update: version and platform key, the private download directory, the
// verified installer download and its silent start.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "commands/network/fetch.hpp"
#include "lib/events.hpp"

namespace tw {

std::string get_app_version();
// "linux-x64" here: the manifest's key for this program's packages.
std::string get_platform_key();
// <system temp>/tidewell-update, created private to the user (0700, ours, not a link).
std::expected<std::string, std::string> get_temp_dir();

// Streams the installer to `save_path` with "update-progress" events; only a file whose SHA-256
// equals the 64-hex-digit `expected_sha256` is kept, and it is remembered as verified.
std::expected<std::string, std::string> download_update(EventSink& events, const std::string& url,
                                                        const std::string& save_path,
                                                        const std::string& expected_sha256,
                                                        const DownloadLimits& limits = {});

// How the process ends once the installer has started: on a detached thread, `wait(delay)`, then
// `end()`. Left empty they sleep and _exit(0); a test records them instead of ending itself.
struct ExitAfterInstall {
  std::chrono::milliseconds delay = std::chrono::seconds(1);
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void()> end;
};

// Starts a verified installer with "/S" and ends the process as `exit` says, after answering.
std::expected<void, std::string> install_update(const std::string& file_path, ExitAfterInstall exit = {});

// The verified-installer record (exposed for tests): the digest download_update verified for
// this path, from this process or from a private marker beside the file.
std::optional<std::string> verified_installer_digest(const std::string& file_path);

}  // namespace tw
