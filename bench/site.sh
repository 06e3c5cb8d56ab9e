# The benchmarks' local servers, to be sourced: nginx on 127.0.0.1, and the
# "video site" on it (clips made by ffmpeg, a watch page for each that
# yt-dlp's generic extractor reads). Needs $work (a scratch folder); the
# caller's cleanup ends $nginx_pid.

# bench_clip NAME SECONDS VIDEO_BITRATE: an H.264 + AAC clip at
# $work/www/media/NAME.mp4 and its page; prints its size in bytes.
bench_clip() {
  mkdir -p "$work/www/media"
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$2" -c:v libx264 -preset ultrafast \
    -b:v "$3" -maxrate "$3" -bufsize "$3" -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -movflags +faststart \
    "$work/www/media/$1.mp4"
  printf '<html><body><video><source src="/media/%s.mp4" type="video/mp4"></video></body></html>\n' "$1" \
    >"$work/www/page-$1.html"
  stat -c %s "$work/www/media/$1.mp4"
}

# bench_start_site: nginx serving $work/www, with /watch?v=ID answered by
# page-ID.html; sets $port and $nginx_pid and returns once it answers.
bench_start_site() {
  bench_nginx '
    location = /watch { default_type text/html; try_files /page-$arg_v.html =404; }
    location /media/ { types { video/mp4 mp4; } }'
}

# bench_nginx SERVER_LINES: nginx in the foreground as one process, serving
# $work/www on 127.0.0.1 with SERVER_LINES in its server block; sets $port
# and $nginx_pid and returns once it answers. nginx cannot listen on port 0
# and tell which port it got, so a random one is tried, and another while
# one is taken.
bench_nginx() {
  mkdir -p "$work/tmp" "$work/www"
  local attempt
  for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    bench_try_nginx "$1" && return 0
  done
  echo "nginx did not start: $(cat "$work/error.log" 2>/dev/null)" >&2
  return 1
}

# On a taken port nginx retries its bind for 2.5 s before it exits, while
# the port's owner already accepts connections: only an answer with this
# run's token shows that our nginx is the one listening.
bench_try_nginx() {
  local token="bench-$$-$RANDOM"
  printf '%s' "$token" >"$work/www/bench-token"
  cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off; sendfile on;
  client_body_temp_path $work/tmp/body; proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi; uwsgi_temp_path $work/tmp/uwsgi; scgi_temp_path $work/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;$1
  }
}
CONF
  /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" 2>>"$work/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    kill -0 "$nginx_pid" 2>/dev/null || { wait "$nginx_pid" 2>/dev/null; nginx_pid=""; return 1; }
    [ "$(curl -s --max-time 1 "http://127.0.0.1:$port/bench-token")" = "$token" ] && return 0
    sleep 0.05
  done
  kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; nginx_pid=""
  return 1
}
