#!/usr/bin/env bash
# Lower layers must not include higher ones: base is at the bottom,
# platform/os stands on base, download on both, platform/gui on platform/os,
# app on everything. The compiler already refuses an include of a higher
# layer's header by its folder name (each library exports only its own
# folders); this check also catches a quoted "../" path, which can reach
# anything, and a toolkit header in a layer that must stay without a window.
set -u
root=${1:-.}
fail=0
check() {  # layer, forbidden include pattern
  local hits
  hits=$(grep -rnE "#include [<\"]((\.\./)*)($2)" "$root/$1" --include='*.h' --include='*.cpp' || true)
  hits+=$(grep -rnE "#include \"(\.\./)+" "$root/$1" --include='*.h' --include='*.cpp' || true)
  if [ -n "$hits" ]; then echo "$1 must not include $2 (nor any ../ path):"; echo "$hits"; fail=1; fi
}
check base 'download/|platform/|app/|service/|gtk/|gdk/|webkit|libsoup/|curl/'
check platform/os 'download/|platform/gui/|app/|service/|gtk/|gdk/|webkit'
check download 'platform/gui/|app/|service/|gtk/|gdk/|webkit|libsoup/'
check platform/gui 'download/|app/|service/'
check service 'download/|platform/|app/'
exit $fail
