#!/usr/bin/env bash
# The banner in the window's pane says what the service last did:
#   failed: a pasted address of a page without video is downloaded (the
#           program ends silently with exit code 0); after the service and
#           the program start again, the banner says the last download
#           failed and why (kept as e2e-banner-failed.png).
#   tooold: the service on the site's own page (the default --video-page)
#           with Debian's yt-dlp: the banner asks for a current one (kept as
#           e2e-banner-tooold.png).
#   fetching: the same, with updates on and a release site that accepts
#           the connection and says nothing: the banner says a current
#           yt-dlp is being fetched (kept as e2e-banner-fetching.png).
# The service's banner is read back from it (its Description chunk holds the
# line) and must be seen in the pane pixel for pixel.
# Usage: e2e_banner_state.sh BINARY SERVICE SERVICE_HOST YT_DLP_WRAPPER REAL_YT_DLP failed|tooold|fetching
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/e2e_lib.sh"
gui_private_network "$@"
binary=$1 service=$2 service_host=$3 wrapper=$4 real_ytdlp=$5 case=$6
id=noVideo_-01
shot="$GUI_ARTIFACTS/e2e-banner-$case.png"
cache="$GUI_TMP/cache"
# The version check sees Debian's yt-dlp whatever else is installed here.
export YTLS_REAL_YTDLP=$real_ytdlp YTLS_FAKE_VERSION=2023.03.04

# The site, alone in this network namespace: one page, without video.
start_site() {
  e2e_start_site
  echo '<html><body><p>Nothing to watch here.</p></body></html>' >"$E2E_SITE_WWW/page-$id.html"
}

# The banner the service draws now, into FILE; its Description is printed.
fetch_banner() {
  curl -sf -o "$1" "http://$service_host/ad.png" || return 1
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 8
while at + 12 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"tEXt" and body.startswith(b"Description\0"):
        print(body[12:].decode("latin-1"))
    at += 12 + length
PY
}

# pane_shows_banner SHOT WID PNG: true when PNG is seen at the top of the
# pane, centred there, pixel for pixel (within a rounding of colours).
pane_shows_banner() {
  local x y w h left result
  read -r x y w h <<<"$(gui_screen_box "$2" pane)"
  left=$((x + w / 2 - 234 - 20))
  convert "$1" -crop "508x90+$left+$y" +repage "$GUI_TMP/pane-top.png"
  result=$(compare -metric RMSE -subimage-search "$GUI_TMP/pane-top.png" "$3" null: 2>&1)
  # "ABSOLUTE (NORMALISED) @ X,Y"; anything else (an error) is no match.
  awk 'NR == 1 { gsub(/[()]/, "", $2); ok = $2 ~ /^[0-9.e-]+$/ && $2 + 0 < 0.01 } END { exit !ok }' <<<"$result"
}

gui_start_display 1920x1080
if [ "$case" = failed ]; then
  start_site
  page=(--video-page="http://127.0.0.1:8080/watch?v={id}")
  want="Last download failed: no video on that page"
  e2e_start_service "$service" --cache="$cache" --yt-dlp="$wrapper" "${page[@]}"
  folder="$HOME/Videos"
  mkdir -p "$folder"
  gui_open_app "$binary"
  wid=$GUI_WID
  read -r x y w h <<<"$(gui_control_box field 0 0)"
  gui_activate "$wid"
  gui_click "$wid" $((x + w / 2)) $((y + h / 2))
  gui_key ctrl+a
  xdotool type --delay 5 "https://www.youtube.com/watch?v=$id"
  e2e_download "$wid" "$folder/missing"
  gui_wait_exit 60
  [ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE after the failed download"
  [ ! -e "$folder/missing.mp4" ] || gui_fail "a file was saved for a page without video"
  grep -q "^job $id no-video " "$GUI_TMP/service.out" || gui_fail "no failed job logged: $(cat "$GUI_TMP/service.out")"
  # Both start again: the failure is kept in the service's cache folder.
  kill "$E2E_SERVICE_PID"
  wait "$E2E_SERVICE_PID"
  e2e_start_service "$service" --cache="$cache" --yt-dlp="$wrapper" "${page[@]}"
elif [ "$case" = tooold ]; then
  want="Install a current yt-dlp: updates are off"
  e2e_start_service "$service" --cache="$cache" --yt-dlp="$wrapper"
else
  want="Fetching a current yt-dlp ..."
  # The check stays under way for the helper's 30 s stall limit: the
  # "release site" takes the connection and never answers its handshake.
  python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True)
held = []
while True: held.append(s.accept())' >"$GUI_TMP/release-site.out" &
  E2E_SITE_PID=$!   # the only site of this case: the clean-up ends it
  gui_wait_for 10 test -s "$GUI_TMP/release-site.out" || gui_fail "the silent release site did not start"
  read -r site_port <"$GUI_TMP/release-site.out"
  # A --yt-dlp of our own is never replaced, so Debian's version is shown
  # to the service as the yt-dlp on its PATH.
  mkdir -p "$GUI_TMP/path"
  ln -sf "$wrapper" "$GUI_TMP/path/yt-dlp"
  PATH="$GUI_TMP/path:$PATH" e2e_start_service "$service" --cache="$cache" --update=auto \
    --release-site="https://127.0.0.1:$site_port"
fi

line=$(fetch_banner "$GUI_TMP/served.png") || gui_fail "no banner from the service"
[ "$line" = "$want" ] || gui_fail "the service's banner says '$line', expected '$want'"
gui_open_app "$binary"
wid=$GUI_WID
_shows() { gui_screenshot "$shot" && pane_shows_banner "$shot" "$wid" "$GUI_TMP/served.png"; }
gui_wait_for 30 _shows || gui_fail "the pane does not show the banner '$want' (see $shot; served: $GUI_TMP/served.png)"
[ -z "$(ls -A "$cache/jobs" 2>/dev/null)" ] || gui_fail "job folders left: $(ls -A "$cache/jobs")"
gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "exit code $GUI_EXIT_CODE"
echo "ok: the window's banner says '$want' (see $shot)"
