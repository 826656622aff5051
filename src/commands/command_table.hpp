#pragma once
#include <span>

#include "lib/command.hpp"

namespace tw {

// The whole command table, one row per command the page may call.
std::span<const CommandSpec> command_table();

}  // namespace tw
