// TidewellTool: the process entry.
#include "lib/assets.hpp"
#include "shell/app.hpp"

int main() { tw::shell::run_app(tw::embedded_assets()); }
