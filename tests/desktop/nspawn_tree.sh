# shellcheck shell=bash
# Minimal Debian trees with the package's dependencies, for booting with
# systemd-nspawn (sourced by package_nspawn_test.sh).
#
# A tree is keyed by its release and a hash of what it holds: this recipe and
# the .deb's Depends and Recommends as dpkg-deb reads them, so a change of the
# package's dependencies makes a new tree and an unchanged package reuses the
# last one. The trees live outside the clone, so that a fresh clone on the
# same machine (CI's) finds them; a tree is built under a temporary name and
# renamed when complete, under a lock, so that an interrupted or concurrent
# build never leaves a half tree under the final name.

NSPAWN_TREE_ROOT=${NSPAWN_TREE_ROOT:-/var/cache/youtube-to-mp4-tests/nspawn}
NSPAWN_MIRROR=${NSPAWN_MIRROR:-http://deb.debian.org/debian}
# systemd as PID 1 and its bus; curl talks to the service; python3 serves the
# local video site (yt-dlp brings it too, but only as a recommendation).
NSPAWN_TREE_INCLUDE=systemd,systemd-sysv,dbus,curl,python3
NSPAWN_TREE_RECIPE=1

# nspawn_tree_deps DEB: "Depends, Recommends" of the .deb, one line.
nspawn_tree_deps() {
  local depends recommends
  depends=$(dpkg-deb -f "$1" Depends) || return 1
  recommends=$(dpkg-deb -f "$1" Recommends)
  echo "${depends}${recommends:+, $recommends}"
}

# nspawn_tree_path SUITE DEB: where the tree for SUITE and this .deb's
# dependencies lives.
nspawn_tree_path() {
  local key
  key=$(printf 'recipe %s\nsuite %s\ninclude %s\nmirror %s\ndeps %s\n' "$NSPAWN_TREE_RECIPE" "$1" \
    "$NSPAWN_TREE_INCLUDE" "$NSPAWN_MIRROR" "$(nspawn_tree_deps "$2")" | sha256sum | cut -c1-16)
  echo "$NSPAWN_TREE_ROOT/$1-$key"
}

# nspawn_tree_ensure SUITE DEB LOG: prints the tree's path, building it first
# when it is missing (log in LOG). Older trees of the same release (other
# dependencies) are removed once the new one is complete.
nspawn_tree_ensure() {
  local suite=$1 deb=$2 log=$3 tree deps started
  tree=$(nspawn_tree_path "$suite" "$deb") || return 1
  mkdir -p "$NSPAWN_TREE_ROOT" || return 1
  (
    flock -w 1500 9 || { echo "timed out waiting for the lock of $tree" >>"$log"; exit 1; }
    [ -e "$tree/etc/os-release" ] && exit 0
    deps=$(nspawn_tree_deps "$deb") || exit 1
    rm -rf "$tree.partial"
    started=$(date +%s)
    echo "building $tree with: $deps" >>"$log"
    # The package's dependencies are installed here, online, so that the .deb
    # later installs offline in a container with no network.
    timeout 1400 mmdebstrap --variant=minbase --include="$NSPAWN_TREE_INCLUDE" \
      --customize-hook="chroot \"\$1\" apt-get satisfy -y --no-install-recommends '$deps'" \
      "$suite" "$tree.partial" "$NSPAWN_MIRROR" >>"$log" 2>&1 || { rm -rf "$tree.partial"; exit 1; }
    mv "$tree.partial" "$tree" || exit 1
    echo "built $tree in $(($(date +%s) - started)) s" >>"$log"
    for old in "$NSPAWN_TREE_ROOT/$suite"-*; do
      case $old in "$tree" | *.lock) ;; *) [ -d "$old" ] && rm -rf "$old" ;; esac
    done
    exit 0
  ) 9>"$tree.lock" || return 1
  echo "$tree"
}
