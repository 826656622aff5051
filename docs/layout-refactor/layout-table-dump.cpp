/*
 * Prints one line per command-table entry: its name, sync or async, then key:kind for each
 * argument, with <app> for keyless ones.
 */
#include <cstdio>
#include <span>
#include "lib/command.hpp"
namespace tw { std::span<const CommandSpec> command_table(); }
int main() {
  for (const auto& c : tw::command_table()) {
    std::printf("%s %s", c.name, c.mode == tw::Mode::sync ? "sync" : "async");
    for (const auto& a : c.args) std::printf(" %s:%d", a.key ? a.key : "<app>", int(a.kind));
    std::printf("\n");
  }
}
