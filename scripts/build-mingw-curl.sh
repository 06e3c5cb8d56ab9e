#!/usr/bin/env bash
# Cross-builds libcurl for 64-bit Windows from Debian's own curl source
# (static, Schannel for TLS, HTTP and HTTPS only) into a folder outside the
# clone, once: later builds find it there. Prints the folder.
#   scripts/build-mingw-curl.sh [FOLDER]
# The default folder names the source's version:
#   /var/cache/youtube-to-mp4-tests/mingw-curl-VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${YT_TEST_TOOLS_DIR:-/var/cache/youtube-to-mp4-tests}

# A private source list, so the system's apt configuration stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"
cat >"$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
version=$(apt-cache policy libcurl4 2>/dev/null | sed -n 's/^ *Candidate: *\([0-9.]*\).*/\1/p')
dest=${1:-$cache_root/mingw-curl-${version:-unknown}}
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi

apt-get "${apt_opts[@]}" -qq update
(cd "$work" && apt-get "${apt_opts[@]}" -qq source curl >/dev/null 2>&1)
src=$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)
[ -n "$src" ] || { echo "apt-get source curl gave no source folder" >&2; exit 1; }

rm -rf "$dest"
# CA bundle and path "none": otherwise the build bakes the Linux machine's
# CA file into the library; Schannel uses the Windows certificate store.
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DENABLE_MANUAL=OFF \
  -DCURL_DISABLE_COOKIES=OFF >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "${JOBS:-2}" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
basename "$src" >"$dest/.source"
touch "$dest/.complete"
echo "$dest"
