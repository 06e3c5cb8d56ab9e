#!/usr/bin/env bash
# The real Windows program under Wine on Xvfb (1920x1080), against the real
# service of the Linux build, in a private network namespace that holds the
# display, the service (on the compiled-in 127.0.0.1:8931) and the wineserver
# (it makes Wine's sockets, so it must be inside). One test at a time: the
# build's Wine prefix has one server.
#   gui_test.sh window   PROGRAM PROBE WINE_RUN SERVICE MEDIA TITLE
#   gui_test.sh download PROGRAM PROBE WINE_RUN SERVICE MEDIA TITLE
#   gui_test.sh failed   PROGRAM PROBE WINE_RUN SERVICE MEDIA TITLE
#   gui_test.sh keyboard PROGRAM PROBE WINE_RUN SERVICE MEDIA TITLE
#   gui_test.sh installer PROGRAM PROBE WINE_RUN SERVICE MEDIA TITLE INSTALLER
# window: the window's size and place measured from inside Wine
# (GetWindowRect), then the close box ends the program with exit code 0 and
# leaves no Wine process. download: Download, Wine's save dialog answered,
# the saved file equal to the sample, the pane told to open it (Wine's
# browser control draws nothing without its HTML engine, which no reachable
# registry has: its own trace names the address it was told to open), Open
# Folder opening Wine's file manager on the folder, then the close box.
# A second download into the same name asks before replacing it. failed: a
# download into an existing name whose address is not found (404) ends the
# program, with exit code 0, and leaves the old file as it was.
# keyboard: Tab and Shift+Tab move the focus over the field and the two
# buttons in creation order and wrap around; Enter on Download presses
# nothing, Space does; the dialog cancelled downloads nothing.
# installer: the NSIS installer run silently (/S): the program in Program
# Files, where the Start-menu entry points, registered for uninstalling; the
# installed program starts and ends; the silent uninstaller (it returns
# before it is done) removes the folder, the entry and the key.
set -u
mode=$1 program=$2 probe=$3 wine_run=$4 service=$5 media=$6 title=$7 installer=${8:-}
dialog_title="Select the name For the Mp4"

if [ -z "${YT_IN_NAMESPACE:-}" ]; then
  source "$(dirname "$0")/../support/cannot_run.sh"
  [ -x "$service" ] || cannot_run "no Linux build of the service at $service"
  command -v Xvfb >/dev/null || cannot_run "no Xvfb"
  # The prefix made if it is new; then its server outside the namespace goes.
  "$wine_run" cmd.exe /c exit >/dev/null 2>&1 </dev/null
  "$wine_run" --stop
  export YT_IN_NAMESPACE=1
  exec timeout -k 5 240 unshare --net -- bash "$0" "$@"
fi

ip link set lo up || exit 1
prefix=$(sed -n 's/^export WINEPREFIX=\${WINEPREFIX:-\(.*\)}$/\1/p' "$wine_run")
export WINEPREFIX=${WINEPREFIX:-$prefix}
export WINEDLLOVERRIDES="mscoree=;mshtml=" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
work=$(mktemp -d /tmp/wine-gui.XXXXXX)
xvfb="" svc="" app=""
fail() {
  echo "FAIL: $*"
  echo "--- program's trace (last lines)"; tail -n 15 "$work/app.log" 2>/dev/null
  echo "--- service log"; cat "$work/service.log" 2>/dev/null
  exit 1
}
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  timeout 20 "$wineserver" -k 2>/dev/null
  [ -n "$svc" ] && kill "$svc" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Wine writes line ends as CR LF.
