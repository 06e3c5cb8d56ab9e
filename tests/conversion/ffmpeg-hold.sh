#!/bin/sh
# Stands in front of the real ffmpeg for the tests. A run that works on
# files (one with "-i") writes its PID into $YTLS_FFMPEG_PID and waits up to
# a minute before it becomes the real ffmpeg, so that a test can catch the
# service while ffmpeg runs; sooner once the file $YTLS_FFMPEG_RELEASE
# exists. Version checks go straight through.
# A test may run the service on a PATH of its own choosing.
sleep=/usr/bin/sleep
case " $* " in
  *" -i "*)
    echo $$ >"$YTLS_FFMPEG_PID"
    i=0
    while [ $i -lt 600 ]; do
      [ -n "${YTLS_FFMPEG_RELEASE:-}" ] && [ -e "$YTLS_FFMPEG_RELEASE" ] && break
      $sleep 0.1
      i=$((i + 1))
    done
    ;;
esac
exec "$YTLS_REAL_FFMPEG" "$@"
