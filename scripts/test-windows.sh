#!/usr/bin/env bash
# The Windows build's tests: cross-builds into build-windows/ (or
# $WINDOWS_BUILD_DIR) and runs its own CTest run under Wine, against the
# service of the Linux build in ${BUILD_DIR:-build} (scripts/build.sh makes
# it). Each run gets a Wine prefix of its own, removed afterwards together
# with its wineserver. Without mingw-w64 or Wine it says so and skips, but
# under CI=true that fails the run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=$(realpath -m "${BUILD_DIR:-build}")
build=${WINDOWS_BUILD_DIR:-build-windows}

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(mingw-w64)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
command -v Xvfb >/dev/null || missing+=(xvfb)
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows.sh: missing ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  [ "${CI:-}" = true ] && exit 1
  echo "test-windows.sh: Windows tests skipped" >&2
  exit 0
fi

BUILD_DIR=$build scripts/build-windows.sh -DYT_LINUX_BUILD_DIR="$linux_build" >/dev/null
WINEPREFIX=$(mktemp -d "$PWD/$build/wine-run.XXXXXX")/prefix
export WINEPREFIX
finish() {
  "$build/wine-run.sh" --stop
  rm -rf "$(dirname "$WINEPREFIX")"
}
trap finish EXIT
(cd "$build" && ctest --output-on-failure --timeout 600 -j2 "$@")
