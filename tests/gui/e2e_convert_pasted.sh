#!/usr/bin/env bash
# A pasted watch address of a video the service must convert, through the
# real window, the real service, yt-dlp and ffmpeg, from a local "video
# site" (nginx, slowed so that the conversion lasts a few seconds).
#   video:   Download, the dialog, the bar's moving band while the service
#            converts, the MP4 saved equal to the cache's file, the pane
#            playing it (kept as e2e-convert-pasted.png).
#   novideo: the page has no video: the program ends with exit code 0 and
#            an existing file of the chosen name keeps its bytes.
# Usage: e2e_convert_pasted.sh BINARY SERVICE SITE_DIR video|novideo
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/e2e_lib.sh"
gui_private_network "$@"
binary=$1 service=$2 site=$3 case=$4
id=cOnVeRt_-01
shot="$GUI_ARTIFACTS/e2e-convert-pasted.png"

# The site, alone in this network namespace: a page per ID, the media slowed.
e2e_start_site "location /slow/ { alias $site/; limit_rate 50k; types { video/mp4 mp4; } }"
if [ "$case" = video ]; then
  echo '<html><body><video><source src="/slow/prog.mp4" type="video/mp4"></video></body></html>' \
    >"$E2E_SITE_WWW/page-$id.html"
else
  echo '<html><body><p>Nothing to watch here.</p></body></html>' >"$E2E_SITE_WWW/page-$id.html"
fi

gui_start_display 1920x1080
cache="$GUI_TMP/cache"
e2e_start_service "$service" --cache="$cache" --video-page="http://127.0.0.1:8080/watch?v={id}"
folder="$HOME/Videos"
mkdir -p "$folder"
gui_open_app "$binary"
wid=$GUI_WID
gui_screenshot "$GUI_TMP/before.png"

# The address as a user pastes it, with a time mark and spaces around.
read -r x y w h <<<"$(gui_control_box field 0 0)"
gui_activate "$wid"
gui_click "$wid" $((x + w / 2)) $((y + h / 2))
gui_key ctrl+a
xdotool type --delay 5 " https://www.youtube.com/watch?v=$id&t=30s "

if [ "$case" = novideo ]; then
  printf 'a clip the user keeps\n' >"$folder/clip.mp4"
  cp "$folder/clip.mp4" "$GUI_TMP/old-copy"
  e2e_press "$wid" download
  dialog=$(gui_wait_window "$GUI_DIALOG_TITLE" 30)
  e2e_save_replacing "$dialog" "$folder/clip.mp4" "$GUI_TMP/replace-question.png"
  gui_wait_exit 60
  [ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
  cmp "$GUI_TMP/old-copy" "$folder/clip.mp4" || gui_fail "the existing clip.mp4 was changed"
  [ "$(ls -A "$folder")" = clip.mp4 ] || gui_fail "files left: $(ls -A "$folder")"
  grep -q "^job $id no-video " "$GUI_TMP/service.out" || gui_fail "no failed job logged: $(cat "$GUI_TMP/service.out")"
  [ -z "$(ls -A "$cache/jobs")" ] || gui_fail "job folders left: $(ls -A "$cache/jobs")"
  echo "ok: a page without video ended the program with exit code 0; clip.mp4 kept its bytes"
  exit 0
fi

e2e_download "$wid" "$folder/pasted"
# While the service converts (no file in its cache yet), the bar shows the
# band: the bar's region differs from the idle bar, and moves.
converting() { [ ! -e "$cache/$id.mp4" ]; }
_band_seen() {
  converting && gui_screenshot "$GUI_TMP/band-1.png" && converting &&
    gui_regions_differ "$GUI_TMP/before.png" "$GUI_TMP/band-1.png" $(gui_screen_box "$wid" progress)
}
gui_wait_for 30 _band_seen || gui_fail "no band on the bar while converting (see $GUI_TMP/band-1.png)"
cp "$GUI_TMP/band-1.png" "$GUI_ARTIFACTS/e2e-convert-band.png"
_band_moved() {
  converting && gui_screenshot "$GUI_TMP/band-2.png" && converting &&
    gui_regions_differ "$GUI_TMP/band-1.png" "$GUI_TMP/band-2.png" $(gui_screen_box "$wid" progress)
}
gui_wait_for 10 _band_moved || gui_fail "the band did not move while converting"

gui_wait_for 90 test -e "$folder/pasted.mp4" || gui_fail "no $folder/pasted.mp4: $(cat "$GUI_TMP/service.out")"
cmp "$cache/$id.mp4" "$folder/pasted.mp4" || gui_fail "the saved file differs from the cache's"
cmp "$site/prog.mp4" "$folder/pasted.mp4" || gui_fail "the saved file differs from the site's video"
[ "$(ls -A "$folder")" = pasted.mp4 ] || gui_fail "other files beside the video: $(ls -A "$folder")"
_shows_video() { gui_screenshot "$shot" && e2e_pane_shows_video "$shot" "$wid"; }
gui_wait_for 30 _shows_video || gui_fail "the pane does not show the video (see $shot)"
[ -z "$(ls -A "$cache/jobs")" ] || gui_fail "job folders left: $(ls -A "$cache/jobs")"
gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
echo "ok: pasted address converted and saved as $folder/pasted.mp4, band while converting, the pane plays it"
