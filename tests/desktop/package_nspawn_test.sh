#!/usr/bin/env bash
# The Debian package under a running systemd, on Debian 12 and Debian 13:
# each release's minimal tree with the package's dependencies (built once
# with mmdebstrap and kept, see nspawn_tree.sh) boots with systemd as PID 1
# in a container with a private network and a throw-away overlay over the
# tree; the .deb is installed offline with apt-get, and the checks below run
# against the real units. Both releases run at once, each container in a
# cgroup of its own.
#
# Each check is one function, check_*, run in order by suite_checks; a new
# check is one more function and one more line there.
#
# Needs root, mmdebstrap and systemd-nspawn (systemd-container); where they
# are missing it skips with the reason (exit code 77), under CI=true it
# fails instead. Nothing is left behind: every container is powered off (or
# killed) and its cgroups removed on every exit.
# Usage: package_nspawn_test.sh SOURCE_DIR DEB_PATH_FILE [SUITE...]
set -u
source_dir=$1 deb_path_file=$2
shift 2
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
package=youtube-to-mp4
service=yt-local-service.service
socket=yt-local-service.socket
# The program's own agent: only its queries start a conversion.
agent='QX@INET'

source "$source_dir/tests/support/cannot_run.sh"
[ "$(id -u)" = 0 ] || cannot_run "booting a container needs root"
for tool in mmdebstrap systemd-nspawn nsenter flock dpkg-deb; do
  command -v "$tool" >/dev/null || cannot_run "$tool is missing (scripts/install-deps.sh installs it)"
done
# The current yt-dlp's Python tree and deno, for the release mirror
# (scripts/install-deps.sh fetches them).
tools_dir=${YT_TEST_TOOLS_DIR:-/var/cache/youtube-to-mp4-tests}
for tool in openssl gpg gpgconf python3; do
  command -v "$tool" >/dev/null || cannot_run "$tool is missing, for the release mirror"
done
[ -f "$tools_dir/yt-dlp-current/usr/lib/python3/dist-packages/yt_dlp/version.py" ] && [ -x "$tools_dir/deno/deno" ] ||
  cannot_run "no current yt-dlp tree or deno under $tools_dir (scripts/install-deps.sh fetches them)"
deb=$(cat "$deb_path_file" 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no package built (read '$deb' from $deb_path_file)"; exit 1; }

# Each container runs in a cgroup of its own: with --keep-unit nspawn stays
# in its caller's cgroup, and two systemds in one cgroup collide.
case $(stat -fc %T /sys/fs/cgroup) in
  cgroup2fs) cgroup_roots=(/sys/fs/cgroup) ;;
  tmpfs)
    [ -d /sys/fs/cgroup/systemd ] || cannot_run "no name=systemd cgroup hierarchy to boot systemd in"
    cgroup_roots=(/sys/fs/cgroup/systemd)
    [ -e /sys/fs/cgroup/unified/cgroup.procs ] && cgroup_roots+=(/sys/fs/cgroup/unified)
    ;;
  *) cannot_run "no cgroup file system at /sys/fs/cgroup" ;;
esac
probe=${cgroup_roots[0]}/yt-nspawn-probe-$$
mkdir "$probe" 2>/dev/null && rmdir "$probe" || cannot_run "no permission to make a cgroup for a container"
unshare --mount --pid --fork true 2>/dev/null || cannot_run "no permission to make the namespaces of a container"

source "$source_dir/tests/desktop/nspawn_tree.sh"

tmp=$(mktemp -d /tmp/package-nspawn.XXXXXX)
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A run killed before its cleanup (a CTest timeout) leaves its cgroups: the
# next run ends what is left in them and removes them.
for root in "${cgroup_roots[@]}"; do
  for stale in "$root"/yt-nspawn-*; do
    [ -d "$stale" ] || continue
    owner=${stale##*/yt-nspawn-}
    owner=${owner%%-*}
    [ -e "/proc/$owner" ] && continue
    # shellcheck disable=SC2038  # cgroup.procs files hold PIDs only
    find "$stale" -name cgroup.procs -exec cat {} + 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    for _ in $(seq 50); do [ -z "$(find "$stale" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] && break; sleep 0.1; done
    find "$stale" -depth -type d -exec rmdir {} \; 2>/dev/null
  done
done
for stale in /run/systemd/nspawn/propagate/ytmp4-*-*; do
  [ -d "$stale" ] && [ ! -e "/proc/${stale##*-}" ] && rmdir "$stale" 2>/dev/null
done

# --- One release: its tree, its container, its checks ---------------------

# fail MESSAGE: ends this release's run (its EXIT trap stops the container).
fail() {
  echo "FAIL [$suite]: $*" >&2
  exit 1
}
ok() { echo "ok [$suite]: $*"; }

# ct COMMAND...: runs COMMAND in the container, as its root, with a clean
# environment, within CT_TIMEOUT seconds (default 60).
ct() {
  timeout "${CT_TIMEOUT:-60}" nsenter -t "$init" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 HOME=/root DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}
# The container's root as seen from here.
ct_root() { echo "/proc/$init/root"; }

# wait_for SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds.
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -ge "$limit" ] && return 1
    sleep 0.02
  done
}

