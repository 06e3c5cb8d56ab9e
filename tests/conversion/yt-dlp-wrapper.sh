#!/bin/sh
# Stands in front of the real yt-dlp for the tests and then runs it as it
# is: it logs each conversion run ("run PID" into $YTLS_RUN_LOG; the PID is
# also the run's process group) and can report another version
# ($YTLS_FAKE_VERSION) to the service's version check.
if [ "$1" = --version ] && [ -n "${YTLS_FAKE_VERSION:-}" ]; then
  echo "$YTLS_FAKE_VERSION"
  exit 0
fi
if [ "$1" != --version ] && [ -n "${YTLS_RUN_LOG:-}" ]; then
  echo "run $$" >>"$YTLS_RUN_LOG"
fi
exec "$YTLS_REAL_YTDLP" "$@"
