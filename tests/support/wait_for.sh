# The shell tests' one bounded wait, to be sourced.
#
# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# status 1 once SECONDS have passed without it.
wait_for() {
  local limit_ms=$(($(date +%s%N) / 1000000 + $1 * 1000))
  shift
  until "$@"; do
    [ "$(($(date +%s%N) / 1000000))" -ge "$limit_ms" ] && return 1
    sleep 0.05
  done
  return 0
}
