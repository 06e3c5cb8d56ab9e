#!/usr/bin/env bash
# The program keeps no state: with private HOME and XDG folders and
# otherwise a desktop session's environment (the accessibility bridge on,
# settings through dconf, a runtime folder; nothing that turns caches off), a
# run with a download leaves nothing new under those folders but the
# downloaded file and what shared system libraries keep for every program.
# Usage: no_stored_state_test.sh BINARY SERVICE
source "$(dirname "$0")/../gui/lib.sh"
source "$(dirname "$0")/../gui/e2e_lib.sh"
gui_private_network "$@"
binary=$1 service=$2

GUI_ACCESSIBILITY=1
gui_start_display 1920x1080
# The harness keeps settings in memory for steady tests; a session does not.
unset GSETTINGS_BACKEND
export XDG_RUNTIME_DIR="$GUI_TMP/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME/Videos"
e2e_start_service "$service"

roots=("$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR")
find "${roots[@]}" -mindepth 1 | sort >"$GUI_TMP/before"

gui_open_app "$binary"
wid=$GUI_WID
e2e_download "$wid" "$HOME/Videos/sample"
gui_wait_for 60 test -e "$HOME/Videos/sample.mp4" || gui_fail "the download did not finish"
_shows_video() { gui_screenshot "$GUI_TMP/shot.png" && e2e_pane_shows_video "$GUI_TMP/shot.png" "$wid"; }
gui_wait_for 30 _shows_video || gui_fail "the pane did not play the video"
gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
# The session's bus and what it started are gone with the program.
find "${roots[@]}" -mindepth 1 | sort >"$GUI_TMP/after"

# What libraries shared by every program keep: GTK's recent files and
# settings, dconf, the GStreamer registry, Mesa's shader cache, the
# accessibility bus, the sound theme cache, PulseAudio; and the session
# bus's own folder (a desktop session has it before any program starts; here
# the bus starts with the program).
shared="^($HOME/Videos/sample\.mp4"
shared+="|$XDG_DATA_HOME/recently-used\.xbel|$XDG_CONFIG_HOME/gtk-3\.0"
shared+="|$XDG_CONFIG_HOME/dconf|$XDG_RUNTIME_DIR/dconf"
shared+="|$XDG_CACHE_HOME/gstreamer-1\.0|$XDG_CACHE_HOME/mesa_shader_cache(_db)?"
shared+="|$XDG_CACHE_HOME/at-spi|$XDG_RUNTIME_DIR/at-spi|$XDG_RUNTIME_DIR/bus|$XDG_RUNTIME_DIR/dbus-1"
shared+="|$XDG_CACHE_HOME/event-sound-cache\.tdb\.[^/]*"
shared+="|$XDG_CONFIG_HOME/pulse|$XDG_RUNTIME_DIR/pulse)(/|$)"
comm -13 "$GUI_TMP/before" "$GUI_TMP/after" >"$GUI_TMP/new"
echo "new after the run:"
sed 's/^/  /' "$GUI_TMP/new"
grep -qxF "$HOME/Videos/sample.mp4" "$GUI_TMP/new" || gui_fail "the downloaded file is missing"
if grep -vE "$shared" "$GUI_TMP/new" >"$GUI_TMP/own"; then
  gui_fail "the program left state of its own: $(cat "$GUI_TMP/own")"
fi
echo "ok: nothing but the video and the shared caches"
