#!/usr/bin/env bash
# Another site's page learns nothing from the service: in a real WebKitGTK
# view, a page of another loopback origin probes every route with <video>,
# <img> and fetch() for a saved and an unknown video and sees the same
# outcome for both; the same page from the service's own origin does see a
# difference, which shows that the probe can tell. Every answer forbids
# framing.
# Usage: cross_site_test.sh SERVICE_BINARY SERVICE_HOST
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/e2e_lib.sh"
gui_private_network "$@"
service=$1 host=$2
probe=$(dirname "$0")/cross_site_probe.py

gui_start_display 1280x800
e2e_start_service "$service"
saved=$E2E_SAMPLE_ID unknown=zzzzzzzzzzz

run_probe() {
  timeout 200 /usr/bin/python3 "$probe" "$1" "http://$host" "$saved" "$unknown" >"$GUI_TMP/$2.json" \
    2>"$GUI_TMP/$2.log" || gui_fail "the probe from $1 did not finish: $(tail -n 5 "$GUI_TMP/$2.log")"
}
# differences FILE: the probes whose outcome differs between the two videos.
differences() {
  /usr/bin/python3 -c '
import json, sys
seen = json.load(open(sys.argv[1]))
for key in sorted(seen):
    if key.endswith(" saved"):
        probe = key[: -len(" saved")]
        if seen[key] != seen[probe + " unknown"]:
            print(probe + ": " + seen[key] + " / " + seen[probe + " unknown"])
' "$1"
}

run_probe "http://127.0.0.1:18080" other
echo "from another origin: $(cat "$GUI_TMP/other.json")"
leaks=$(differences "$GUI_TMP/other.json")
[ -z "$leaks" ] || gui_fail "another origin tells a saved video from an unknown one: $leaks"

run_probe "http://$host" own
seen=$(differences "$GUI_TMP/own.json")
echo "from the service's own origin, these differ: $seen"
[ -n "$seen" ] || gui_fail "the probe sees no difference even from the service's own origin: $(cat "$GUI_TMP/own.json")"

headers=$(curl -sS -D - -o /dev/null "http://$host/") || gui_fail "no status page"
grep -qi "^Content-Security-Policy: frame-ancestors 'none'" <<<"$headers" || gui_fail "the status page may be framed: $headers"
echo "PASS"
