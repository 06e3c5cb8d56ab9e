#!/usr/bin/env bash
# The Debian package on this machine: the one .deb of the package tests
# (built by scripts/package.sh, see package_build.sh), installed with apt-get, checked by lintian (no error), desktop-file-validate,
# appstreamcli and systemd-analyze on the installed files; the socket unit's
# enable link made; the service started as the installed units say (their
# ListenStream and ExecStart, through systemd-socket-activate, since no
# service manager runs here) answers the query for the sample; the installed
# program, started by its menu entry's Exec line under Xvfb, downloads the
# sample through its window; and `apt-get purge` leaves none of the
# package's files and no enable link. The package is purged on every exit.
#
# It changes the machine: it runs only as root, and never when the package
# is already installed (exit code 77, a skip).
# Usage: package_test.sh SOURCE_DIR DEB_PATH_FILE APPLICATION_ID
set -u
source_dir=$1 deb_path_file=$2 app_id=$3
package=youtube-to-mp4

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
  skip "$package is installed on this machine already; this test would remove it"
fi

source "$source_dir/tests/gui/lib.sh"
source "$source_dir/tests/gui/e2e_lib.sh"
# The units' fixed port cannot collide with anything in a network of its own;
# everything the installation needs is on this machine already.
gui_private_network "$@"

installed=0
activator_pid=""
package_cleanup() {
  [ -n "$activator_pid" ] && kill "$activator_pid" 2>/dev/null
  if [ "$installed" = 1 ]; then
    timeout 300 apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "$package" >/dev/null 2>&1 ||
      echo "WARNING: could not purge $package" >&2
  fi
  gui_cleanup
}
trap package_cleanup EXIT
step() { echo "== $*"; }

step "the package"
deb=$(cat "$deb_path_file" 2>/dev/null)
[ -f "$deb" ] || gui_fail "no package built (read '$deb' from $deb_path_file)"
echo "$deb"

step "lintian"
lint_code=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$GUI_TMP/lintian.log" 2>&1 || lint_code=$?
cat "$GUI_TMP/lintian.log"
[ "$lint_code" = 0 ] && ! grep -q "^E: " "$GUI_TMP/lintian.log" || gui_fail "lintian reports errors (exit code $lint_code)"

step "apt-get install $deb"
installed=1
timeout 600 apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=120 "$deb" \
  >"$GUI_TMP/apt.log" 2>&1 || gui_fail "apt-get install failed: $(tail -n 20 "$GUI_TMP/apt.log")"
dpkg -L "$package" | sort >"$GUI_TMP/files"

step "validators on the installed files"
desktop_file=/usr/share/applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
socket_unit=$(grep -m1 '/systemd/system/yt-local-service\.socket$' "$GUI_TMP/files")
service_unit=$(grep -m1 '/systemd/system/yt-local-service\.service$' "$GUI_TMP/files")
[ -n "$socket_unit" ] && [ -n "$service_unit" ] || gui_fail "the units are not installed"
desktop-file-validate "$desktop_file" || gui_fail "desktop-file-validate: $desktop_file"
appstreamcli validate --no-net "$metainfo" || gui_fail "appstreamcli validate: $metainfo"
systemd-analyze verify "$socket_unit" "$service_unit" || gui_fail "systemd-analyze verify"
link=/etc/systemd/system/sockets.target.wants/yt-local-service.socket
[ "$(readlink "$link")" = "$socket_unit" ] || [ "$(readlink -f "$link")" = "$(readlink -f "$socket_unit")" ] ||
  gui_fail "the socket is not enabled: $(ls -l "$link" 2>&1)"
echo "enabled: $link -> $(readlink "$link")"