unit_prop() { ct systemctl show -P "$2" "$1"; }
# The host's view of a unit's cgroup in the container's systemd tree.
unit_cgroup() { echo "${own_cgroups[0]}/payload/system.slice/$1"; }
unit_procs() { cat "$(unit_cgroup "$1")/cgroup.procs" 2>/dev/null; }
cgroup_empty() { [ -z "$(unit_procs "$1")" ]; }
# The host PID of the service's main process (MainPID is the container's).
service_host_pid() {
  local main pid
  main=$(unit_prop "$service" MainPID)
  [ -n "$main" ] && [ "$main" != 0 ] || return 1
  for pid in $(unit_procs "$service"); do
    [ "$(awk '/^NSpid:/ {print $NF}' "/proc/$pid/status" 2>/dev/null)" = "$main" ] && { echo "$pid"; return 0; }
  done
  return 1
}
# Whether the container listens on 127.0.0.1:PORT (from its own /proc/net/tcp).
listening() {
  local hex
  hex=$(printf '0100007F:%04X' "$1")
  ct cat /proc/net/tcp | awk -v a="$hex" '$2 == a && $4 == "0A" {found = 1} END {exit !found}'
}
# query ID [AGENT]: the service's answer to the program's query for ID.
query() {
  ct curl -sS --max-time 60 ${2:+-A "$2"} "http://127.0.0.1:8931/vd/vd.php?vid=$1&vformat=mp4"
}
cache_file() { echo "/var/cache/yt-local-service/$1.mp4"; }
apt_install() {
  CT_TIMEOUT=300 ct apt-get install -y -q -o Dpkg::Use-Pty=0 "$@" >"$work/apt.log" 2>&1 ||
    fail "apt-get install $*: $(tail -n 20 "$work/apt.log")"
}
installed_version() { ct dpkg-query -W -f='${Status} ${Version}' "$package" 2>/dev/null; }

# put_dropin [OPTION...]: the service's drop-in for the local site, with a
# short idle exit for the idle check and any further service OPTIONs; in
# /run, so that it is no file of the admin's that a purge would have to leave.
put_dropin() {
  local exec_start
  exec_start=$(sed -n 's/^ExecStart=//p' "$(ct_root)/usr/lib/systemd/system/$service" | sed 's/--idle-exit=[0-9]*/--idle-exit=3/')
  # No update check leaves for the internet: off, unless a check names its
  # own local release site.
  local extra="$*"
  case " $extra " in
    *" --release-site="*) ;;
    *) extra="--update=off${extra:+ $extra}" ;;
  esac
  mkdir -p "$(ct_root)/run/systemd/system/$service.d"
  printf '[Service]\nExecStart=\nExecStart=%s --video-page=http://127.0.0.1:%s/{id}.html %s\n' "$exec_start" "$site_port" \
    "$extra" \
    >"$(ct_root)/run/systemd/system/$service.d/50-local-site.conf"
  ct systemctl daemon-reload || fail "daemon-reload"
}
drop_dropin() {
  rm -rf "$(ct_root)/run/systemd/system/$service.d"
  ct systemctl daemon-reload || fail "daemon-reload"
}

# convert ID: the program's query for a page of the local site, and the
# finished file fetched from the answer's address into /root/ID.mp4.
convert() {
  local answer
  answer=$(query "$1" "$agent") || fail "no answer to the query for $1"
  [ "$answer" = "http://127.0.0.1:8931/get/$1.mp4" ] || fail "the query for $1 answered '$answer'"
  CT_TIMEOUT=120 ct curl -sS -f -L --max-time 110 -o "/root/$1.mp4" "$answer" || fail "fetching $answer failed"
}

