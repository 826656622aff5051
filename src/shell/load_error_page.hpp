#pragma once
// What a window shows in place of a remote page that could not be loaded: a short explanation in
// Chinese, the engine's own cause for support, and a retry that loads the address again.
#include <string>
#include <string_view>

namespace tw::shell {

enum class LoadErrorAbout {
  remote_site,    // somewhere on the network: the user's connection or the site
  local_service,  // the gateway on this machine: not reachable means not running
};

std::string load_error_page(std::string_view address, std::string_view cause,
                            LoadErrorAbout about = LoadErrorAbout::remote_site);

// An http(s) address on this machine: localhost, 127.0.0.0/8 or [::1].
bool is_loopback_address(std::string_view address);

}  // namespace tw::shell
