#!/usr/bin/env bash
# The desktop files as the build makes them, checked without installing:
# the menu entry and the AppStream metadata pass their validators, name the
# same application ID, and the manual pages render without a warning.
# Usage: packaging_files_test.sh GENERATED_DIR APPLICATION_ID
set -u
dir=$1 app_id=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop=$dir/$app_id.desktop
metainfo=$dir/$app_id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -qxF "<id>$app_id</id>" <(sed 's/^ *//' "$metainfo") || fail "the metainfo's component ID is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
grep -qx 'Icon=video-x-generic' "$desktop" || fail "the menu entry's icon is not the themed stock one"

for page in youtube-to-mp4.1 yt-local-service.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$dir/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  zcat "$dir/$page.gz" | cmp -s - "$dir/$page" || fail "$page.gz is not $page"
done
echo "ok: menu entry, metainfo and manual pages"
