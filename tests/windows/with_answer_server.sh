#!/usr/bin/env bash
# Runs a command (Windows tests under Wine) beside answer_server from the
# Linux build, started natively here and named in YT_PAGE_SERVER, and then
# checks what the server saw. With --page-fetch: every request with the
# agent "QX@INET" and the no-cache headers, and the service's query twice,
# unchanged (each fetch reached the server, none came from a cache). With
# --requests PATH N: exactly N requests for PATH.
#   with_answer_server.sh SERVER [--page-fetch] [--requests PATH N] -- COMMAND...
set -u
server=$1
shift
page_fetch="" count_path="" count=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    --page-fetch) page_fetch=1 ;;
    --requests) count_path=$2 count=$3; shift 2 ;;
  esac
  shift
done
[ "${1:-}" = -- ] && shift
source "$(dirname "$0")/../support/cannot_run.sh"
[ -x "$server" ] || cannot_run "no Linux build of answer_server at $server (scripts/build.sh makes it)"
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
if [ -n "$page_fetch" ] && awk -F'\t' '$3 != "QX@INET" || $4 != "no-cache" || $5 != "no-cache" { bad = 1 } END { exit !bad }' "$work/requests"; then
  echo "a request without the agent or the no-cache headers"
  status=1
fi
queries=$(awk -F'\t' '$1 == "/vd/vd.php" && $2 == "/vd/vd.php?vid=abc&vformat=mp4"' "$work/requests" | wc -l)
if [ -n "$page_fetch" ] && [ "$status" -eq 0 ] && [ "$queries" != 2 ]; then
  echo "the query reached the server $queries times, 2 expected"
  status=1
fi
if [ -n "$count_path" ]; then
  seen=$(awk -F'\t' -v p="$count_path" '$1 == p' "$work/requests" | wc -l)
  if [ "$seen" != "$count" ]; then
    echo "$seen requests for $count_path, $count expected"
    status=1
  fi
fi
exit "$status"
