#!/usr/bin/env bash
# Runs the program with the bundled local conversion service: installs the
# Debian packages that are missing, builds the program and the service (not
# the tests) into build/ (or $BUILD_DIR), starts the service on the host
# compiled into the program, serving the build's media folder, and opens the
# window in the user's videos folder, where the save dialog then starts;
# closing the window stops both. When the installed service (its socket
# unit) already holds that host, it uses that one and opens only the window.
# Without a usable display, or with --headless, it runs the headless demo of
# tests/gui/demo.sh instead (the MP4 and a screenshot land in out/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build="$top/$build" ;; esac
case ${1:-} in
  "") headless=0 ;;
  --headless) headless=1 ;;
  *) echo "usage: scripts/run.sh [--headless]" >&2; exit 2 ;;
esac

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target youtube-to-mp4 yt-local-service

if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  E2E_MEDIA_DIR="$build/media" exec bash "$top/tests/gui/demo.sh" "$build/youtube-to-mp4" \
    "$build/yt-local-service" "$build/media/q9JfxzGmj24.mp4" "$top/out"
fi

# The user's videos folder (XDG); $HOME/Videos when none is set, or when it
# is the home folder itself, as xdg-user-dir answers for an unset one.
videos=$(xdg-user-dir VIDEOS 2>/dev/null || true)
if [ -z "$videos" ] || [ "${videos%/}" = "${HOME%/}" ]; then videos=$HOME/Videos; fi
mkdir -p "$videos"
open_window() { (cd "$videos" && exec "$build/youtube-to-mp4") || true; }

host=$(sed -n 's/^SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
# The installed package's socket unit may hold the host already: a query
# for the sample answered with our redirect address says it is our service.
answer=$(curl -fsS --max-time 3 "http://$host/vd/vd.php?vid=q9JfxzGmj24&vformat=mp4" 2>/dev/null || true)
case $answer in
  "http://$host/get/"*)
    echo "run.sh: the installed service holds $host; using it (opening the window in $videos)" >&2
    open_window
    exit 0 ;;
esac

# The service's log (its port, the tools it found, each conversion, each
# request) stays here after the window is gone.
log="$top/out/service.log"
mkdir -p "$top/out"
"$build/yt-local-service" --media "$build/media" --release-key "$top/service/toolchain/yt-dlp-release-key.asc" \
  >"$log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null' EXIT
# Listening once it has printed its port; an early end means it could not.
listening() { head -n1 "$log" | grep -qE '^[0-9]+$'; }
for _ in $(seq 200); do
  listening && break
  kill -0 "$service" 2>/dev/null || { cat "$log" >&2; echo "run.sh: nothing listens on $host: is the port taken (another copy running)?" >&2; exit 1; }
  sleep 0.05
done
listening || { echo "run.sh: the local service did not start within 10 s" >&2; exit 1; }
echo "run.sh: local service on $host, converting videos of the site; its log: $log" >&2
echo "run.sh: opening the window in $videos (close it to stop both)" >&2
open_window
