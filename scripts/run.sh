#!/usr/bin/env bash
# Runs the program with the bundled local conversion service: installs the
# Debian packages that are missing, builds the program and the service (not
# the tests) into build/ (or $BUILD_DIR), starts the service on the host
# compiled into the program and opens the window; closing the window stops
# both. Without a usable display, or with --headless, it runs the headless
# demo of tests/gui/demo.sh instead (the MP4 and a screenshot land in out/).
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
  exec bash "$top/tests/gui/demo.sh" "$build/youtube-to-mp4" "$build/yt-local-service" \
    "$build/media/q9JfxzGmj24.mp4" "$top/out"
fi

host=$(sed -n 's/^SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
ready=$(mktemp)
"$build/yt-local-service" >"$ready" &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null; rm -f "$ready"' EXIT
# Listening once it has printed its port; an early end means it could not.
for _ in $(seq 200); do
  [ -s "$ready" ] && break
  kill -0 "$service" 2>/dev/null || { echo "run.sh: nothing listens on $host: is the port taken (another copy running)?" >&2; exit 1; }
  sleep 0.05
done
[ -s "$ready" ] || { echo "run.sh: the local service did not start within 10 s" >&2; exit 1; }
echo "run.sh: local service on $host; opening the window (close it to stop both)" >&2
"$build/youtube-to-mp4" || true
