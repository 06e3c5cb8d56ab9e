#!/bin/sh
# Stands in front of the real yt-dlp for the tests and then runs it as it
# is: it logs each conversion run ("run PID" into $YTLS_RUN_LOG; the PID is
# also the run's process group) and can report another version
# ($YTLS_FAKE_VERSION) to the service's version check. With
# $YTLS_LAST_ERROR set, the real run is followed by that line on stderr and
# a failure, as a site's own error would end it.
if [ "$1" = --version ] && [ -n "${YTLS_FAKE_VERSION:-}" ]; then
  echo "$YTLS_FAKE_VERSION"
  exit 0
fi
if [ "$1" != --version ] && [ -n "${YTLS_RUN_LOG:-}" ]; then
  echo "run $$" >>"$YTLS_RUN_LOG"
fi
if [ "$1" != --version ] && [ -n "${YTLS_LAST_ERROR:-}" ]; then
  "$YTLS_REAL_YTDLP" "$@"
  printf '%s\n' "$YTLS_LAST_ERROR" >&2
  exit 1
fi
exec "$YTLS_REAL_YTDLP" "$@"
