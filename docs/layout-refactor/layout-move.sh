#!/usr/bin/env bash
# Issue 15, item 1 (+ the include half of item 3): one folder per concern under src/commands/.
# Mechanical only: moves files (git mv when inside a work tree), rewrites includes, splits
# commands/handlers.hpp into one public header per concern, moves the application's own command
# bodies out of src/lib, declares command_table() where it is defined, and edits CMakeLists.txt.
# No function body changes. Run from anywhere:
#   bash layout-move.sh <repo-root>          # do it
#   bash layout-move.sh <repo-root> --check  # only list what would move and what is unmapped
# Then: cmake --preset backend (fresh build dir, the globs changed) && cmake --build build-backend.
set -euo pipefail

ROOT=$(cd "${1:?usage: layout-move.sh <repo-root> [--check]}" && pwd)
CHECK=${2:-}
cd "$ROOT"
C=src/commands

# old path (under src/) -> new path (under src/). Files absent in this tree are skipped; that is how
# branch-only files (deploybe's cli_install_root.*) are covered before and after they land.
MAP=(
  # agent/: the agent's command line: runtime lookup, runner, config file, gateway, onboard, doctor
  commands/cli.hpp                  commands/agent/cli.hpp
  commands/cli_runtime.cpp          commands/agent/runtime.cpp
  commands/cli_config.cpp           commands/agent/config.cpp
  commands/cli_gateway.cpp          commands/agent/gateway.cpp
  commands/cli_onboard.cpp          commands/agent/onboard.cpp
  commands/cli_install_root.hpp     commands/agent/install_root.hpp
  commands/cli_install_root.cpp     commands/agent/install_root.cpp
  commands/cli_handlers.cpp         commands/agent/handlers.cpp
  # install/: checks, install script, archives, packages, PATH, clean-up
  commands/install.hpp              commands/install/package.hpp
  commands/install.cpp              commands/install/package.cpp
  commands/install_archive.hpp      commands/install/archive.hpp
  commands/install_archive.cpp      commands/install/archive.cpp
  commands/install_checks.hpp       commands/install/checks.hpp
  commands/install_checks.cpp       commands/install/checks.cpp
  commands/install_paths.hpp        commands/install/paths.hpp
  commands/install_paths.cpp        commands/install/paths.cpp
  commands/install_script.hpp       commands/install/script.hpp
  commands/install_script.cpp       commands/install/script.cpp
  commands/install_system.hpp       commands/install/system.hpp
  commands/install_system.cpp       commands/install/system.cpp
  commands/cleanup.hpp              commands/install/cleanup.hpp
  commands/cleanup.cpp              commands/install/cleanup.cpp
  commands/install_handlers.cpp     commands/install/handlers.cpp
  # network/: downloads, speed test, manifest, key test, self-update
  commands/network.hpp              commands/network/fetch.hpp
  commands/network.cpp              commands/network/fetch.cpp
  commands/network_stream.hpp       commands/network/stream.hpp
  commands/network_stream.cpp       commands/network/stream.cpp
  commands/upgrade.hpp              commands/network/upgrade.hpp
  commands/upgrade.cpp              commands/network/upgrade.cpp
  commands/network_handlers.cpp     commands/network/handlers.cpp
  # account/: device identity, sign-in, account service, event reports
  commands/member_common.hpp        commands/account/common.hpp
  commands/member_common.cpp        commands/account/common.cpp
  commands/member_records.hpp       commands/account/records.hpp
  commands/member_records.cpp       commands/account/records.cpp
  commands/member_account.hpp       commands/account/service.hpp
  commands/member_account.cpp       commands/account/service.cpp
  commands/member_device.hpp        commands/account/device.hpp
  commands/member_device.cpp        commands/account/device.cpp
  commands/member_login.hpp         commands/account/login.hpp
  commands/member_login.cpp         commands/account/login.cpp
  commands/event_report.hpp         commands/account/event_report.hpp
  commands/event_report.cpp         commands/account/event_report.cpp
  commands/member_handlers.cpp      commands/account/handlers.cpp
  # app/: the application's own small commands (were in src/lib, which must not include commands/)
  lib/shell_commands.hpp            commands/app/app.hpp
  lib/shell_commands.cpp            commands/app/handlers.cpp
  # the table: one file, beside the header that declares command_table()
  commands/table/command_table.cpp  commands/command_table.cpp
)

