#!/usr/bin/env bash
# Cross-builds the Windows program (youtube-to-mp4.exe, linked statically so
# that it runs alone) and its tests into build-windows/ (or $BUILD_DIR) with
# mingw-w64. Extra arguments go to cmake, as with scripts/build.sh
# (-DSERVICE_HOST=... and the other build-time settings). libcurl is built
# once from Debian's curl source (scripts/build-mingw-curl.sh) and kept
# outside the clone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-windows}
for tool in x86_64-w64-mingw32-g++-posix cmake ninja; do
  command -v "$tool" >/dev/null || { echo "build-windows.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
curl_dir=$(scripts/build-mingw-curl.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCURL_DIR="$curl_dir/lib/cmake/CURL" "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
