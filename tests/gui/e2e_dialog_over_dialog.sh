#!/usr/bin/env bash
# Two presses on Download in quick succession start two downloads; the second
# one's save dialog comes while the first one's is up, and it is modal with
# that dialog as its owner, as the first one is modal for the main window.
# Cancelling both downloads nothing; the program then ends with exit code 0.
# Usage: e2e_dialog_over_dialog.sh BINARY SERVICE
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/e2e_lib.sh"
gui_private_network "$@"
binary=$1 service=$2

gui_start_display 1920x1080
e2e_start_service "$service"
gui_open_app "$binary"
wid=$GUI_WID
gui_activate "$wid"

# Both presses are queued before the first dialog can appear: the space bar
# twice on the focused Download button, without a pause between the keys.
gui_key Tab Tab
xdotool key --clearmodifiers --delay 0 space space
dialogs() { xdotool search --onlyvisible --name "$GUI_DIALOG_TITLE" 2>/dev/null; }
gui_wait_for 30 eval '[ "$(dialogs | wc -l)" -ge 2 ]' || gui_fail "not two save dialogs: $(dialogs | wc -l)"

owner_of() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p'; }
read -r a b <<<"$(dialogs | tr '\n' ' ')"
if [ "$(($(owner_of "$a")))" = "$((b))" ]; then first=$b second=$a; else first=$a second=$b; fi
[ "$(($(owner_of "$first")))" = "$((wid))" ] || gui_fail "the first dialog is not owned by the main window"
[ "$(($(owner_of "$second")))" = "$((first))" ] ||
  gui_fail "the second dialog is not owned by the first (WM_TRANSIENT_FOR $(owner_of "$second"))"
for dialog in "$first" "$second"; do
  grep -q _NET_WM_STATE_MODAL <<<"$(xprop -id "$dialog" _NET_WM_STATE)" || gui_fail "dialog $dialog is not modal"
done
gui_screenshot "$GUI_ARTIFACTS/dialog-over-dialog.png"

# The later dialog first: it is modal for the earlier one.
for dialog in "$second" "$first"; do
  gui_activate "$dialog"
  gui_key Escape
  gui_wait_for 10 eval '! dialogs | grep -qx "$dialog"' || gui_fail "dialog $dialog did not close"
done
[ -z "$(find "$HOME" -name '*.mp4*')" ] || gui_fail "a file was saved: $(find "$HOME" -name '*.mp4*')"
gui_app_running || gui_fail "the program ended"
gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
echo "ok: a dialog opened over another download's dialog is modal for it"