probe() { timeout -k 5 60 "$wine" "$probe" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# Wine's processes of this prefix: Wine's own programs (this script and its
# helpers share the environment) with the prefix in their environment.
wine_processes() {
  local pid
  for pid in $(pgrep -f . 2>/dev/null); do
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in /usr/lib/wine/*) ;; *) continue ;; esac
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

# The wineserver starts here, so Wine's sockets live in this namespace.
[ -f "$WINEPREFIX/.made" ] || fail "no Wine prefix at $WINEPREFIX"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
timeout 20 bash -c "until [ -s '$work/display' ]; do sleep 0.05; done" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
# "gone" is answered with an address of the service that is not found.
"$service" --listen 127.0.0.1:8931 --no-convert --update=off --media "$media" --cache "$work/cache" \
  --answer gone=http://127.0.0.1:8931/get/gone.mp4 >"$work/service.out" 2>"$work/service.log" &
svc=$!
timeout 20 bash -c "until grep -q '^8931$' '$work/service.out'; do sleep 0.05; done" || fail "no service"
timeout 20 "$wineserver" -p30
# Wine's own services start with the first program; a program of their own
# keeps them out of the measured program's time and output.
timeout -k 5 60 "$wine" cmd.exe /c exit >/dev/null 2>&1 </dev/null

start_program() {
  local started
  started=$(date +%s%N)
  WINEDEBUG=+ieframe "$wine" "$1" >"$work/app.log" 2>&1 &
  app=$!
  probe find "$title" 30 >/dev/null || fail "no window titled '$title'"
  echo "window up after $((($(date +%s%N) - started) / 1000000)) ms"
}

close_and_check_exit() {
  probe close "$title" 10 >/dev/null || fail "no window to close"
  local code
  timeout 20 bash -c "while kill -0 $app 2>/dev/null; do sleep 0.05; done" || fail "the program did not end"
  wait "$app"
  code=$?
  app=""
  [ "$code" = 0 ] || fail "exit code $code"
  echo "close box: exit code 0"
}

case "$mode" in
  window)
    start_program "$program"
    read -r _ sw sh < <(probe geometry "$title" 10 | grep '^screen')
    geometry=$(probe geometry "$title" 10)
    echo "$geometry"
    read -r _ wx wy ww wh < <(grep '^window' <<<"$geometry")
    read -r _ cx cy cw ch < <(grep '^client' <<<"$geometry")
    [ "$sw $sh" = "1920 1080" ] || fail "screen $sw x $sh"
    # A third of the width, 0.8 of the height; centred with the frame.
    [ "$cw $ch" = "640 864" ] || fail "client area $cw x $ch, 640 x 864 expected"
    [ "$wx $wy" = "$(((1920 - ww) / 2)) $(((1080 - wh) / 2))" ] || fail "window at $wx,$wy is not centred for $ww x $wh"
    grep -q 'style minimize=0 maximize=0 sizing=0 sysmenu=1' <<<"$geometry" || fail "not a close-box-only frame"
    close_and_check_exit
    # Nothing of the program stays: its own process, and once the server is
    # told to end, no Wine process of this prefix.
    for pid in $(wine_processes); do
      tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'youtube-to-mp4\.exe' && fail "the program's process $pid is still there"
    done
    timeout 20 "$wineserver" -k
    timeout 20 "$wineserver" -w
    [ -z "$(wine_processes)" ] || fail "Wine processes left: $(wine_processes | tr '\n' ' ')"
    echo "no Wine process left"
    ;;
  download)
    start_program "$program"
    folder="$work/saved"
    mkdir -p "$folder"
    win_folder="Z:${folder//\//\\}"
    probe click "$title" Download 10 >/dev/null || fail "no Download button"
    probe find "$dialog_title" 30 >/dev/null || fail "no save dialog"
    grep -q "Navigate2.*saved" "$work/app.log" && fail "the pane was told about the file before it was saved"
    probe save "$dialog_title" "$win_folder\\clip" 10 || fail "could not answer the dialog"
    timeout 60 bash -c "until cmp -s '$folder/clip.mp4' '$media/q9JfxzGmj24.mp4'; do sleep 0.1; done" ||
      fail "the saved file never equalled the sample"
    [ -e "$folder/clip.mp4.part" ] && fail "the .part file stayed"
    echo "saved file equals the sample ($(stat -c %s "$folder/clip.mp4") bytes)"
    grep -q '^GET /vd/vd.php?vid=q9JfxzGmj24&vformat=mp4 200' "$work/service.log" || fail "the service saw no query"
    # The pane's order comes after the file is complete: the control's trace
    # names the address it was given.
    timeout 20 bash -c "until grep -qF 'Navigate2' '$work/app.log' && grep 'WebBrowser_Navigate2' '$work/app.log' | grep -qF 'saved\\\\clip.mp4'; do sleep 0.1; done" ||
      fail "the pane was never told to open the saved file"
    grep 'WebBrowser_Navigate2' "$work/app.log" | grep -F 'clip.mp4' | head -n1 | grep -o 'L"[^"]*"' |
      sed 's/^/pane told to open /'
    # Again into the same name: Wine's dialog asks first, and the second
    # download, once confirmed, is told to the pane as well.
    probe click "$title" Download 10 >/dev/null || fail "no Download button"
    probe save "$dialog_title" "$win_folder\\clip.mp4" 30 >/dev/null || fail "no second save dialog"
    probe confirm "$dialog_title" 10 || fail "replacing the file was not asked"
    timeout 60 bash -c "until [ \$(grep 'WebBrowser_Navigate2' '$work/app.log' | grep -cF 'saved\\\\clip.mp4') -ge 2 ]; do sleep 0.1; done" ||
      fail "the second download did not finish"
    cmp -s "$folder/clip.mp4" "$media/q9JfxzGmj24.mp4" || fail "the replaced file differs from the sample"
    echo "second download into the same name: asked, replaced, equal to the sample"
    probe click "$title" "Open Folder" 10 >/dev/null || fail "no Open Folder button"
    probe titled "$(basename "$folder")" 30 || fail "no file manager window on the folder"
    close_and_check_exit
    ;;
  failed)
    start_program "$program"
    folder="$work/saved"
    mkdir -p "$folder"
    echo "the user's own file" >"$folder/old.mp4"
    probe settext "$title" Edit gone 10 || fail "no field"
    probe click "$title" Download 10 >/dev/null || fail "no Download button"
    probe save "$dialog_title" "Z:${folder//\//\\}\\old.mp4" 30 >/dev/null || fail "no save dialog"
    probe confirm "$dialog_title" 10 >/dev/null || fail "replacing the file was not asked"
    # The failed transfer ends the program by itself.
    timeout 60 bash -c "while kill -0 $app 2>/dev/null; do sleep 0.1; done" || fail "the program did not end"
    wait "$app"
    code=$?
    app=""
    [ "$code" = 0 ] || fail "exit code $code"
    grep -q '^GET /get/gone.mp4 404' "$work/service.log" || fail "the transfer never met the 404"
    [ "$(cat "$folder/old.mp4")" = "the user's own file" ] || fail "the old file changed"
    [ -e "$folder/old.mp4.part" ] && fail "the .part file stayed"
    echo "404 onto an existing file: the program ended with exit code 0, the old file is as it was"
    ;;
  keyboard)
    start_program "$program"
    expect_focus() {  # KEY CLASS TEXT
      probe key "$title" "$1" 5 || fail "could not type $1"
      timeout 10 bash -c "until [ \"\$(timeout 10 '$wine' '$probe' focus '$title' 5 | tr -d '\r')\" = 'focus $2 $3' ]; do sleep 0.1; done" ||
        fail "after $1 the focus is on: $(probe focus "$title" 5)"
      echo "$1 -> $2 $3"
    }
    field_text=$(probe focus "$title" 5)
    echo "at start: $field_text"
    expect_focus tab Edit q9JfxzGmj24
    expect_focus tab Button Download
    expect_focus tab Button "Open Folder"
    expect_focus tab Edit q9JfxzGmj24
    expect_focus shift+tab Button "Open Folder"
    expect_focus shift+tab Button Download
    # Enter on the focused Download button: no query, no dialog. Space then
    # presses it, which shows that keys reach the button at all.
    probe key "$title" return 5 || fail "could not type Enter"
    probe find "$dialog_title" 3 >/dev/null && fail "Enter pressed Download"
    grep -q '^GET /vd/vd.php' "$work/service.log" && fail "Enter started a query"
    echo "return -> nothing"
    probe key "$title" space 5 || fail "could not type Space"
    probe find "$dialog_title" 30 >/dev/null || fail "Space did not press Download"
    echo "space -> the save dialog"
    probe close "$dialog_title" 10 >/dev/null || fail "could not cancel the dialog"
    close_and_check_exit
    # The cancelled dialog downloaded nothing: neither probe nor transfer
    # reached the service before the program ended.
    grep -q '/get/' "$work/service.log" && fail "a cancelled dialog still downloaded"
    echo "cancelled dialog: nothing downloaded"
    ;;
  installer)
    [ -f "$installer" ] || fail "no installer at $installer"
    drive_c="$WINEPREFIX/drive_c"
    folder="$drive_c/Program Files/Youtube to Mp4"
    entry="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Youtube to Mp4.lnk"
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\YoutubeToMp4'
    timeout -k 5 120 "$wine" "$installer" /S >/dev/null 2>&1 || fail "the installer failed"
    cmp -s "$folder/youtube-to-mp4.exe" "$program" || fail "no program in $folder"
    [ -f "$folder/uninstall.exe" ] || fail "no uninstaller in $folder"
    [ -f "$entry" ] || fail "no Start-menu entry"
    target=$(probe shortcut "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Youtube to Mp4.lnk" 5)
    echo "Start-menu entry: $target"
    [ "$target" = 'target C:\Program Files\Youtube to Mp4\youtube-to-mp4.exe' ] || fail "the entry points elsewhere"
    timeout -k 5 60 "$wine" reg query "$key" 2>/dev/null | tr -d '\r' >"$work/key"
    cat "$work/key"
    for value in 'DisplayName.*Youtube to Mp4' 'DisplayVersion.*[0-9]' 'Publisher.*Youtube to Mp4 developers' \
      'UninstallString.*"C:\\Program Files\\Youtube to Mp4\\uninstall.exe"$' \
      'QuietUninstallString.*"C:\\Program Files\\Youtube to Mp4\\uninstall.exe" /S$'; do
      grep -q "$value" "$work/key" || fail "the Uninstall key lacks $value"
    done
    start_program 'C:\Program Files\Youtube to Mp4\youtube-to-mp4.exe'
    close_and_check_exit
    timeout -k 5 60 "$wine" 'C:\Program Files\Youtube to Mp4\uninstall.exe' /S >/dev/null 2>&1
    gone() {
      [ ! -e "$folder" ] && [ ! -e "$entry" ] &&
        ! timeout -k 5 30 "$wine" reg query "$key" >/dev/null 2>&1
    }
    timeout 60 bash -c "$(declare -f gone); export wine=$wine folder='$folder' entry='$entry' key='$key'; until gone; do sleep 0.2; done" ||
      fail "the uninstaller left $(ls "$folder" 2>/dev/null | tr '\n' ' ') $( [ -e "$entry" ] && echo entry)"
    echo "uninstalled: folder, Start-menu entry and Uninstall key gone"
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
