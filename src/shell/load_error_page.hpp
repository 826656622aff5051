#pragma once
// What a window shows in place of a remote page that could not be loaded: a short explanation in
// Chinese, the engine's own cause for support, and a retry that loads the address again.
#include <string>
#include <string_view>

namespace tw::shell {

std::string load_error_page(std::string_view address, std::string_view cause);

}  // namespace tw::shell