check_boot() {
  local started state
  started=$(now_ms)
  systemd-nspawn -q -D "$tree" --volatile=overlay -M "$machine" -b --register=no --keep-unit --private-network \
    --console=pipe </dev/null >"$work/console.log" 2>&1 &
  nspawn_pid=$!
  # nspawn's child that is PID 1 of its own PID namespace (its first child
  # is a short-lived helper that only forks that one).
  read_init() {
    local child
    for child in $(cat "/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null); do
      [ "$(awk '/^NSpid:/ {print $NF}' "/proc/$child/status" 2>/dev/null)" = 1 ] && { init=$child; return 0; }
    done
    return 1
  }
  wait_for 10 read_init || fail "the container did not start: $(tail -n 5 "$work/console.log")"
  wait_for 20 test -e "/proc/$init/root/run/systemd/private" || fail "systemd in the container did not start"
  state=$(CT_TIMEOUT=60 ct systemctl is-system-running --wait)
  [ "$state" = running ] || fail "the system is $state: $(ct systemctl --failed --no-legend)"
  ok "booted: systemd $(ct systemctl --version | awk 'NR == 1 {print $2}') running after $(($(now_ms) - started)) ms"
}

# What the service must not see: a user's files, root's, and the host's /tmp.
check_markers() {
  mkdir -p "$(ct_root)/home/someone" && echo private >"$(ct_root)/home/someone/marker" &&
    echo outside >"$(ct_root)/tmp/outside-marker" || fail "cannot write the markers"
}

check_install() {
  local started
  started=$(now_ms)
  cp "$deb" "$(ct_root)/root/" || fail "cannot copy the package in"
  apt_install "/root/${deb##*/}"
  [ "$(installed_version)" = "install ok installed $version" ] || fail "not installed: $(installed_version)"
  ok "installed ${deb##*/} offline in $(($(now_ms) - started)) ms"
}

check_socket_before_first_query() {
  local enabled active listen started
  enabled=$(ct systemctl is-enabled "$socket")
  active=$(ct systemctl is-active "$socket")
  listen=$(unit_prop "$socket" Listen)
  [ "$enabled" = enabled ] && [ "$active" = active ] || fail "the socket is $enabled, $active"
  listening 8931 || fail "nothing listens on 127.0.0.1:8931 (Listen=$listen)"
  started=$(unit_prop "$service" ExecMainStartTimestampMonotonic)
  [ "$(ct systemctl is-active "$service")" = inactive ] && [ "$started" = 0 ] ||
    fail "the service ran before any query (started at $started)"
  ok "socket $enabled, $active, listening on $listen; service inactive, never started"
}

check_sample_query() {
  local sample answer
  sample=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -m1 '/media/[^/]*\.mp4$')
  sample=${sample#.}
  local id=${sample##*/}
  id=${id%.mp4}
  answer=$(query "$id") || fail "no answer to the sample's query"
  [ "$answer" = "http://127.0.0.1:8931/get/$id.mp4" ] || fail "the sample's query answered '$answer'"
  ct curl -sS -f -L --max-time 30 -o /root/sample.mp4 "$answer" || fail "fetching $answer failed"
  ct cmp "$sample" /root/sample.mp4 || fail "the served file differs from $sample"
  [ "$(ct systemctl is-active "$service")" = active ] || fail "the service did not start for the query"
  sample_id=$id
  sample_path=$sample
  ok "query for $id answered $answer; file byte-equal to $sample ($(stat -c %s "$(ct_root)$sample") bytes)"
}

check_sandbox() {
  local pid uid caps nnp seccomp out
  pid=$(service_host_pid) || fail "no main process of the service in $(unit_cgroup "$service")"
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
  [ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "the service runs as UID $uid, not a dynamic one"
  caps=$(awk '/^Cap(Inh|Prm|Eff|Bnd|Amb):/ {printf "%s%s ", $1, $2}' "/proc/$pid/status")
  [ -z "$(echo "$caps" | tr ' ' '\n' | grep -v ':0000000000000000$' | grep .)" ] || fail "capabilities: $caps"
  nnp=$(awk '/^NoNewPrivs:/ {print $2}' "/proc/$pid/status")
  seccomp=$(awk '/^Seccomp:/ {print $2}' "/proc/$pid/status")
  [ "$nnp" = 1 ] || fail "NoNewPrivs is $nnp"
  # Root in the service's mount namespace: the system stays read-only.
  for dir in /usr /etc; do
    out=$(timeout 10 nsenter -t "$pid" -m touch "$dir/.sandbox-probe" 2>&1) && fail "root wrote into $dir in the sandbox"
    echo "$out" | grep -q "Read-only file system" || fail "writing into $dir in the sandbox: $out"
  done
  out=$(timeout 10 nsenter -t "$pid" -m sh -c 'ls -A /home; ls -A /root' 2>&1)
  [ -z "$out" ] || fail "/home or /root not empty in the sandbox: $out"
  timeout 10 nsenter -t "$pid" -m test -e /tmp/outside-marker && fail "the sandbox's /tmp is the system's"
  timeout 10 nsenter -t "$pid" -m touch /tmp/inside-marker || fail "cannot write the sandbox's /tmp"
  [ -e "$(ct_root)/tmp/inside-marker" ] && fail "the sandbox's /tmp is the system's"
  ok "sandbox: UID $uid, ${caps% }, NoNewPrivs $nnp, Seccomp $seccomp, /usr /etc read-only for root, /home /root empty, /tmp private"
}

check_security_exposure() {
  local line level
  line=$(ct systemd-analyze security --no-pager "$service" | grep 'Overall exposure level')
  level=$(echo "$line" | grep -o '[0-9]*\.[0-9]' | head -n1)
  [ -n "$level" ] || fail "no exposure level: $line"
  awk -v l="$level" 'BEGIN {exit !(l <= 3.0)}' || fail "exposure $level above 3.0"
  ok "systemd-analyze security: exposure $level (${line##*: })"
}

check_local_site() {
  local clip=/root/site-clip.mp4
  cp "$(ct_root)$sample_path" "$(ct_root)$clip"
  site_clip=$clip
  cp "$source_dir/tests/desktop/nspawn_site.py" "$(ct_root)/root/" || fail "cannot copy the site in"
  ct systemd-run -q --unit=yt-test-site python3 /root/nspawn_site.py "$clip" 10 /run/yt-test-site.port ||
    fail "the local site did not start"
  wait_for 10 test -s "$(ct_root)/run/yt-test-site.port" || fail "the local site does not listen"
  site_port=$(cat "$(ct_root)/run/yt-test-site.port")
  # The unit's own stop, then its drop-in for the local pages.
  ct systemctl stop "$service" 2>/dev/null || fail "stopping the service"
  put_dropin
  ok "local site on 127.0.0.1:$site_port; service stopped with $(unit_prop "$service" Result), drop-in in place"
}

check_conversion() {
  local id=localPage01 started
  started=$(now_ms)
  convert "$id"
  ct cmp "/root/$id.mp4" "$(cache_file "$id")" || fail "the fetched file is not the cache's $(cache_file "$id")"
  ct cmp "/root/$id.mp4" "$site_clip" || fail "the converted file is not the page's video"
  ok "converted $id in $(($(now_ms) - started)) ms; saved in the cache, $(stat -c %s "$(ct_root)$(cache_file "$id")") bytes, byte-equal to the fetched file and the page's video"
}

check_kill_leaves_no_process() {
  local id=slowKill001 pid count comms started elapsed
  query "$id" "$agent" >/dev/null || fail "no answer to the query for $id"
  # The service and the conversion's yt-dlp: what a kill must take along.
  wait_for 10 bash -c "[ \$(wc -l <'$(unit_cgroup "$service")/cgroup.procs') -ge 2 ]" ||
    fail "no conversion running in the service's cgroup: $(unit_procs "$service")"
  pid=$(service_host_pid) || fail "no main process of the service"
  count=$(unit_procs "$service" | wc -l)
  comms=$(for p in $(unit_procs "$service"); do cat "/proc/$p/comm" 2>/dev/null; done | sort | uniq -c | awk '{printf "%s×%s ", $2, $1}')
  started=$(now_ms)
  kill -KILL "$pid"
  wait_for 2 cgroup_empty "$service" || fail "left in the cgroup 2 s after SIGKILL: $(unit_procs "$service")"
  elapsed=$(($(now_ms) - started))
  wait_for 5 bash -c "[ \"\$(nsenter -t $init -a systemctl is-active $service)\" != active ]" || fail "the service stays active"
  local result
  result=$(unit_prop "$service" Result)
  [ "$result" = signal ] || fail "after SIGKILL the service's Result is $result"
  ct systemctl reset-failed "$service"
  [ "$(ct systemctl is-active "$socket")" = active ] && listening 8931 || fail "the socket did not survive the kill"
  ok "SIGKILL of the main process during a conversion ($count processes: ${comms% }): cgroup empty after $elapsed ms, Result=$result, socket still listening"
}

check_idle_exit() {
  local first second started answer result elapsed
  answer=$(query "$sample_id") || fail "no answer after the kill"
  first=$(unit_prop "$service" InvocationID)
  started=$(now_ms)
  wait_for 20 bash -c "[ \"\$(nsenter -t $init -a systemctl is-active $service)\" = inactive ]" ||
    fail "the service did not exit when idle"
  elapsed=$(($(now_ms) - started))
  result=$(unit_prop "$service" Result)
  [ "$result" = success ] || fail "the idle exit ended with Result=$result"
  [ "$(ct systemctl is-active "$socket")" = active ] && listening 8931 || fail "the socket went with the service"
  answer=$(query "$sample_id") || fail "no answer after the idle exit"
  [ "$answer" = "http://127.0.0.1:8931/get/$sample_id.mp4" ] || fail "after the idle exit the query answered '$answer'"
  second=$(unit_prop "$service" InvocationID)
  [ -n "$second" ] && [ "$second" != "$first" ] || fail "the socket did not start the service again"
  ok "idle exit (--idle-exit=3) after $elapsed ms with Result=$result; socket listening; next query started a new invocation"
}

check_remove_keeps_cache() {
  local kept
  # Every file of the package and the folders that only it has (/usr/bin and
  # the like stay), for the purge.
  mapfile -t own_files < <(ct sh -c 'dpkg -L '"$package"' | while read -r p; do
    if [ ! -d "$p" ] || [ "$(dpkg -S "$p" 2>/dev/null)" = "'"$package"': $p" ]; then echo "$p"; fi; done')
  [ ${#own_files[@]} -gt 10 ] || fail "cannot list the package's files: ${own_files[*]}"
  drop_dropin
  CT_TIMEOUT=300 ct apt-get remove -y -q "$package" >"$work/apt.log" 2>&1 || fail "apt-get remove: $(tail -n 20 "$work/apt.log")"
  [ "$(ct systemctl is-active "$socket")" != active ] && [ "$(ct systemctl is-active "$service")" != active ] ||
    fail "a unit still runs after remove"
  listening 8931 && fail "127.0.0.1:8931 still listens after remove"
  kept=$(ct find /var/cache/yt-local-service/ -name '*.mp4' -printf '%f ')
  echo "$kept" | grep -q "localPage01.mp4" || fail "remove lost the cache: $kept"
  ok "remove: units stopped, port closed, cache kept (${kept% })"
}

check_purge_removes_everything() {
  local left=() path
  CT_TIMEOUT=300 ct apt-get purge -y -q "$package" >"$work/apt.log" 2>&1 || fail "apt-get purge: $(tail -n 20 "$work/apt.log")"
  for path in "${own_files[@]}" /var/cache/yt-local-service /var/cache/private/yt-local-service; do
    [ -e "$(ct_root)$path" ] || [ -L "$(ct_root)$path" ] && left+=("$path")
  done
  while read -r path; do left+=("$path"); done < <(ct find /etc/systemd /var/lib/systemd -name 'yt-local-service*')
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  case $(installed_version) in "" | *not-installed*) ;; *) fail "dpkg still has it: $(installed_version)" ;; esac
  [ "$(unit_prop "$socket" LoadState)" = not-found ] || fail "systemd still loads the socket"
  ok "purge: none of its ${#own_files[@]} files and own folders, no cache, no unit state left"
}

check_upgrade_keeps_cache_and_job() {
  local keep=keepPage001 slow=slowUpgr001 before after pid_before pid_after inv_before inv_after sum_before started
  cp "$older_deb" "$(ct_root)/root/" || fail "cannot copy the older package in"
  apt_install "/root/${older_deb##*/}"
  [ "$(installed_version)" = "install ok installed $older_version" ] || fail "not installed: $(installed_version)"
  [ "$(ct systemctl is-enabled "$socket")" = enabled ] && listening 8931 || fail "reinstalled, the socket is not enabled"
  put_dropin
  convert "$keep"
  sum_before=$(ct sha256sum "$(cache_file "$keep")" | cut -c1-16)
  query "$slow" "$agent" >/dev/null || fail "no answer to the query for $slow"
  wait_for 10 bash -c "[ \$(wc -l <'$(unit_cgroup "$service")/cgroup.procs') -ge 2 ]" || fail "no conversion running for $slow"
  pid_before=$(unit_prop "$service" MainPID)
  inv_before=$(unit_prop "$service" InvocationID)
  started=$(now_ms)
  apt_install "/root/${deb##*/}"
  [ "$(installed_version)" = "install ok installed $version" ] || fail "not upgraded: $(installed_version)"
  [ "$(unit_prop "$service" ActiveState)" = active ] || fail "the upgrade stopped the service"
  [ "$(unit_procs "$service" | wc -l)" -ge 2 ] ||
    fail "the upgrade took $(($(now_ms) - started)) ms, longer than the conversion: nothing to interrupt"
  before="upgraded in $(($(now_ms) - started)) ms while the conversion ran"
  CT_TIMEOUT=120 ct curl -sS -f -L --max-time 110 -o "/root/$slow.mp4" "http://127.0.0.1:8931/get/$slow.mp4" ||
    fail "the conversion running during the upgrade failed"
  ct cmp "/root/$slow.mp4" "$(cache_file "$slow")" || fail "$slow in the cache differs from the fetched file"
  pid_after=$(unit_prop "$service" MainPID)
  inv_after=$(unit_prop "$service" InvocationID)
  [ "$inv_after" = "$inv_before" ] && [ "$pid_after" = "$pid_before" ] ||
    fail "the service was restarted (PID $pid_before -> $pid_after)"
  after=$(ct sha256sum "$(cache_file "$keep")" | cut -c1-16)
  [ "$after" = "$sum_before" ] || fail "the cached $keep changed or went: $sum_before -> $after"
  [ "$(ct systemctl is-enabled "$socket")" = enabled ] && listening 8931 || fail "after the upgrade the socket is off"
  ok "upgrade $older_version -> $version: $before; it finished in the same service (PID $pid_after); cached $keep kept ($after)"
}

check_journal() {
  local journal listening_lines started_lines expected errors failures
  journal=$(ct journalctl -b --no-pager -o cat -u "$socket" -u "$service")
  listening_lines=$(echo "$journal" | grep -c '^Listening on .*ocket of the local video conversion service')
  started_lines=$(echo "$journal" | grep -c '^Started .*ocal video conversion service')
  [ "$listening_lines" -ge 1 ] && [ "$started_lines" -ge 1 ] ||
    fail "the journal lacks the start lines (listening $listening_lines, started $started_lines)"
  echo "$journal" | grep -q '^ffmpeg: ' || fail "the journal lacks the service's tool lines"
  # Nothing of warning priority or worse, and no failure in the service's
  # own lines, but for what the one SIGKILL above makes systemd say.
  expected="code=killed, status=9/KILL|Failed with result 'signal'"
  errors=$(ct journalctl -b --no-pager -p warning -o cat -u "$socket" -u "$service" | grep -vE "$expected")
  [ -z "$errors" ] || fail "warnings or errors in the journal: $errors"
  failures=$(echo "$journal" | grep -iE 'fail|error' | grep -vE "$expected")
  [ -z "$failures" ] || fail "failures in the journal: $failures"
  ok "journal: $listening_lines 'Listening on' and $started_lines 'Started' lines, no warning or error but the SIGKILL's ($(echo "$journal" | wc -l) lines)"
}

# The managed toolchain: the release mirror made before the containers start
# (nspawn_release_mirror.py make), copied into this one and served there over
# TLS; the service, pointed at it by the drop-in, fetches yt-dlp and deno into
# its own cache folder, and the next conversion runs them. The mirror's CA is
# trusted through the system store in trixie and through --ca-file in
# bookworm, so that both ways a mirror's admin has are seen to work.
check_toolchain() {
  local started restarted fetched mirror=/srv/yt-release-mirror ca_option="" trust id=toolPage001 journal line status inv
  started=$(now_ms)
  cp -r "$mirror_dir" "$(ct_root)$mirror" && cp "$source_dir/tests/desktop/nspawn_release_mirror.py" "$(ct_root)/root/" ||
    fail "cannot copy the release mirror in"
  ct systemd-run -q --unit=yt-test-mirror python3 /root/nspawn_release_mirror.py serve "$mirror" /run/yt-test-mirror.port ||
    fail "the release mirror did not start"
  wait_for 10 test -s "$(ct_root)/run/yt-test-mirror.port" || fail "the release mirror does not listen"
  mirror_port=$(cat "$(ct_root)/run/yt-test-mirror.port")
  case $suite in
    trixie)
      cp "$mirror_dir/ca.pem" "$(ct_root)/usr/local/share/ca-certificates/yt-test-mirror.crt" &&
        ct update-ca-certificates >"$work/ca.log" 2>&1 || fail "update-ca-certificates: $(cat "$work/ca.log")"
      grep -q '1 added' "$work/ca.log" || fail "update-ca-certificates added no CA: $(cat "$work/ca.log")"
      trust="the system store (update-ca-certificates)"
      ;;
    *)
      ca_option=--ca-file=$mirror/ca.pem
      trust=--ca-file
      ;;
  esac
  ct systemctl stop "$service" || fail "stopping the service"
  # A check in progress does not hold off the idle exit, and the drop-in's
  # short one would end the service (and its fetch) while nothing is asked:
  # a later --idle-exit overrides it, so that one invocation fetches and
  # converts.
  put_dropin "--release-site=https://127.0.0.1:$mirror_port" "--release-key=$mirror/release-key.asc" $ca_option \
    --idle-exit=600
  # The socket starts it; with nothing kept in tools/ it checks at once.
  restarted=$(now_ms)
  ct curl -sS -f --max-time 30 -o /dev/null http://127.0.0.1:8931/ || fail "no status page from the restarted service"
  inv=$(unit_prop "$service" InvocationID)
  check_line() {
    line=$(ct journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$inv" | grep -m1 '^toolchain check')
    # A journalctl a few times a second is enough for a fetch of seconds.
    [ -n "$line" ] || { sleep 0.3; return 1; }
  }
  CT_TIMEOUT=10 wait_for 180 check_line || fail "no toolchain check within 180 s: $(ct journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$inv" | tail -n 5)"
  fetched=$(($(now_ms) - restarted))
  [ "$line" = "toolchain check: yt-dlp $mirror_yt_dlp fetched and verified; deno $mirror_deno fetched and verified" ] ||
    fail "the check from the mirror said: $line (mirror: $(ct journalctl --no-pager -o cat -u yt-test-mirror | tail -n 8))"
  # The helper is the service's child: it answered deno --version inside the
  # unit's sandbox, under its seccomp filter and with no new privileges, which
  # nsenter from outside would not carry. "fetched and verified" on the status
  # page says deno ran there; the job's tools below say it ran for yt-dlp too.
  status=$(ct curl -sS -f --max-time 30 http://127.0.0.1:8931/) || fail "no status page"
  echo "$status" | grep -q "<th>Last check</th><td>.*<span class=\"good\">yt-dlp $mirror_yt_dlp fetched and verified; deno $mirror_deno fetched and verified</span>" ||
    fail "the status page's last check: $(echo "$status" | grep 'Last check')"
  for tool in "yt-dlp/$mirror_yt_dlp" "deno/$mirror_deno"; do
    ct test -f "/var/cache/yt-local-service/tools/$tool/VERIFIED" || fail "no verified $tool in the service's cache folder"
  done

  convert "$id"
  ct cmp "/root/$id.mp4" "$(cache_file "$id")" || fail "the fetched file is not the cache's $(cache_file "$id")"
  ct cmp "/root/$id.mp4" "$site_clip" || fail "the converted file is not the page's video"
  [ "$(unit_prop "$service" InvocationID)" = "$inv" ] || fail "the service ended between the fetch and the conversion"
  journal=$(ct journalctl --no-pager -o cat "_SYSTEMD_INVOCATION_ID=$inv")
  line=$(echo "$journal" | grep -m1 "^job $id converted ")
  echo "$line" | grep -qF "[yt-dlp $mirror_yt_dlp (managed), deno $mirror_deno (managed)]" ||
    fail "the job did not use the managed tools: ${line:-no job line}"
  status=$(ct curl -sS -f --max-time 30 http://127.0.0.1:8931/) || fail "no status page"
  echo "$status" | grep -q "<tr><td>$id</td>.*<td>yt-dlp $mirror_yt_dlp (managed), deno $mirror_deno (managed)</td></tr>" ||
    fail "the status page's job row: $(echo "$status" | grep "<td>$id</td>")"

  # As the later checks expect: the local site's drop-in alone, no mirror.
  ct systemctl stop "$service" yt-test-mirror || fail "stopping the service and the mirror"
  put_dropin
  rm -rf "$(ct_root)$mirror" "$(ct_root)/root/nspawn_release_mirror.py"
  if [ -z "$ca_option" ]; then
    rm -f "$(ct_root)/usr/local/share/ca-certificates/yt-test-mirror.crt"
    ct update-ca-certificates >"$work/ca.log" 2>&1 || fail "update-ca-certificates: $(cat "$work/ca.log")"
  fi
  ok "toolchain from the mirror (CA through $trust): yt-dlp $mirror_yt_dlp and deno $mirror_deno fetched and verified $fetched ms after the restart, kept in the service's tools/; $id converted with them (${line#job $id converted }); check in $(($(now_ms) - started)) ms"
}

suite_checks() {
  check_boot
  check_markers
  check_install
  check_socket_before_first_query
  check_sample_query
  check_sandbox
  check_security_exposure
  check_local_site
  check_conversion
  check_toolchain
  check_kill_leaves_no_process
  check_idle_exit
  check_remove_keeps_cache
  check_purge_removes_everything
  check_upgrade_keeps_cache_and_job
  check_journal
}

suite_cleanup() {
  local root
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    [ -n "$init" ] && timeout 10 nsenter -t "$init" -a systemctl poweroff --no-block >/dev/null 2>&1
    wait_for 15 bash -c "! kill -0 $nspawn_pid 2>/dev/null" || {
      echo "[$suite] the container did not power off: killing it"
      kill -KILL "$nspawn_pid" 2>/dev/null
    }
  fi
  # Out of the container's cgroups, then whatever is left in them (nothing,
  # after a power-off) ends.
  for root in "${cgroup_roots[@]}"; do echo "$BASHPID" >"$root/cgroup.procs"; done
  local procs
  for _ in $(seq 50); do
    procs=$(find "${own_cgroups[@]}" -name cgroup.procs -exec cat {} + 2>/dev/null)
    [ -z "$procs" ] && break
    echo "$procs" | xargs -r kill -KILL 2>/dev/null
    sleep 0.1
  done
  [ -n "$nspawn_pid" ] && wait "$nspawn_pid" 2>/dev/null
  # nspawn's folder for mounts into the container, which it keeps when it
  # is killed (and /run is no tmpfs here).
  rmdir "/run/systemd/nspawn/propagate/$machine" 2>/dev/null
  for root in "${own_cgroups[@]}"; do find "$root" -depth -type d -exec rmdir {} \; 2>/dev/null; done
  for root in "${own_cgroups[@]}"; do [ -d "$root" ] && echo "[$suite] left a cgroup: $root"; done
}

run_suite() {
  suite=$1
  work=$tmp/$suite
  mkdir -p "$work"
  machine=ytmp4-$suite-$$
  nspawn_pid="" init=""
  own_cgroups=()
  local root started
  for root in "${cgroup_roots[@]}"; do
    own_cgroups+=("$root/yt-nspawn-$$-$suite")
    mkdir "$root/yt-nspawn-$$-$suite" && echo "$BASHPID" >"$root/yt-nspawn-$$-$suite/cgroup.procs" ||
      fail "cannot move into the cgroup $root/yt-nspawn-$$-$suite"
  done
  trap suite_cleanup EXIT
  trap 'exit 143' TERM INT
  started=$(now_ms)
  tree=$(nspawn_tree_ensure "$suite" "$deb" "$work/tree.log") || fail "building the tree failed: $(tail -n 20 "$work/tree.log")"
  if [ -s "$work/tree.log" ]; then ok "tree $tree built in $(($(now_ms) - started)) ms"; else ok "tree $tree kept"; fi
  started=$(now_ms)
  suite_checks
  ok "all checks in $(($(now_ms) - started)) ms"
}

# --- Both releases at once ---------------------------------------------------

version=$(dpkg-deb -f "$deb" Version)
# The same build under a lower version, for the upgrade.
older_version="$version~older1"
older_deb=$tmp/${package}_${older_version}_test_amd64.deb
dpkg-deb -R "$deb" "$tmp/older" && sed -i "s/^Version: .*/Version: $older_version/" "$tmp/older/DEBIAN/control" &&
  dpkg-deb -b "$tmp/older" "$older_deb" >/dev/null || { echo "FAIL: cannot repack $deb"; exit 1; }
rm -rf "$tmp/older"

# The release mirror's files, for check_toolchain: made once, copied into
# each container.
mirror_dir=$tmp/release-mirror
mirror_yt_dlp=2099.01.01
read -r _ mirror_deno < <(python3 "$source_dir/tests/desktop/nspawn_release_mirror.py" make "$mirror_dir" \
  "$tools_dir/yt-dlp-current/usr/lib/python3/dist-packages" "$tools_dir/deno/deno" "$mirror_yt_dlp" 2>"$tmp/mirror.log") &&
  [ -n "$mirror_deno" ] || { echo "FAIL: cannot make the release mirror: $(tail -n 20 "$tmp/mirror.log")"; exit 1; }

declare -A jobs
main_cleanup() {
  local suite
  for suite in "${!jobs[@]}"; do kill -TERM "${jobs[$suite]}" 2>/dev/null; done
  for suite in "${!jobs[@]}"; do
    wait "${jobs[$suite]}" 2>/dev/null
    echo "=== $suite (interrupted)"
    cat "$tmp/$suite.log"
  done
  rm -rf "$tmp"
}
trap main_cleanup EXIT
trap 'exit 143' TERM INT

test_started=$(now_ms)
for suite in "${suites[@]}"; do
  (run_suite "$suite") >"$tmp/$suite.log" 2>&1 &
  jobs[$suite]=$!
done
failed=()
for suite in "${suites[@]}"; do
  wait "${jobs[$suite]}" || failed+=("$suite")
  unset "jobs[$suite]"
  echo "=== $suite"
  cat "$tmp/$suite.log"
done
echo "=== ${#suites[@]} releases in $(($(now_ms) - test_started)) ms"
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: ${failed[*]}"; exit 1; }
echo "ok: ${suites[*]}"
