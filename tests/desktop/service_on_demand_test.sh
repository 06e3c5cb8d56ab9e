#!/usr/bin/env bash
# The service started on demand as its socket unit starts it: it serves on
# the listening socket systemd-socket-activate passes (and ignores a hand-over
# meant for another process, refuses a malformed one); it ends itself after
# --idle-exit seconds with nothing to do, with exit code 0, while an open
# slow transfer, an open idle connection and a running conversion each keep
# it running.
# Usage: service_on_demand_test.sh SERVICE MEDIA_DIR
set -u
service=$1 media=$2
sample="$media/q9JfxzGmj24.mp4"
address=127.0.0.1:18931

# In a network namespace of its own the fixed port cannot collide.
if [ -z "${IDLE_TEST_IN_PRIVATE_NETWORK:-}" ]; then
  IDLE_TEST_IN_PRIVATE_NETWORK=1 exec unshare -n -- bash "$0" "$@"
fi
ip link set lo up

tmp=$(mktemp -d /tmp/idle-exit-test.XXXXXX)
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  jobs -p | xargs -r kill 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# Its cache folder (one service each) is the test's own; systemd-socket-activate
# passes on no environment, so it is named on the command line.
export XDG_CACHE_HOME="$tmp/cache"
fail() {
  echo "FAIL: $*" >&2
  echo "--- service log:" >&2
  cat "$tmp/service.out" "$tmp/service.log" >&2
  exit 1
}
# wait_for SECONDS COMMAND...
source "$(dirname "$0")/../support/wait_for.sh"
running() { kill -0 "$service_pid" 2>/dev/null; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# start OPTIONS...: the service behind a socket, started by the first
# connection, as yt-local-service.socket does it.
start() {
  # Emptied first: the child truncates it only once it runs, and the wait
  # below must not read the previous run's "Listening on".
  : >"$tmp/service.log"
  systemd-socket-activate -l "$address" "$service" --update=off --media "$media" --cache "$XDG_CACHE_HOME" "$@" >"$tmp/service.out" 2>"$tmp/service.log" &
  service_pid=$!
  wait_for 10 grep -q "^Listening on" "$tmp/service.log" || fail "systemd-socket-activate did not listen"
}
# ends_with_zero SECONDS: the service ends by itself within SECONDS, exit code 0.
ends_with_zero() {
  wait_for "$1" eval '! running' || fail "still running $1 s after it became idle"
  wait "$service_pid"
  local code=$?
  service_pid=""
  [ "$code" = 0 ] || fail "exit code $code"
}

# 0. The hand-over. Variables naming another process are not for it: it
# listens on its own (and prints the port). Two sockets, or a descriptor 3
# that is no listening socket, are refused.
LISTEN_PID=1 LISTEN_FDS=1 "$service" --update=off --media "$media" --listen 127.0.0.1:0 >"$tmp/own.out" 2>"$tmp/service.log" &
service_pid=$!
wait_for 10 test -s "$tmp/own.out" || fail "with another process's LISTEN_PID it did not listen on its own"
port=$(head -n1 "$tmp/own.out")
[ "$(curl -sS --max-time 10 "http://127.0.0.1:$port/vd/vd.php?vid=nothing&vformat=mp4" -o /dev/null -w '%{http_code}')" = 200 ] ||
  fail "no answer on its own port $port"
kill "$service_pid"
wait "$service_pid"
service_pid=""
code=0
systemd-socket-activate -l 127.0.0.1:18932 -l 127.0.0.1:18933 "$service" --update=off --media "$media" --cache "$XDG_CACHE_HOME" 2>"$tmp/service.log" &
activator=$!
wait_for 10 eval '[ "$(grep -c "^Listening on" "$tmp/service.log")" = 2 ]' || fail "systemd-socket-activate did not listen"
curl -sS --max-time 10 "http://127.0.0.1:18932/" >/dev/null 2>&1
wait "$activator" || code=$?
[ "$code" = 1 ] && grep -q "expected one socket" "$tmp/service.log" || fail "two sockets: exit code $code"
code=0
# The hand-over names the process itself: a shell that becomes the service.
bash -c 'export LISTEN_PID=$$ LISTEN_FDS=1; exec "$0" --update=off --media "$1"' "$service" "$media" 3</dev/null \
  2>"$tmp/service.log" || code=$?
[ "$code" = 1 ] && grep -q "not a listening stream socket" "$tmp/service.log" || fail "descriptor 3 a file: exit code $code"
code=0
"$service" --update=off --idle-exit=0 2>"$tmp/service.log" || code=$?
[ "$code" = 2 ] || fail "--idle-exit=0 accepted (exit code $code)"
echo "ok: another process's hand-over ignored; two sockets, a file as descriptor 3 and --idle-exit=0 refused"

# 1. Idle after one query: it ends.
start --idle-exit=2
answer=$(curl -sS --max-time 10 "http://$address/vd/vd.php?vid=q9JfxzGmj24&vformat=mp4") || fail "no answer"
[ "$answer" = "http://$address/get/q9JfxzGmj24.mp4" ] || fail "unexpected answer: $answer"
grep -q "^Execing" "$tmp/service.log" || fail "not started through the passed socket"
ends_with_zero 30
echo "ok: idle after a query, it ended with exit code 0"

# 2. A slow transfer lasting well past the idle time keeps it running.
start --idle-exit=1 --rate 60000
curl -sS --max-time 60 -o "$tmp/video.mp4" "http://$address/media/q9JfxzGmj24.mp4" &
transfer=$!
# Four seconds' worth of bytes at the rate: past the idle time and its check.
wait_for 30 eval '[ "$(size_of "$tmp/video.mp4")" -ge 240000 ]' || fail "the transfer did not progress"
running || fail "it ended during a transfer"
wait "$transfer" || fail "the transfer failed"
cmp -s "$sample" "$tmp/video.mp4" || fail "the transfer is not the sample"
ends_with_zero 30
echo "ok: a slow transfer kept it running; afterwards it ended"

# 3. An open connection that has not asked anything yet keeps it running.
# Only the passing of time can show that nothing ends it: three seconds past
# the idle time.
start --idle-exit=1
exec 5<>"/dev/tcp/${address%:*}/${address#*:}"
wait_for 10 grep -q "^Execing" "$tmp/service.log" || fail "the connection did not start it"
sleep 4
running || fail "it ended with a connection open"
exec 5>&-
ends_with_zero 30
echo "ok: an open connection kept it running; closed, it ended"

# 4. A conversion keeps it running until it ends, with no connection open.
# The page is the service's own sample file, which the real yt-dlp fetches
# at once (so the query is answered and every connection closes); the
# wrapper then holds the finished run a few seconds before it ends.
real_ytdlp=$(command -v yt-dlp) || fail "no yt-dlp on PATH"
printf '#!/bin/sh\n"%s" "$@"\nstatus=$?\n[ "$1" = --version ] || sleep 5\nexit $status\n' "$real_ytdlp" >"$tmp/held-yt-dlp"
chmod +x "$tmp/held-yt-dlp"
start --idle-exit=1 --yt-dlp="$tmp/held-yt-dlp" --video-page="http://$address/media/q9JfxzGmj24.mp4?v={id}"
answer=$(curl -sS -A "QX@INET" --max-time 20 "http://$address/vd/vd.php?vid=abcdefghijk&vformat=mp4") || fail "no answer"
[ "$answer" = "http://$address/get/abcdefghijk.mp4" ] || fail "unexpected answer: $answer"
# Three seconds past the idle time, the conversion still held.
sleep 3
running || fail "it ended while a conversion ran"
ends_with_zero 30
grep -q "abcdefghijk" "$tmp/service.out" || fail "the conversion did not end before the service"
echo "ok: a running conversion kept it running; after it ended, so did the service"
