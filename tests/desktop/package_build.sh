#!/usr/bin/env bash
# The one .deb that the package tests share (the CTest fixture package_deb):
# scripts/package.sh in a tree of its own; the .deb's path goes into
# PACKAGE_BUILD_DIR/deb-path, where the tests read it.
# Usage: package_build.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -u
source_dir=$1 package_build=$2
mkdir -p "$package_build"
rm -f "$package_build/deb-path"
# Two cores at most: the machine is shared.
deb=$(CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} PACKAGE_BUILD_DIR="$package_build" \
  timeout 1200 "$source_dir/scripts/package.sh" 2>"$package_build/package.log") || {
  echo "FAIL: scripts/package.sh failed:"
  tail -n 30 "$package_build/package.log"
  exit 1
}
[ -f "$deb" ] || { echo "FAIL: no package built: $deb"; exit 1; }
echo "$deb" >"$package_build/deb-path"
echo "built $deb"
dpkg-deb -f "$deb" Package Version Depends Recommends
