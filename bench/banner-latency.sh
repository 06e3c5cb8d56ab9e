#!/usr/bin/env bash
# The service's main loop under file work: the banner's latency (it is
# drawn on the loop at each request) while the service evicts 2 GB from its
# cache and a conversion writes a 300 MB file, against the same service at
# rest. Percentiles of ROUNDS requests each. Never a test: a shared machine
# is noisy.
# Usage: bench/banner-latency.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-400}
build=${BUILD_DIR:-build}
service=$build/yt-local-service
[ -x "$service" ] || cmake --build "$build" --target yt-local-service
work=$(mktemp -d /tmp/bench-banner.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A site with one big video page, served by Python's own server.
mkdir -p "$work/site"
head -c $((300 << 20)) /dev/urandom >"$work/site/big.mp4"
printf '<html><video src="big.mp4"></video></html>' >"$work/site/watch"
(cd "$work/site" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 0 >"$work/site.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$work/site.log" 2>/dev/null && break; sleep 0.05; done
site_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/site.log" | head -1)

# percentiles FILE: p50, p90, p99 and the maximum of one number a line, in ms.
percentiles() {
  sort -n "$1" | awk '{a[NR]=$1*1000} END {printf "p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms (%d requests)\n", a[int(NR*0.5)], a[int(NR*0.9)], a[int(NR*0.99)], a[NR], NR}'
}
measure() { # PORT FILE
  for _ in $(seq "$rounds"); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$1/ad.png" >>"$2"
  done
}

# At rest.
"$service" --update=off --listen=127.0.0.1:0 --cache="$work/rest" --media "$build/media" \
  --video-page="http://127.0.0.1:$site_port/watch?v={id}" >"$work/rest.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do grep -q '^conversion: ' "$work/rest.out" 2>/dev/null && break; sleep 0.05; done
port=$(head -n1 "$work/rest.out")
measure "$port" "$work/rest.txt"
echo "at rest:          $(percentiles "$work/rest.txt")"
kill "${pids[-1]}" && wait "${pids[-1]}" 2>/dev/null || true

# Under file work: a cache of 2 GB of old files and a limit of 400 MB, so
# that the start evicts them, and a conversion of the big page meanwhile.
mkdir -p "$work/busy"
for n in 1 2 3 4; do
  dd if=/dev/zero of="$work/busy/oldVideo00$n.mp4" bs=1M count=512 status=none
  touch -d '2 hours ago' "$work/busy/oldVideo00$n.mp4"
done
sync
"$service" --update=off --listen=127.0.0.1:0 --cache="$work/busy" --cache-size=400M --max-filesize=400M \
  --media "$build/media" --video-page="http://127.0.0.1:$site_port/watch?v={id}" >"$work/busy.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/busy.out" ] && break; sleep 0.05; done
port=$(head -n1 "$work/busy.out")
curl -s -A QX@INET "http://127.0.0.1:$port/vd/vd.php?vid=bigVideo001&vformat=mp4" >/dev/null &
pids+=($!)
measure "$port" "$work/busy.txt"
echo "evicting, writing: $(percentiles "$work/busy.txt")"
echo "left in the cache: $(ls "$work/busy" | grep -c '\.mp4$') files; job: $(grep -c '^job ' "$work/busy.out" || true) ended"
