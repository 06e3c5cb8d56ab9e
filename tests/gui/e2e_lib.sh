# shellcheck shell=bash disable=SC2034,SC2046
# (Names here are used by the scripts that source this file; boxes are
# passed as four words on purpose.)
# End-to-end additions to the GUI harness: the local conversion service on
# the program's compiled-in host, pressing the window's buttons, answering the
# save dialog. Source it after lib.sh; every wait is bounded.
#
#   source "$(dirname "$0")/lib.sh"
#   source "$(dirname "$0")/e2e_lib.sh"
#   gui_private_network "$@"
#   gui_start_display 1920x1080
#   e2e_start_service "$service" [--rate BYTES] [--answer ID=TEXT]...
#   ...

E2E_SERVICE_PID=""
E2E_SITE_PID=""
E2E_SITE_WWW="$GUI_TMP/site/www"         # the local video site's files: /watch?v=ID is page-ID.html
E2E_SERVICE_LOG="$GUI_TMP/service.log"   # one line per request: METHOD PATH?QUERY STATUS
E2E_SERVICE_OUT="$GUI_TMP/service.out"   # its port, then its own log: tools found, each conversion
E2E_SAMPLE_ID=q9JfxzGmj24

# The service goes first: gui_cleanup waits for every child.
e2e_cleanup() {
  [ -n "$E2E_SERVICE_PID" ] && kill "$E2E_SERVICE_PID" 2>/dev/null
  [ -n "$E2E_SITE_PID" ] && kill "$E2E_SITE_PID" 2>/dev/null
  gui_cleanup
}
trap e2e_cleanup EXIT

# e2e_start_service BINARY [OPTIONS...]: the service on its compiled-in
# address (the program's), serving the build's sample video (the media folder
# in $E2E_MEDIA_DIR, which CTest sets); returns once it listens. Its request
# log goes to $E2E_SERVICE_LOG, its own log to $E2E_SERVICE_OUT.
e2e_start_service() {
  local binary=$1
  shift
  # Emptied here: the child empties it only once it runs, and a restarted
  # service must not be taken as listening on the last one's port line.
  : >"$E2E_SERVICE_OUT"
  # --update=off: no test reaches the internet (a later option may turn it on).
  "$binary" --update=off --media "${E2E_MEDIA_DIR:?set to the media folder of the build}" "$@" \
    >"$E2E_SERVICE_OUT" 2>"$E2E_SERVICE_LOG" &
  E2E_SERVICE_PID=$!
  gui_wait_for 10 test -s "$E2E_SERVICE_OUT" || gui_fail "service did not start: $(cat "$E2E_SERVICE_LOG")"
  # It answers at once, but its banner says "Starting" until it has found
  # its tools (its "conversion:" line).
  gui_wait_for 30 grep -q '^conversion: ' "$E2E_SERVICE_OUT" ||
    gui_fail "service did not find its tools: $(cat "$E2E_SERVICE_OUT")"
}

# e2e_start_site [NGINX_LINES]: a local "video site" on 127.0.0.1:8080 (nginx)
# for the service's --video-page: /watch?v=ID serves $E2E_SITE_WWW/page-ID.html
# (the caller writes the pages); NGINX_LINES go into its server block.
# Returns once it listens.
e2e_start_site() {
  local site="$GUI_TMP/site"
  mkdir -p "$E2E_SITE_WWW" "$site/tmp"
  cat >"$site/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $site/nginx.pid; error_log $site/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $site/tmp/body; proxy_temp_path $site/tmp/proxy;
  fastcgi_temp_path $site/tmp/fastcgi; uwsgi_temp_path $site/tmp/uwsgi;
  scgi_temp_path $site/tmp/scgi;
  server {
    listen 127.0.0.1:8080;
    root $E2E_SITE_WWW;
    location = /watch { default_type text/html; try_files /page-\$arg_v.html =404; }
    ${1:-}
  }
}
CONF
  nginx -p "$site" -c "$site/nginx.conf" -e "$site/error.log" &
  E2E_SITE_PID=$!
  gui_wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/8080" 2>/dev/null || gui_fail "the site did not start"
}

