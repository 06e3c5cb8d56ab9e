#!/usr/bin/env bash
# A conversion of the bench clip by the yt-dlp the service keeps itself,
# against the same yt-dlp version run from its Debian package tree:
#
#   bench/managed-ytdlp.sh [PAIRS] [RESULT_FILE]          PAIRS default 6
#
# managed: the current yt-dlp's Python tree (scripts/install-deps.sh unpacks
#          it into $YT_TEST_TOOLS_DIR) packed with `python3 -m zipapp` as
#          yt-dlp's release file is, unpacked into a folder, compiled
#          (`python3 -m compileall`) and run as `/usr/bin/python3 -I FOLDER`,
#          as the service runs its managed release;
# debian:  a copy of that package tree, compiled as its installation would
#          be, run as `/usr/bin/python3 -m yt_dlp` with PYTHONPATH on it.
# Both with the service's conversion arguments and deno given by path, into
# a fresh folder, on the clip of bench/conversion.sh (about 100 MB, H.264 +
# AAC) from nginx on 127.0.0.1. Pairs alternate their order; medians and
# their ratio are printed (goal: managed at most 1.1x debian).
set -euo pipefail

pairs=${1:-6}
tools=${YT_TEST_TOOLS_DIR:-/var/cache/youtube-to-mp4-tests}
tree=$tools/yt-dlp-current/usr/lib/python3/dist-packages
deno=$tools/deno/deno
for needed in "$tree/yt_dlp/__main__.py" "$deno"; do
  [ -e "$needed" ] || { echo "missing $needed: run scripts/install-deps.sh" >&2; exit 1; }
done
work=$(mktemp -d "${BENCH_DISK_DIR:-/var/tmp}/yt-managed-bench.XXXXXX")
results=${2:-${BENCH_DISK_DIR:-/var/tmp}/managed-ytdlp-$(date -u +%Y%m%dT%H%M%SZ).txt}
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/site.sh"
: >"$results"

echo "making the clip (ffmpeg) and both yt-dlp trees in $work" >&2
size=$(bench_clip bigClip0001 52 20M)
echo "size $size" >>"$results"

# The release file as yt-dlp builds it (a zip of the Python sources with a
# __main__), from a copy of the tree without compiled files; then unpacked
# and compiled as the service does with a verified release.
cp -r "$tree" "$work/src"
find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
/usr/bin/python3 -m zipapp "$work/src" -m 'yt_dlp:main' -p '/usr/bin/env python3' -o "$work/yt-dlp"
/usr/bin/python3 -m zipfile -e "$work/yt-dlp" "$work/managed"
/usr/bin/python3 -m compileall -q "$work/managed" >/dev/null
cp -r "$work/src" "$work/debian"
/usr/bin/python3 -m compileall -q "$work/debian" >/dev/null
managed_version=$(/usr/bin/python3 -I "$work/managed" --version)
debian_version=$(PYTHONPATH=$work/debian /usr/bin/python3 -m yt_dlp --version)
[ "$managed_version" = "$debian_version" ] || { echo "versions differ: $managed_version $debian_version" >&2; exit 1; }
echo "version $managed_version" >>"$results"

bench_start_site

# The arguments the service gives a conversion (service/core/ytdlp_output.cpp),
# with the job's folder and deno by path.
conversion_args() {  # conversion_args JOB_DIR
  printf '%s\n' --ignore-config --no-update --no-playlist --no-mtime --cache-dir "$work/ytdlp-cache" \
    -f 'bv*+ba/b' -S 'vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac' --merge-output-format mp4 \
    --remux-video mp4 --socket-timeout 15 --retries 3 --fragment-retries 3 --extractor-retries 1 \
    --abort-on-unavailable-fragments -P "home:$1" -P "temp:$1" -o 'video.%(ext)s' --newline --quiet --progress \
    --progress-template 'download:PROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s' \
    --no-simulate --print 'after_move:FINAL %(filepath)s' --no-js-runtimes --js-runtimes "deno:$deno" \
    -- "http://127.0.0.1:$port/watch?v=bigClip0001"
}

# One run; the line "managed|debian WALL CPU" (seconds; CPU is user + system
# of yt-dlp and its children, steadier than the wall time on a busy machine).
run() {  # run managed|debian
  local dir=$work/job start end
  rm -rf "$dir" "$work/ytdlp-cache"
  mkdir -p "$dir"
  mapfile -t args < <(conversion_args "$dir")
  start=$(date +%s.%N)
  if [ "$1" = managed ]; then
    (cd "$dir" && DENO_DIR=$work/deno-dir /usr/bin/python3 -I "$work/managed" "${args[@]}" >"$work/out" 2>"$work/err"
      times >"$work/times")
  else
    (cd "$dir" && DENO_DIR=$work/deno-dir PYTHONPATH=$work/debian /usr/bin/python3 -m yt_dlp "${args[@]}" \
      >"$work/out" 2>"$work/err"
      times >"$work/times")
  fi
  end=$(date +%s.%N)
  cmp -s "$dir/video.mp4" "$work/www/media/bigClip0001.mp4" || {
    echo "$1 left no copy of the clip: $(cat "$work/err")" >&2
    exit 1
  }
  # The second line of `times`: the children's user and system time, "XmY.YYYs".
  awk -v what="$1" -v start="$start" -v end="$end" '
    function seconds(t) { split(t, p, "m"); sub("s", "", p[2]); return p[1] * 60 + p[2] }
    NR == 2 { printf "%s %.3f %.3f\n", what, end - start, seconds($1) + seconds($2) }' "$work/times" >>"$results"
}

# One of each first: the page cache holds the clip and both trees.
run managed; run debian
sed -i '/^managed \|^debian /d' "$results"
for i in $(seq "$pairs"); do
  echo "pair $i of $pairs" >&2
  if [ $((i % 2)) = 1 ]; then run managed; run debian; else run debian; run managed; fi
done

awk '
  function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $1 == "managed" || $1 == "debian" { list[$1] = list[$1] " " $2; cpu[$1] = cpu[$1] " " $3; n[$1]++ }
  $1 == "size" { size = $2 }
  $1 == "version" { version = $2 }
  END {
    m = median(list["managed"]); d = median(list["debian"]); mc = median(cpu["managed"]); dc = median(cpu["debian"])
    printf "yt-dlp %s, %.1f MB clip, medians of %d pairs:\n", version, size / 1e6, n["managed"]
    printf "  wall: managed %.3f s, debian tree %.3f s: %.3fx (goal <= 1.1x)\n", m, d, m / d
    printf "  CPU:  managed %.3f s, debian tree %.3f s: %.3fx\n", mc, dc, mc / dc
    printf "wall managed:%s\nwall debian: %s\n", list["managed"], list["debian"]
  }' "$results"
echo "raw lines: $results"
