#!/usr/bin/env bash
# Makes the media of the local "video site" the conversion tests download
# from, with ffmpeg, into SITE (once; a later run finds it made):
#   prog.mp4          H.264 + AAC in one file, index first
#   dash/manifest.mpd the same as separate video-only and audio-only streams
#   dash-hole/        that stream with one video segment missing
#   vp9.webm          VP9 + Opus
# Usage: make_site.sh SITE
set -euo pipefail
site=$1
[ -e "$site/made" ] && exit 0
rm -rf "$site"
mkdir -p "$site/dash" "$site/dash-hole"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
# A key frame every second, so that the stream splits into 1 s segments.
"${ff[@]}" -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=44100:duration=4 \
  -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest -movflags +faststart \
  "$site/prog.mp4"
"${ff[@]}" -i "$site/prog.mp4" -map 0:v -map 0:a -c copy -f dash -seg_duration 1 -use_template 1 \
  -use_timeline 0 -adaptation_sets "id=0,streams=v id=1,streams=a" "$site/dash/manifest.mpd"
cp "$site"/dash/* "$site/dash-hole/"
hole=$(ls "$site/dash-hole" | grep -E '^chunk-stream0-0+2\.m4s$')
rm "$site/dash-hole/$hole"
"${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus -shortest "$site/vp9.webm"
touch "$site/made"