# e2e_requests REGEX: how many logged requests match.
e2e_requests() { grep -cE "$1" "$E2E_SERVICE_LOG"; }

# e2e_press WID CONTROL: a click in the middle of a button (download,
# openfolder), as the user does it.
e2e_press() {
  local x y w h
  read -r x y w h <<<"$(gui_control_box "$2" 0 0)"
  gui_activate "$1"
  gui_click "$1" $((x + w / 2)) $((y + h / 2))
}

# e2e_download WID PATH: presses Download and saves under PATH through the
# dialog; returns once the dialog has taken the name.
e2e_download() {
  local dialog
  e2e_press "$1" download
  dialog=$(gui_wait_window "$GUI_DIALOG_TITLE" 30)
  gui_answer_save_dialog "$dialog" "$2"
}

# e2e_region_matches SHOT_A SHOT_B X Y W H: true when the region is the same
# in both pictures.
e2e_region_matches() { ! gui_regions_differ "$@"; }

# e2e_shot_region_differs REFERENCE WID CONTROL: takes a fresh screenshot and
# is true when the control looks different from REFERENCE.
e2e_shot_region_differs() {
  gui_screenshot "$GUI_TMP/now.png" && gui_regions_differ "$1" "$GUI_TMP/now.png" $(gui_screen_box "$2" "$3")
}

# e2e_shot_region_matches REFERENCE WID CONTROL: the opposite.
e2e_shot_region_matches() {
  gui_screenshot "$GUI_TMP/now.png" && e2e_region_matches "$1" "$GUI_TMP/now.png" $(gui_screen_box "$2" "$3")
}

# e2e_question_for DIALOG: prints the id of a visible window that DIALOG owns
# (the toolkit's overwrite question); fails when there is none.
e2e_question_for() {
  local w owner
  for w in $(xdotool search --onlyvisible --class 'YoutubeToMp4$' 2>/dev/null); do
    owner=$(xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # //p')
    if [ -n "$owner" ] && [ "$((owner))" = "$(($1))" ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

_e2e_question_shown() { e2e_question_for "$1" >/dev/null; }

# e2e_save_replacing DIALOG PATH SHOT: types the name of an existing file,
# waits for the question whether to replace it (its picture goes to SHOT),
# and answers with its default, Replace. Return can first be taken by the
# name's completion popup, so it is pressed again while no question shows.
e2e_save_replacing() {
  local dialog=$1 path=$2 shot=$3 question=""
  gui_type_name "$dialog" "$path" _e2e_question_shown "$dialog"
  question=$(e2e_question_for "$dialog") || gui_fail "no question before replacing $path"
  gui_screenshot "$shot"
  gui_activate "$question"
  gui_key Return
  # Had the answer been Cancel, the save dialog would stay for another name.
  gui_wait_for 10 gui_dialog_gone ||
    gui_fail "the save dialog stayed after the question (Replace not taken; see $shot)"
}

# e2e_pane_shows_video SHOT WID: true when the browser pane in SHOT is filled
# with a strongly coloured picture (the sample's colour bars), unlike the
# white page with the banner.
e2e_pane_shows_video() {
  local saturation
  saturation=$(convert "$1" -crop "$(e2e_geometry "$2" pane)" +repage -colorspace HSL -channel G -separate \
                 -format '%[fx:mean]' info:)
  awk -v s="$saturation" 'BEGIN { exit !(s > 0.25) }'
}

# e2e_geometry WID CONTROL: the control's box on screen as ImageMagick
# geometry (WxH+X+Y).
e2e_geometry() {
  local x y w h
  read -r x y w h <<<"$(gui_screen_box "$1" "$2")"
  echo "${w}x${h}+${x}+${y}"
}
