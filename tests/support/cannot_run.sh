# The shell tests' way of not running, to be sourced.
#
# cannot_run REASON...: says why and exits 77 (CTest's skip). Under CI=true
# it fails instead: scripts/install-deps.sh and the builds put everything in
# place there, so a missing piece is a fault of the set-up, not a reason for
# the tests meant to catch it to pass without running.
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: cannot run under CI: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
