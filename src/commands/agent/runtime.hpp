#pragma once
// Finding the private Node.js runtime and Tidewell's entry script in the install roots, and the
// PATH a child gets so that it finds them too. Never fails and caches nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// ---- Linux layout ----
inline constexpr char kPathListSeparator = ':';
inline constexpr const char* kNodeExecutableName = "node";   // inside a Node.js distribution's bin/
inline constexpr const char* kNodeWarningFlag = "--disable-warning=ExperimentalWarning";
inline constexpr const char* kDefaultCliProgram = "tidewell";

// <root>/tools of every install root (install_root.hpp): the recorded root's first, then
// <home>/kvztidewell/tools (home = HOME else USERPROFILE); a root that fails
// install_root_is_private is left out.
std::vector<std::filesystem::path> private_tools_dirs();
// The first runtime folder (node_runtime_folders) of one tools directory holding bin/node: its bin
// directory.
std::optional<std::filesystem::path> private_node_dir_in(const std::filesystem::path& tools);
// The entry script of a package installed globally into that runtime: <node dir>/node_modules/
// tidewell/tidewell.mjs, else (Unix layout) <node dir>/../lib/node_modules/tidewell/tidewell.mjs.
std::optional<std::filesystem::path> global_entry_script(const std::filesystem::path& node_dir);
// The runtime folders of `dir`: directories (links followed) named "node-" plus at least one more
// byte, sorted by name. Every choice of a runtime folder takes the first of these that qualifies.
std::vector<std::filesystem::path> node_runtime_folders(const std::filesystem::path& dir);
// Where a global npm install into a Unix-layout runtime folder puts its packages: <folder>/lib/node_modules.
std::filesystem::path unix_global_modules(const std::filesystem::path& runtime_folder);
// private_node_dir_in of the first tools directory that has one.
std::optional<std::filesystem::path> find_private_node_dir();
// The first <piece>/node reachable through PATH (":" separated; empty pieces are skipped, never ".").
std::optional<std::filesystem::path> find_node_in_path();

struct PrivateDeployment {
  std::filesystem::path node;   // the Node.js executable
  std::filesystem::path entry;  // tidewell.mjs
};
// The first install root holding an entry script (tools/tidewell/package/tidewell.mjs, else
// global_entry_script of its runtime), paired with a Node.js executable: that root's bin/node,
// else any private one, else PATH's node.
std::optional<PrivateDeployment> locate_private_deployment();
// PATH with the private Node.js directory first ("D:" + PATH), or PATH unchanged.
std::string path_with_private_node();

}  // namespace tw
