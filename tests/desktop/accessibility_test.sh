#!/usr/bin/env bash
# The window as a screen reader sees it, over AT-SPI with the accessibility
# bridge on: the application named by its ID, the field named "Video ID" and labelled by its label (and the
# label saying so), the progress bar and the browser pane named, and the
# bar's value moving during a download slowed by the service.
# Usage: accessibility_test.sh BINARY SERVICE APPLICATION_ID
source "$(dirname "$0")/../gui/lib.sh"
source "$(dirname "$0")/../gui/e2e_lib.sh"
gui_private_network "$@"
binary=$1 service=$2 app_id=$3
# Run by the system's Python, for which Debian packages pyatspi.
probe="$(cd "$(dirname "$0")" && pwd)/a11y_probe.py"

# The program and the probe share one session bus, through which both find
# the same accessibility bus.
if [ -z "${A11Y_SESSION_BUS:-}" ]; then
  rm -rf "$GUI_TMP"   # exec skips the exit trap; the re-run makes its own
  A11Y_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

GUI_ACCESSIBILITY=1
gui_start_display 1920x1080
# About six seconds for the sample: time to read the bar several times.
e2e_start_service "$service" --rate 100000
(cd "$HOME" && exec "$binary") >"$GUI_TMP/app.log" 2>&1 &
GUI_APP_PID=$!
wid=$(gui_wait_window "$GUI_MAIN_TITLE" 60)
gui_wait_built "$wid" 60

# The application's name on the accessibility bus (the probe finds it by
# that) and its window class are the application ID of its desktop file.
wm_class=$(xprop -id "$wid" WM_CLASS)
case $wm_class in *"= \"$app_id\", "*) ;; *) gui_fail "window class: $wm_class" ;; esac
/usr/bin/python3 "$probe" tree "$app_id" || gui_fail "the accessible tree lacks what a screen reader needs"

/usr/bin/python3 "$probe" bar "$app_id" 90 >"$GUI_TMP/bar.log" 2>&1 &
watcher=$!
gui_wait_for 60 grep -q "^bar value" "$GUI_TMP/bar.log" || gui_fail "the probe did not find the bar: $(cat "$GUI_TMP/bar.log")"
mkdir -p "$HOME/Videos"
e2e_download "$wid" "$HOME/Videos/sample"
wait "$watcher" || gui_fail "$(cat "$GUI_TMP/bar.log")"
echo "bar values read during the download: $(sed -n 's/^bar value //p' "$GUI_TMP/bar.log" | tr '\n' ' ')"
gui_wait_for 60 test -e "$HOME/Videos/sample.mp4" || gui_fail "the download did not finish"

gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
echo "ok: field, label relations, bar and pane named; the bar's value moved"
