#!/usr/bin/env bash
# The headless demo (scripts/run.sh without a display): the program and the
# local service on a virtual display (Xvfb + metacity), in a network namespace
# of their own when the machine allows one; the sample video is downloaded
# through the real window, the save dialog answered as the GUI tests answer
# it, and the MP4 and a screenshot of the window are left in OUT_DIR.
# Usage: E2E_MEDIA_DIR=MEDIA_DIR demo.sh BINARY SERVICE SAMPLE_VIDEO OUT_DIR
# (the service serves MEDIA_DIR, the build's media folder).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/e2e_lib.sh"
if [ -n "${GUI_IN_PRIVATE_NETWORK:-}" ] || unshare -n true 2>/dev/null; then
  gui_private_network "$@"
else
  echo "demo: no network namespace available: the service shares this machine's ports" >&2
fi
binary=$1 service=$2 sample=$3 out=$4
video="$out/$E2E_SAMPLE_ID.mp4" shot="$out/window.png"
say() { echo "demo: $*" >&2; }

mkdir -p "$out"
# The service's logs stay in OUT_DIR, to be read after the window is gone.
E2E_SERVICE_OUT="$out/service.log" E2E_SERVICE_LOG="$out/service-requests.log"
rm -f "$video" "$shot"
say "no display: running on a virtual display (Xvfb + metacity)"
gui_start_display 1920x1080
e2e_start_service "$service"
gui_open_app "$binary"
wid=$GUI_WID
say "pressing Download for the sample video $E2E_SAMPLE_ID, saving as $video"
e2e_download "$wid" "$video"
gui_wait_for 120 test -e "$video" || gui_fail "the download did not finish"
cmp -s "$video" "$sample" || gui_fail "the saved video differs from the served one"
shows_video() { gui_screenshot "$GUI_TMP/screen.png" && e2e_pane_shows_video "$GUI_TMP/screen.png" "$wid"; }
gui_wait_for 30 shows_video || say "the pane did not show the video in time; screenshot taken anyway"
# The window with its frame, cut out of the screen.
read -r x y w h <<<"$(gui_client_geometry "$wid")"
read -r left right top bottom <<<"$(gui_frame_extents "$wid")"
convert "$GUI_TMP/screen.png" -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" \
  +repage "$shot"
gui_close "$wid"
gui_wait_exit 15

say "done:"
echo "  video:      $video ($(stat -c %s "$video") bytes, as served)"
echo "  screenshot: $shot"
echo "  service log: $E2E_SERVICE_OUT (requests: $E2E_SERVICE_LOG)"
