#!/usr/bin/env bash
# The shipped executable carries no debug information, and its debug link names the file that does.
# usage: check-stripped.sh EXECUTABLE
set -euo pipefail
exe=$1
debug=$exe.debug
fail() { echo "check-stripped: $*" >&2; exit 1; }

sections() { readelf -S -W "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\./) { print $i; break } }'; }

[[ -f $exe ]] || fail "$exe is missing"
[[ -f $debug ]] || fail "$debug is missing"
exe_sections=$(sections "$exe")
grep -qx '.debug_info' <<<"$exe_sections" && fail "$exe still holds .debug_info"
grep -qx '.symtab' <<<"$exe_sections" && fail "$exe still holds a symbol table"
grep -qx '.gnu_debuglink' <<<"$exe_sections" || fail "$exe has no debug link"
link=$(readelf -p .gnu_debuglink "$exe" | awk '/\[ *0\]/ { print $3 }')
[[ $link == "$(basename "$debug")" ]] || fail "the debug link names '$link', not $(basename "$debug")"
sections "$debug" | grep -qx '.debug_info' || fail "$debug holds no .debug_info"
# Both halves come from one link: the build IDs match.
id() { readelf -n "$1" 2>/dev/null | awk '/Build ID/ { print $3 }'; }
[[ -n $(id "$exe") && $(id "$exe") == "$(id "$debug")" ]] || fail "build IDs differ between $exe and $debug"
echo "check-stripped: $(basename "$exe") $(stat -c %s "$exe") B, debug information $(stat -c %s "$debug") B apart"
