#pragma once
// Silent installation of the Node.js runtime and of the Tidewell package from local archives.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/command_record.hpp"
#include "lib/events.hpp"

namespace tw {

struct InstallResult {
  bool success = false;
  std::string path;
  std::optional<std::string> error;
};
nlohmann::ordered_json to_json(const InstallResult& r);

// Unpacks a Node.js distribution (".tar.gz", ".tgz" or ".zip") into `install_dir` and answers
// the path of its node program.
std::expected<InstallResult, std::string> silent_install_node(EventSink& sink, const std::string& archive_path,
                                                              const std::string& install_dir);

// Also silent_install_tidewell's argument record: the payload's keys in table order.
struct TidewellInstallRequest {
  std::string archive_path;
  std::string install_dir;
  std::string node_path;
  std::optional<std::string> deps_archive_path;
  static constexpr auto fields() {
    using R = TidewellInstallRequest;
    return std::tuple{app_handle,
                      field("archivePath", &R::archive_path),
                      field("installDir", &R::install_dir),
                      field("nodePath", &R::node_path),
                      field("depsArchivePath", &R::deps_archive_path)};
  }
};
// Unpacks the package (and optional pre-built dependencies) into <install_dir>/package, runs npm
// with the Node.js folder first on PATH, finds the command shim and registers the folder on PATH.
std::expected<InstallResult, std::string> silent_install_tidewell(EventSink& sink, const TidewellInstallRequest& req);

// Whether <dir> holds more than 50 readable entries (pre-built dependencies present).
bool has_prebuilt_dependencies(const std::string& node_modules_dir);

}  // namespace tw
