#pragma once
// The agent product's official install script, fetched over https into a private temporary file
// and run with the flags as separate arguments.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"

namespace tw {

// "ps1" (PowerShell) or "sh" (bash).
std::expected<bool, std::string> run_install_script(EventSink& sink, const std::string& script_type,
                                                    const std::vector<std::string>& flags);

// The script's address under the INSTALL_SCRIPT_SITE setting, or none when the site is not https
// (plain http is accepted only for a loopback host).
std::optional<std::string> install_script_url(std::string_view site, std::string_view file_name);

}  // namespace tw
