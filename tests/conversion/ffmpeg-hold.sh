#!/bin/sh
# Stands in front of the real ffmpeg for the tests. A run that works on
# files (one with "-i") writes its PID into $YTLS_FFMPEG_PID and waits up to
# a minute before it becomes the real ffmpeg, so that a test can catch the
# service while ffmpeg runs. Version checks go straight through.
case " $* " in
  *" -i "*)
    echo $$ >"$YTLS_FFMPEG_PID"
    i=0
    while [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    ;;
esac
exec "$YTLS_REAL_FFMPEG" "$@"
