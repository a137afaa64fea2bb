#!/usr/bin/env bash
# The map of docs/ARCHITECTURE.md, checked: each part of the product includes
# exactly the parts its CMakeLists.txt names (DEPS of tolvane_library), and
# each of those stands lower than it, so no arrow points up or sideways; and
# no part but platform/ includes a system header (a <....h> one: the C++
# library's own headers have no .h). An include that is not declared, a
# declared part no longer included, an arrow against the order or a system
# header out of place fails with the file and the line. The gateway's
# sub-folders are parts of their own (gateway/http, gateway/users, ...), so a
# part's files are those of its own folder, not of the folders inside it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The parts from the bottom up; a part may use only those of a lower rank.
# HTTP and the web users share a rank, and so do status and the routes: the
# two of a pair may not use each other.
declare -A rank=([platform]=0 [text]=0 [log]=1 [net]=1 [settings]=2 [hub]=2 [tools]=3
  [gateway/http]=3 [gateway/users]=3 [gateway/status]=4 [gateway/api]=4 [gateway]=5)
declare -A folder=([platform]=platform [text]=text [log]=log [net]=net [settings]=settings [hub]=hub
  [gateway/http]=gateway/http [gateway/users]=gateway/users [gateway/status]=gateway/status
  [gateway/api]=gateway/api [gateway]=gateway [tools]=tools/demo-hub)
declare -A library=([tolvane_platform]=platform [tolvane_text]=text [tolvane_log]=log [tolvane_net]=net
  [tolvane_settings]=settings [tolvane_hub]=hub [tolvane_gateway_http]=gateway/http
  [tolvane_gateway_users]=gateway/users [tolvane_gateway_status]=gateway/status
  [tolvane_gateway_api]=gateway/api [tolvane_gateway]=gateway [tolvane_demo_hub]=tools)

# The code files of one part: its folder's own, not those of a folder inside it.
sources() { find "$1" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | sort; }
# The part an include names: gateway/<sub>/ for the gateway's sub-parts, else
# the first folder of its path.
partsIncluded() {
  sed -nE 's/^#include "(gateway\/(http|users|status|api)\/|[a-z]+\/).*/\1/p' | sed -E 's/\/$//'
}

failed=0
for part in "${!folder[@]}"; do
  dir=${folder[$part]}
  included=$(sources "$dir" | xargs cat | partsIncluded | sort -u | grep -vx "$part" || true)
  named=$(tr '\n' ' ' <"$dir/CMakeLists.txt" | grep -oE 'tolvane_library\([^)]*\)' | grep -oE 'tolvane_[a-z_]+' |
    tail -n +3 | while read -r lib; do echo "${library[$lib]:-?$lib}"; done | sort -u)
  for used in $included; do
    if [[ -z "${rank[$used]:-}" ]]; then continue; fi
    if ! grep -qx "$used" <<<"$named"; then
      echo "parts: $dir includes $used/ without naming it in $dir/CMakeLists.txt:"
      sources "$dir" | xargs grep -nE "^#include \"$used/" |
        grep -vE "#include \"$used/(http|users|status|api)/" | head -n 3
      failed=1
    fi
    if ((rank[$used] >= rank[$part])); then
      echo "parts: $dir must not use $used/ (not below it in docs/ARCHITECTURE.md)"
      failed=1
    fi
  done
  for declared in $named; do
    if ! grep -qx "$declared" <<<"$included"; then
      echo "parts: $dir/CMakeLists.txt names $declared, which no file of $dir includes"
      failed=1
    fi
  done
done
for part in "${!folder[@]}"; do
  [[ "$part" == platform ]] && continue
  if sources "${folder[$part]}" | xargs grep -nE '^#include <[^>]+\.h>'; then
    echo "parts: a system header outside platform/ (above)"
    failed=1
  fi
done

((failed == 0)) && echo "parts: every part uses only the parts below it, as its CMakeLists.txt names them; system headers only in platform/"
((failed == 0))