# Handlers per concern: the split of commands/handlers.hpp (declaration order is kept).
declare -A FACE_OF=(
  [greet]=app [get_home_dir]=app [open_directory]=app [get_disk_info]=app [set_autostart]=app
  [get_autostart]=app [compare_versions]=app
  [secure_store_get]=app [secure_store_set]=app [secure_store_delete]=app
  [run_doctor]=agent [run_onboard]=agent [start_gateway]=agent [stop_gateway]=agent
  [restart_gateway]=agent [check_gateway_status]=agent [get_config_gateway_port]=agent
  [update_gateway_port]=agent [get_gateway_token]=agent [get_configured_model]=agent
  [is_ai_auth_configured]=agent [open_dashboard]=agent
  [detect_platform]=install [check_dependency]=install [check_port_available]=install
  [is_tidewell_deployed]=install [run_install_script]=install [silent_install_node]=install
  [silent_install_tidewell]=install [ensure_path_env]=install [cleanup_tidewell]=install
  [record_install_root]=install [get_tidewell_version]=install [get_system_resources]=install
  [get_app_version]=network [get_platform_key]=network [get_temp_dir]=network [install_update]=network
  [verify_api_key]=network [fetch_cdn_manifest]=network [fetch_node_sha256]=network
  [test_network_speed]=network [download_to_file]=network [verify_local_file_hash]=network
  [download_update]=network
  [get_device_id]=account [generate_vorsk]=account [get_cached_vorsk]=account
  [get_union_id_cmd]=account [get_login_url]=account [get_base_info]=account
  [get_client_device_id]=account [open_login_window]=account [open_login_page]=account
  [clear_login_session]=account [send_event_report]=account
)
declare -A FACE_TEXT=(
  [agent]="The agent's command line: private runtime lookup, hidden runs, its configuration file, the gateway, onboarding and doctor. The install and clean-up commands reuse the lookups and the runner through this header."
  [install]="Installing: system checks, the install script, the runtime and agent packages from local archives, the user's PATH and the clean-up of an old installation."
  [network]="Downloads with progress and digest, the download-line speed test, the manifest fetch, the API-key test and the application's own update."
  [account]="The device identity, sign-in, the account service and event reports."
  [app]="The application's own small commands: greeting, home directory, folders, drives, autostart, version comparison and the page's private store."
)
# What a face re-exports for other concerns (only install uses another concern: the agent's runner).
declare -A FACE_EXPORTS=(
  [agent]="commands/agent/cli.hpp commands/agent/install_root.hpp"
)
CONCERNS=(agent install network account app)