step "the service as its units start it"
listen=$(sed -n 's/^ListenStream=//p' "$socket_unit")
exec_start=$(sed -n 's/^ExecStart=//p' "$service_unit")
[ -n "$listen" ] && [ -n "$exec_start" ] || gui_fail "no ListenStream or ExecStart in the units"
echo "ListenStream=$listen; ExecStart=$exec_start"
# The unit points the cache at systemd's cache folder for it; here a
# private one stands in (systemd-socket-activate passes only what -E names).
mkdir -p "$GUI_TMP/service-cache"
# shellcheck disable=SC2086  # ExecStart is a plain command line
# --update=off: no test reaches the internet.
systemd-socket-activate -E XDG_CACHE_HOME="$GUI_TMP/service-cache" -l "$listen" $exec_start --update=off \
  >"$GUI_TMP/service.out" 2>"$E2E_SERVICE_LOG" &
activator_pid=$!
gui_wait_for 10 grep -q "^Listening on" "$E2E_SERVICE_LOG" || gui_fail "systemd-socket-activate did not listen"
answer=$(curl -sS --max-time 20 "http://$listen/vd/vd.php?vid=$E2E_SAMPLE_ID&vformat=mp4") ||
  gui_fail "no answer from the service: $(cat "$E2E_SERVICE_LOG")"
[ "$answer" = "http://$listen/get/$E2E_SAMPLE_ID.mp4" ] || gui_fail "the query for the sample answered: $answer"
installed_sample=$(grep -m1 "/$E2E_SAMPLE_ID\.mp4\$" "$GUI_TMP/files")
curl -sS -L --max-time 20 -o "$GUI_TMP/served.mp4" "$answer" || gui_fail "the sample's address failed"
cmp -s "$installed_sample" "$GUI_TMP/served.mp4" || gui_fail "the served file is not the installed sample"
echo "the query answered $answer; the file is the installed sample"

step "the installed program from its menu entry"
exec_line=$(sed -n 's/^Exec=//p' "$desktop_file" | sed 's/ *%[a-zA-Z]//g')
echo "Exec=$exec_line"
gui_start_display 1920x1080
mkdir -p "$HOME/Videos"
# shellcheck disable=SC2086  # Exec is a plain command line, found on PATH
(cd "$HOME" && exec dbus-run-session -- $exec_line) >"$GUI_TMP/app.log" 2>&1 &
GUI_APP_PID=$!
wid=$(gui_wait_window "$GUI_MAIN_TITLE" 60)
gui_wait_built "$wid" 60
e2e_download "$wid" "$HOME/Videos/sample"
gui_wait_for 60 test -e "$HOME/Videos/sample.mp4" || gui_fail "the download did not finish"
cmp -s "$installed_sample" "$HOME/Videos/sample.mp4" || gui_fail "the saved video is not the installed sample"
gui_close "$wid"
gui_wait_exit 15
[ "$GUI_EXIT_CODE" = 0 ] || gui_fail "the program's exit code: $GUI_EXIT_CODE"
echo "the window saved the sample, as served"
kill "$activator_pid"
wait "$activator_pid" 2>/dev/null
activator_pid=""

step "apt-get purge"
# Its files, and the folders no other package shares; /usr/bin and the like
# stay.
own=()
while read -r path; do
  if [ ! -d "$path" ] || [ "$(dpkg -S "$path" 2>/dev/null)" = "$package: $path" ]; then own+=("$path"); fi
done <"$GUI_TMP/files"
timeout 300 apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "$package" >"$GUI_TMP/apt.log" 2>&1 ||
  gui_fail "apt-get purge failed: $(tail -n 20 "$GUI_TMP/apt.log")"
installed=0
left=()
for path in "${own[@]}"; do [ -e "$path" ] && left+=("$path"); done
[ ${#left[@]} -eq 0 ] || gui_fail "left after purge: ${left[*]}"
echo "none of its ${#own[@]} files and own folders is left"
links=$(find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled -name 'yt-local-service*' 2>/dev/null)
[ -z "$links" ] || gui_fail "enable links or their state left after purge: $links"
echo "ok: lint-free of errors, validated, enabled, served, downloaded through the window, purged clean"
