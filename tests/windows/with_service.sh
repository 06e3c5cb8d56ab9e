#!/usr/bin/env bash
# Runs a command (a Windows test program under Wine) beside the real
# conversion service of the Linux build, started here natively on the
# loopback and stopped afterwards; Wine's programs reach it there.
#   with_service.sh SERVICE MEDIA_DIR [--expect-queries N] -- COMMAND...
# Exports YT_SERVICE_HOST (127.0.0.1:PORT) and YT_SAMPLE_VIDEO. The service
# answers the ID "gone" with an address of its own that is not found. With
# --expect-queries, the run fails unless the service's log holds exactly N
# queries (each query reached the service, none came from a cache).
set -u
service=$1 media=$2
shift 2
expect=""
if [ "${1:-}" = --expect-queries ]; then expect=$2; shift 2; fi
[ "${1:-}" = -- ] && shift
source "$(dirname "$0")/../support/cannot_run.sh"
[ -x "$service" ] || cannot_run "no Linux build of the service at $service (scripts/build.sh makes it)"
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The "gone" answer names the service's own port, so the port is chosen
# first (a free one, as the system hands it out) and taken at once; another
# program taking it in between makes the service exit, and the next try
# takes another.
for attempt in 1 2 3; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$service" --listen "127.0.0.1:$port" --no-convert --update=off --media "$media" --cache "$work/cache" \
    --answer "gone=http://127.0.0.1:$port/get/gone.mp4" >"$work/out" 2>"$work/log" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "^$port\$" "$work/out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "^$port\$" "$work/out" && break
  wait "$pid" 2>/dev/null
  pid=""
done
[ -n "$pid" ] || { echo "the service did not start:"; cat "$work/log"; exit 1; }

export YT_SERVICE_HOST=127.0.0.1:$port YT_SAMPLE_VIDEO=$media/q9JfxzGmj24.mp4
"$@"
status=$?
echo "--- service log"
cat "$work/log"
if [ "$status" -eq 0 ] && [ -n "$expect" ]; then
  queries=$(grep -c '^GET /vd/vd.php?' "$work/log")
  if [ "$queries" != "$expect" ]; then
    echo "the service saw $queries queries, $expect expected"
    status=1
  fi
fi
exit "$status"