# ---- 0. preconditions -----------------------------------------------------------------------
unmapped=()
for f in $(cd src && find commands lib -maxdepth 2 -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort); do
  case $f in commands/agent/*|commands/install/*|commands/network/*|commands/account/*|commands/app/*) continue;; esac
  case $f in commands/handlers.hpp|commands/command_table.*|lib/*) continue;; esac
  found=0
  for ((i = 0; i < ${#MAP[@]}; i += 2)); do [[ ${MAP[i]} == "$f" ]] && found=1 && break; done
  ((found)) || unmapped+=("$f")
done
for name in $(grep -oP 'Answer handle_\K\w+(?=\()' src/commands/handlers.hpp 2>/dev/null || true); do
  [[ -n ${FACE_OF[$name]:-} ]] || unmapped+=("handler:$name")
done
if ((${#unmapped[@]})); then
  echo "not mapped (add to MAP / FACE_OF first):" >&2; printf '  %s\n' "${unmapped[@]}" >&2; exit 1
fi
if [[ $CHECK == --check ]]; then
  for ((i = 0; i < ${#MAP[@]}; i += 2)); do [[ -e src/${MAP[i]} ]] && echo "src/${MAP[i]} -> src/${MAP[i+1]}"; done
  exit 0
fi
[[ -e src/commands/handlers.hpp ]] || { echo "already moved? src/commands/handlers.hpp is missing" >&2; exit 1; }

in_git=0; git rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
move() { mkdir -p "$(dirname "$2")"; if ((in_git)); then git mv "$1" "$2"; else mv "$1" "$2"; fi; }
comment() { fold -s -w 97 <<<"$1" | sed 's|^|// |; s| *$||'; }
SOURCES() { find src tests bench tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null; }

# ---- 1. moves and include rewrites ----------------------------------------------------------
sed_script=$(mktemp)
for ((i = 0; i < ${#MAP[@]}; i += 2)); do
  old=${MAP[i]} new=${MAP[i+1]}
  [[ -e src/$old ]] || continue
  move "src/$old" "src/$new"
  [[ $old == *.hpp ]] && printf 's|#include "%s"|#include "%s"|\n' "$old" "$new" >>"$sed_script"
done
rmdir src/commands/table 2>/dev/null || true
SOURCES | xargs sed -i -f "$sed_script"
rm -f "$sed_script"

# ---- 2. one public header per concern (the split of handlers.hpp) ---------------------------
for c in "${CONCERNS[@]}"; do
  face=src/commands/$c/$c.hpp
  decls=$(grep -P '^Answer handle_\w+\(' src/commands/handlers.hpp | while read -r line; do
    n=$(grep -oP 'handle_\K\w+' <<<"$line"); if [[ ${FACE_OF[$n]} == "$c" ]]; then echo "$line"; fi; done)
  exports=""
  for e in ${FACE_EXPORTS[$c]:-}; do [[ -e src/$e ]] && exports+="#include \"$e\""$'\n'; done
  if [[ -e $face ]]; then  # app/app.hpp already holds the drive listing's helper
    perl -0pi -e 's|\n\}  // namespace tw\s*$|\n// Command bodies, as the command table calls them.\nREPLACE_DECLS\n\n}  // namespace tw\n|' "$face"
    HEAD=$(comment "${FACE_TEXT[$c]}") perl -0pi -e 's|#pragma once\n|#pragma once\n$ENV{HEAD}\n|' "$face"
    perl -0pi -e 's|#include "platform/system.hpp"|#include "lib/command.hpp"\n#include "platform/system.hpp"|' "$face"
  else
    {
      echo "#pragma once"
      comment "${FACE_TEXT[$c]}"
      printf '#include "lib/command.hpp"\n%s\nnamespace tw {\n\n// Command bodies, as the command table calls them.\nREPLACE_DECLS\n\n}  // namespace tw\n' "$exports"
    } >"$face"
  fi
  DECLS=$decls perl -0pi -e 's|REPLACE_DECLS|$ENV{DECLS}|' "$face"
  ((in_git)) && git add "$face"
done

# Each handler file includes its own face instead of handlers.hpp; the table includes all five.
for c in "${CONCERNS[@]}"; do
  sed -i "s|#include \"commands/handlers.hpp\"|#include \"commands/$c/$c.hpp\"|" src/commands/$c/handlers.cpp
done

# ---- 3. src/lib no longer includes commands/: the private store's bodies join app/ -----------
store=src/lib/secure_store.cpp
if grep -q '^Answer handle_secure_store_get' "$store"; then
  bodies=$(awk '/^Answer handle_secure_store_get/{on=1} on && /^}  \/\/ namespace tw/{on=0} on' "$store")
  awk '/^Answer handle_secure_store_get/{skip=1} skip && /^}  \/\/ namespace tw/{skip=0} !skip' "$store" >"$store.new"
  mv "$store.new" "$store"
  sed -i '/#include "commands\/handlers.hpp"/d' "$store"
  BODIES=$bodies perl -0pi -e 's|\n\}  // namespace tw\s*$|\n$ENV{BODIES}\n\n}  // namespace tw\n|' src/commands/app/handlers.cpp
  sed -i 's|#include "lib/app_info.hpp"|#include "lib/app_info.hpp"\n#include "lib/secure_store.hpp"|' src/commands/app/handlers.cpp
fi
# The table: declared in its own header, beside its definition.
cat >src/commands/command_table.hpp <<'EOF'
#pragma once
#include <span>

#include "lib/command.hpp"

namespace tw {

// The whole command table, one row per command the page may call.
std::span<const CommandSpec> command_table();

}  // namespace tw
EOF
((in_git)) && git add src/commands/command_table.hpp
perl -0pi -e 's|#include "commands/handlers.hpp"\n|#include "commands/command_table.hpp"\n\n#include "commands/account/account.hpp"\n#include "commands/agent/agent.hpp"\n#include "commands/app/app.hpp"\n#include "commands/install/install.hpp"\n#include "commands/network/network.hpp"\n|' src/commands/command_table.cpp
perl -0pi -e 's|\n// The whole command table \(defined with the command bodies\).\nstd::span<const CommandSpec> command_table\(\);||' src/lib/dispatcher.hpp
for f in $(SOURCES | xargs grep -l 'command_table()' | grep -v '^src/commands/command_table\.'); do
  grep -q 'commands/command_table.hpp' "$f" && continue
  perl -0pi -e 's|((?:#include "[^"]+"\n)+)|$1#include "commands/command_table.hpp"\n|' "$f"  # after the first quoted block
done
if ((in_git)); then git rm -q src/commands/handlers.hpp; else rm src/commands/handlers.hpp; fi

# ---- 4. outside a concern, only its face: install reaches the agent through agent.hpp --------
for f in src/commands/install/*.cpp src/commands/install/*.hpp; do
  sed -i -E 's|#include "commands/agent/(cli\|install_root)\.hpp"|#include "commands/agent/agent.hpp"|' "$f"
done
# Drop an include repeated by the rewrites (keep the first).
SOURCES | xargs perl -ni -e 'print unless /^#include "/ && $seen{$_}++; %seen = () if eof'

# ---- 5. CMake: one library per folder ------------------------------------------------------
perl -0pi -e '
  s{tw_library\(tw_cli .*?\n(?:tw_library\(tw_(?:install|network|member) .*?\n)+# The command table pulls every concern together\.\ntw_library\(tw_commands .*?\n}{tw_library(tw_agent GLOBS src/commands/agent/*.cpp DEPS tw_core)
tw_library(tw_install GLOBS src/commands/install/*.cpp DEPS tw_agent tw_core)
tw_library(tw_network GLOBS src/commands/network/*.cpp DEPS tw_core)
tw_library(tw_account GLOBS src/commands/account/*.cpp DEPS tw_core)
tw_library(tw_app_commands GLOBS src/commands/app/*.cpp DEPS tw_core)
# The command table pulls every concern together.
tw_library(tw_commands GLOBS src/commands/*.cpp DEPS tw_agent tw_install tw_network tw_account tw_app_commands tw_core)
}s' CMakeLists.txt
grep -q 'tw_agent GLOBS' CMakeLists.txt || { echo "CMakeLists.txt: the library block was not found; edit it by hand" >&2; exit 1; }

# ---- 6. report ------------------------------------------------------------------------------
echo "== left to look at:"
grep -rnE '#include "commands/(handlers|table/|cli|install_|member_|network_|network\.|cleanup|upgrade|event_report)' src tests bench tools || true
grep -rnE '#include "(commands|shell)/' src/lib src/platform src/support && echo "^^ a lower layer includes a higher one" || true
grep -rnE 'src/commands/[a-z_]+_handlers|<concern>_handlers|commands/handlers\.hpp|shell_commands' src tests docs README.md 2>/dev/null || true
