#!/usr/bin/env bash
# The service's update check, timed against a local TLS release mirror
# (the package test's mirror script): a first fetch of yt-dlp and deno into
# an empty tools folder (download, signature and sums, unpack, compile,
# --version), and a check that finds nothing new. Median of N rounds.
# Usage: bench/toolchain-fetch.sh [ROUNDS]   (needs scripts/install-deps.sh's test tools)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD_DIR:-build}
tools=${YT_TEST_TOOLS_DIR:-/var/cache/youtube-to-mp4-tests}
helper=$build/yt-toolchain-update
mirror_script=tests/desktop/nspawn_release_mirror.py
[ -x "$helper" ] || cmake --build "$build" --target yt-toolchain-update
work=$(mktemp -d /tmp/bench-toolchain.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

read -r version deno_version < <(/usr/bin/python3 "$mirror_script" make "$work/mirror" \
  "$tools/yt-dlp-current/usr/lib/python3/dist-packages" "$tools/deno/deno" 2099.01.01)
/usr/bin/python3 "$mirror_script" serve "$work/mirror" "$work/port" 2>"$work/mirror.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
site="https://127.0.0.1:$(cat "$work/port")"
common=(--release-site="$site" --release-key="$work/mirror/release-key.asc" --ca-file="$work/mirror/ca.pem")

seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

first=() again=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/tools"
  first+=("$(seconds "$helper" --tools="$work/tools" "${common[@]}" --deno)")
  again+=("$(seconds "$helper" --tools="$work/tools" "${common[@]}" --yt-dlp-newer-than="$version" --deno \
    --deno-newer-than="$deno_version")")
done
echo "first fetch (yt-dlp $version and deno $deno_version): median $(printf '%s\n' "${first[@]}" | median) s of ${first[*]}"
echo "check with nothing new: median $(printf '%s\n' "${again[@]}" | median) s of ${again[*]}"
echo "kept: $(du -sh "$work/tools/yt-dlp" | cut -f1) yt-dlp, $(du -sh "$work/tools/deno" | cut -f1) deno"
