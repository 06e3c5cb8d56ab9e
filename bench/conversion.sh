#!/usr/bin/env bash
# The conversion service against yt-dlp alone, on a local "video site":
#
#   bench/conversion.sh BUILD_DIR [PAIRS] [RESULT_FILE]     PAIRS default 6
#
# A clip of about 100 MB (H.264 + AAC, made by ffmpeg here) on nginx, with a
# watch page that yt-dlp's generic extractor reads. In each pair, in turns of
# order:
#   service: the program's worker (bench_transfer, headless) from the query
#            to the saved file, the service converting into an empty cache;
#   yt-dlp:  yt-dlp alone with the very arguments the service gave it (its
#            wrapper recorded them), into a fresh folder.
# Then the same ID again, now cached, and the service's peak RSS (VmHWM) for
# a 10 MB and for the 100 MB clip, each in a fresh service. Every saved file
# is compared with the cache's; a difference stops the benchmark.
set -euo pipefail

build=$(cd "$1" && pwd)
pairs=${2:-6}
results=${3:-$build/bench/conversion-$(date -u +%Y%m%dT%H%M%SZ).txt}
tools=$build/bench
service=$build/yt-local-service
for tool in "$tools/bench_transfer" "$tools/bench_measure" "$service"; do
  [ -x "$tool" ] || { echo "missing $tool: build with -DBUILD_BENCH=ON" >&2; exit 1; }
done
ytdlp=$(command -v yt-dlp) || { echo "no yt-dlp (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DISK_DIR:-/var/tmp}/yt-conv-bench.XXXXXX")
nginx_pid="" service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; fi
  service_pid=""
}
cleanup() {
  stop_service
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/site.sh"
mkdir -p "$work/out"
: >"$results"

echo "making the clips (ffmpeg) in $work" >&2
clip() {  # clip NAME SECONDS VIDEO_BITRATE
  local size
  size=$(bench_clip "$@")
  echo "size $1 $size" >>"$results"
}
clip bigClip0001 52 20M
clip smallClip01 8 10M
sync

bench_start_site

# yt-dlp behind a wrapper that keeps each run's arguments, one per line.
cat >"$work/yt-dlp" <<WRAP
#!/bin/sh
[ "\$1" = --version ] || printf '%s\n' "\$@" >"$work/args"
exec "$ytdlp" "\$@"
WRAP
chmod +x "$work/yt-dlp"

start_service() {  # start_service CACHE
  "$service" --update=off --listen=127.0.0.1:0 --cache="$1" --video-page="http://127.0.0.1:$port/watch?v={id}" \
    --yt-dlp="$work/yt-dlp" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 400); do
    service_port=$(head -n1 "$work/service.out" 2>/dev/null)
    [ -n "$service_port" ] && return 0
    sleep 0.05
  done
  echo "the service did not start: $(cat "$work/service.err")" >&2
  exit 1
}

# One run of the program's worker; the line "service|cached SECONDS".
run_worker() {  # run_worker LABEL ID
  rm -f "$work/out/saved.mp4"
  "$tools/bench_measure" "$work/measure" "$tools/bench_transfer" "127.0.0.1:$service_port" "$2" \
    "$work/out/saved.mp4" >/dev/null
  cmp -s "$work/out/saved.mp4" "$work/cache/$2.mp4" || { echo "saved file differs from the cache's" >&2; exit 1; }
  echo "$1 $(cut -d' ' -f1 "$work/measure")" >>"$results"
}

# yt-dlp alone with the service's last arguments, its job folder swapped for a fresh one.
run_ytdlp() {
  local dir=$work/alone old
  rm -rf "$dir"
  mkdir -p "$dir"
  old=$(sed -n 's/^home://p' "$work/args")
  mapfile -t args < <(sed "s|$old|$dir|g" "$work/args")
  (cd "$dir" && "$tools/bench_measure" "$work/measure" "$ytdlp" "${args[@]}" >/dev/null 2>"$work/alone.err")
  [ -s "$dir/video.mp4" ] || { echo "yt-dlp alone left no video.mp4" >&2; exit 1; }
  echo "ytdlp $(cut -d' ' -f1 "$work/measure")" >>"$results"
}

start_service "$work/cache"
# A first conversion records the arguments (and warms the page cache).
run_worker warmup bigClip0001
for i in $(seq "$pairs"); do
  echo "pair $i of $pairs" >&2
  if [ $((i % 2)) = 1 ]; then
    rm -f "$work/cache/bigClip0001.mp4"; run_worker service bigClip0001; run_ytdlp
  else
    run_ytdlp; rm -f "$work/cache/bigClip0001.mp4"; run_worker service bigClip0001
  fi
done
for _ in $(seq "$pairs"); do run_worker cached bigClip0001; done
stop_service

# Peak RSS of a fresh service that converts and serves one clip.
for id in smallClip01 bigClip0001; do
  rm -rf "$work/cache"
  start_service "$work/cache"
  run_worker "rss-run-$id" "$id"
  echo "rss $id $(awk '/^VmHWM:/ {print $2}' "/proc/$service_pid/status")" >>"$results"
  stop_service
done

awk '
  function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $1 == "service" || $1 == "ytdlp" || $1 == "cached" { list[$1] = list[$1] " " $2; n[$1]++ }
  $1 == "rss" { rss[$2] = $3 }
  $1 == "size" { size[$2] = $3 }
  END {
    s = median(list["service"]); y = median(list["ytdlp"]); c = median(list["cached"])
    printf "clips: %.1f MB and %.1f MB\n", size["bigClip0001"] / 1e6, size["smallClip01"] / 1e6
    printf "100 MB clip, query to saved file, median of %d: service %.2f s, yt-dlp alone %.2f s: %.2fx (goal <= 1.1x)\n", n["service"], s, y, s / y
    printf "the same ID cached, median of %d: %.3f s: %.3fx of the service run (goal <= 0.1x)\n", n["cached"], c, c / s
    printf "service peak RSS: %.1f MiB (10 MB clip), %.1f MiB (100 MB clip): grows %.1f MiB (goal < 10 MiB)\n", rss["smallClip01"] / 1024, rss["bigClip0001"] / 1024, (rss["bigClip0001"] - rss["smallClip01"]) / 1024
  }' "$results"
echo "raw lines: $results"
