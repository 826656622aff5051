#pragma once
#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace tw::automation {

// Listens on `socket_path` (mode 0600) for the test automation protocol of docs/automation.md.
std::expected<void, std::string> start_automation(shell::Shell& shell, const std::string& socket_path);

}  // namespace tw::automation
