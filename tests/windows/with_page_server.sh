#!/usr/bin/env bash
# Runs a command (the Windows page fetch's tests under Wine) beside
# page_fetch_server from the Linux build, started natively here, and then
# checks what the server saw: every request with the agent "QX@INET" and the
# no-cache headers, and the service's query twice, unchanged (each fetch
# reached the server, none came from a cache).
#   with_page_server.sh SERVER -- COMMAND...
set -u
server=$1
shift
[ "${1:-}" = -- ] && shift
if [ ! -x "$server" ]; then
  echo "SKIP: no Linux build of page_fetch_server at $server (scripts/build.sh makes it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
coproc SERVER { timeout -k 5 300 "$server" 2>"$work/err"; }
server_pid=$SERVER_PID
read -t 10 -r port <&"${SERVER[0]}" || { echo "the server did not start"; cat "$work/err"; exit 1; }
export YT_PAGE_SERVER=127.0.0.1:$port
"$@"
status=$?
# Its input closed, the server lists the requests and ends.
in=${SERVER[1]}
exec {in}>&-
timeout 20 cat <&"${SERVER[0]}" >"$work/requests"
wait "$server_pid" 2>/dev/null
echo "--- requests seen (path, target, agent, Cache-Control, Pragma)"
cat "$work/requests"
[ -s "$work/requests" ] || { echo "the server saw no request"; exit 1; }
if awk -F'\t' '$3 != "QX@INET" || $4 != "no-cache" || $5 != "no-cache" { bad = 1 } END { exit !bad }' "$work/requests"; then
  echo "a request without the agent or the no-cache headers"
  status=1
fi
queries=$(awk -F'\t' '$1 == "/vd/vd.php" && $2 == "/vd/vd.php?vid=abc&vformat=mp4"' "$work/requests" | wc -l)
if [ "$status" -eq 0 ] && [ "$queries" != 2 ]; then
  echo "the query reached the server $queries times, 2 expected"
  status=1
fi
exit "$status"
