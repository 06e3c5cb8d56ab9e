#!/usr/bin/env bash
# Lower layers must not include higher ones: base is at the bottom,
# platform/os stands on base, download on both, platform/gui on platform/os,
# app on everything. The compiler already refuses an include of a higher
# layer's header by its folder name (each library exports only its own
# folders); this check also catches a quoted "../" path, which can reach
# anything, a toolkit header in a layer that must stay without a window, a
# system header in a layer that builds for every system, a toolkit or
# system header in the interface headers of platform/ (each system's backend
# has a subfolder of its own for those), and the service's core or report
# reaching into its program.
set -u
root=${1:-.}
fail=0
check() {  # layer, forbidden include pattern
  local hits
  hits=$(grep -rnE "#include [<\"]((\.\./)*)($2)" "$root/$1" --include='*.h' --include='*.cpp' || true)
  hits+=$(grep -rnE "#include \"(\.\./)+" "$root/$1" --include='*.h' --include='*.cpp' || true)
  if [ -n "$hits" ]; then echo "$1 must not include $2 (nor any ../ path):"; echo "$hits"; fail=1; fi
}
system='glib|gio/|gobject|libsoup/|gtk/|gdk/|webkit|X11/|windows\.h|[a-z]*api\.h|wininet|unistd\.h|fcntl\.h|sys/'
check base "download/|platform/|app/|service/|curl/|$system"
check platform/os 'download/|platform/gui/|app/|service/|gtk/|gdk/|webkit'
check download "platform/gui/|app/|service/|$system"
check platform/gui 'download/|app/|service/'
check service 'download/|platform/|app/'
# Within the service: the core needs no GLib nor the system, and neither it
# nor the report reaches into the program's own files.
check service/core "service/report/|service/server/|service/toolchain/toolchain\\.h|$system"
check service/report 'service/server/|service/toolchain/toolchain\.h'
check app "$system"
interface() {  # folder whose own headers are a seam's interface
  local hits
  hits=$(grep -nE "#include [<\"]($system)" "$root/$1"/*.h || true)
  if [ -n "$hits" ]; then echo "the interface headers of $1 must not name a toolkit or system:"; echo "$hits"; fail=1; fi
}
interface platform/os
interface platform/gui
exit $fail
