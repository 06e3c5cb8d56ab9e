#!/usr/bin/env bash
# Builds the Debian package: configures a tree of its own for /usr (the
# installed programs have their paths compiled in), builds the program and
# the service and runs CPack. Prints the path of the .deb.
# Extra arguments go to cmake. The tree is build-deb/ (or $PACKAGE_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-deb}
case $build in /*) ;; *) build="$PWD/$build" ;; esac
# Debian's compiler and linker flags, with all its hardening (fortified
# functions, immediate binding).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >/dev/null
cmake --build "$build" >&2
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/package/*.deb
