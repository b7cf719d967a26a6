#!/usr/bin/env bash
# check-package.sh - installs the .deb on a bare Debian root (a debootstrap chroot) and checks the
# service it sets up: the user tervan, /var/lib/tervan with a first Tervan.cfg, the unit (systemd-analyze
# verify), the logrotate file; runs the installed program the way the unit does (as tervan, in its
# directory, with its open-file limit and no new privileges), relays one game server through it, rotates
# its log and stops it with SIGTERM; an upgrade to a newer package of the same sources (made in
# BUILD_DIR/package-newer) while the game server is linked hands over to the new program in the same
# process (the postinst's restart when it cannot is checked too); then dpkg -r keeps the directory, a
# reinstall keeps the operator's Tervan.cfg, and dpkg -P removes the directory.
#   bash scripts/check-package.sh [BUILD_DIR]     (default: build; the package is made there first)
# Needs root (debootstrap, chroot). The bare root is made once with debootstrap and kept, untouched, in
# BUILD_DIR/package-root/; each run works on a fresh copy of it.
#   TERVAN_PACKAGE_SUITE (default bookworm), TERVAN_PACKAGE_MIRROR (default http://deb.debian.org/debian)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build_dir=$(realpath "${1:-build}")
suite=${TERVAN_PACKAGE_SUITE:-bookworm}
mirror=${TERVAN_PACKAGE_MIRROR:-http://deb.debian.org/debian}

say() { echo "check-package: $*"; }
fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}

if [ "$(id -u)" != 0 ]; then
  echo "*** SKIPPED check-package: installing the .deb into a debootstrap root needs root (chroot, dpkg) ***" >&2
  exit 0
fi

source scripts/packages.sh
have debootstrap || need_packages+=(debootstrap)
install_needed_packages

(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/tervan_*.deb | head -n 1)

# A newer package of the same sources, to upgrade to: the program alone, built with a version suffix.
newer_suffix=+upgrade1
newer_dir="$build_dir/package-newer"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
mkdir -p "$newer_dir"
cmake -S "$repo" -B "$newer_dir" -DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" \
  -DTERVAN_WERROR="$(cache_value TERVAN_WERROR)" -DTERVAN_TESTS=OFF -DTERVAN_VERSION_SUFFIX="$newer_suffix" \
  >"$newer_dir/configure.txt" 2>&1 || { cat "$newer_dir/configure.txt" >&2; fail "configuring the newer package failed"; }
cmake --build "$newer_dir" --target tervan >"$newer_dir/build.txt" 2>&1 ||
  { tail -n 30 "$newer_dir/build.txt" >&2; fail "building the newer package failed"; }
rm -f "$newer_dir"/tervan_*.deb
(cd "$newer_dir" && cpack -G DEB >/dev/null)
newer_deb=$(ls "$newer_dir"/tervan_*.deb | head -n 1)
old_version=$(dpkg-deb -f "$deb" Version)
new_version=$(dpkg-deb -f "$newer_deb" Version)
dpkg --compare-versions "$new_version" gt "$old_version" ||
  fail "the newer package's version $new_version is not above $old_version"

# ---- the bare root: made once, then only copied ----
# What a Debian server has beyond the minimal base: adduser, systemd (for systemd-analyze) and logrotate.
extra_packages=adduser,systemd,logrotate
cache_key="$suite minbase $extra_packages $mirror"
cache="$build_dir/package-root/$suite"
if [ ! -d "$cache" ] || [ "$(cat "$cache.key" 2>/dev/null)" != "$cache_key" ]; then
  say "making a bare $suite root with debootstrap (once; kept in $cache)"
  rm -rf "$cache" "$cache.partial" "$cache.key"
  mkdir -p "$build_dir/package-root"
  if ! debootstrap --variant=minbase --include="$extra_packages" "$suite" "$cache.partial" "$mirror" \
       >"$build_dir/package-root/debootstrap.log" 2>&1; then
    tail -n 20 "$build_dir/package-root/debootstrap.log" >&2
    fail "debootstrap failed (whole log: $build_dir/package-root/debootstrap.log)"
  fi
  mv "$cache.partial" "$cache"
  echo "$cache_key" >"$cache.key"
fi

work=$(mktemp -d "$build_dir/package-root/run.XXXXXX")
root="$work/root"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  mountpoint -q "$root/proc" && umount -l "$root/proc"
  # Never delete through a mount that is still there.
  mountpoint -q "$root/proc" || rm -rf "$work"
}
trap cleanup EXIT

cp -a "$cache" "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" "$@"; }

# ---- install ----
cp "$deb" "$root/tmp/tervan.deb"
in_root dpkg -i /tmp/tervan.deb >"$work/dpkg-i.txt" 2>&1 || { cat "$work/dpkg-i.txt" >&2; fail "dpkg -i failed"; }

passwd_entry=$(in_root getent passwd tervan) || fail "no user tervan after dpkg -i"
IFS=: read -r _ _ uid gid _ home shell <<<"$passwd_entry"
[ "$uid" -lt 1000 ] || fail "tervan is not a system user (uid $uid)"
[ "$home" = /var/lib/tervan ] || fail "tervan's home is $home, not /var/lib/tervan"
[ "$shell" = /usr/sbin/nologin ] || fail "tervan has the login shell $shell"
[ "$(in_root getent group tervan | cut -d: -f3)" = "$gid" ] || fail "tervan's primary group is not the group tervan"

[ "$(in_root stat -c '%U:%G %a' /var/lib/tervan)" = "tervan:tervan 750" ] ||
  fail "/var/lib/tervan is $(in_root stat -c '%U:%G %a' /var/lib/tervan), not tervan:tervan 750"
[ "$(in_root stat -c '%U:%G %a' /var/lib/tervan/Tervan.cfg)" = "tervan:tervan 600" ] ||
  fail "Tervan.cfg is $(in_root stat -c '%U:%G %a' /var/lib/tervan/Tervan.cfg), not tervan:tervan 600"
cmp -s "$root/var/lib/tervan/Tervan.cfg" "$repo/packaging/Tervan.cfg" || fail "Tervan.cfg is not the example"

unit=/lib/systemd/system/tervan.service
[ -f "$root$unit" ] || fail "$unit is not installed"
in_root systemd-analyze verify "$unit" >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt" >&2; fail "systemd-analyze verify failed"; }
[ ! -s "$work/verify.txt" ] || { cat "$work/verify.txt" >&2; fail "systemd-analyze verify has remarks on the unit"; }
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/tervan.service" ] || fail "the package enabled the service"
exposure=$(in_root systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 | sed -n 's/.*Overall exposure level for tervan.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level"
# 1.2 with the unit's sandbox ("OK"); 9.2 for a unit with User= alone ("UNSAFE"). A lost setting shows here.
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "systemd-analyze security rates the unit's exposure $exposure (over 2.0)"
in_root logrotate --debug --state /tmp/logrotate.state /etc/logrotate.d/tervan >"$work/logrotate-d.txt" 2>&1 ||
  { cat "$work/logrotate-d.txt" >&2; fail "logrotate rejects /etc/logrotate.d/tervan"; }
grep -q -i "error" "$work/logrotate-d.txt" && { cat "$work/logrotate-d.txt" >&2; fail "logrotate reports an error"; }
say "dpkg -i: user tervan (uid $uid), /var/lib/tervan with the example Tervan.cfg, $unit verified" \
    "(systemd-analyze security exposure $exposure), logrotate file accepted, service not enabled"

# ---- run it the way the unit does ----
unit_value() { sed -n "s/^$1=//p" "$root$unit" | tail -n 1; }
[ "$(unit_value User)" = tervan ] && [ "$(unit_value WorkingDirectory)" = /var/lib/tervan ] ||
  fail "the unit's User or WorkingDirectory changed; this check runs tervan as the unit did"
exec_start=$(unit_value ExecStart)
nofile=$(unit_value LimitNOFILE)
umask_value=$(unit_value UMask)
# Two descriptors per game server: 10,000 of them need 20,000, and a few more for the rest.
[ "$nofile" -ge 20480 ] || fail "the unit's LimitNOFILE ($nofile) does not leave room for 10,000 game servers"
# Raising a hard limit needs CAP_SYS_RESOURCE, which a container may lack: then the highest limit
# available here is used, and the run says so.
hard_limit=$(ulimit -Hn)
run_nofile=$nofile
if [ "$hard_limit" != unlimited ] && [ "$hard_limit" -lt "$nofile" ] && ! prlimit --nofile="$nofile:$nofile" true 2>/dev/null; then
  run_nofile=$hard_limit
  say "NOTE: this machine caps the open-file limit at $hard_limit; tervan runs with that, not the unit's $nofile"
fi

# Ports for the local chat network (on 127.0.0.2) whose chat port is free for Tervan on 127.0.0.1 too,
# and one for the status page.
read -r list_port chat_port status_port < <(python3 - <<'EOF'
import socket
def free(host):
    s = socket.socket(); s.bind((host, 0)); port = s.getsockname()[1]; s.close(); return port
def free_on_both():
    while True:
        port = free("127.0.0.2")
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port)); return port
        except OSError:
            pass
        finally:
            s.close()
print(free("127.0.0.2"), free_on_both(), free("127.0.0.1"))
EOF
)
cat >"$root/var/lib/tervan/Tervan.cfg" <<EOF
Tervan {
    ServerIP 127.0.0.2;
    ServerListPort $list_port;
    ListenIP 127.0.0.1;
    StatusPort $status_port;
};
EOF
cp "$root/var/lib/tervan/Tervan.cfg" "$work/operator.cfg"

# --log: every line the chat server gets and every link it accepts or loses, which the upgrade counts.
python3 -u tools/fakewol.py --list-host 127.0.0.2 --list-port "$list_port" --chat-host 127.0.0.2 \
  --chat-ports "$chat_port" --ready-file "$work/wol-ready" --log >"$work/wol.txt" 2>&1 &
pids+=($!)
wait_for() { # FILE PATTERN WHAT: up to 30 s
  local _
  for _ in $(seq 1 300); do
    grep -q -E "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "--- $1:" >&2; cat "$1" >&2 || true
  fail "no $3 within 30 s"
}
wait_for "$work/wol-ready" . "chat network"

# The unit's limits and user; setpriv also drops every capability and sets no_new_privs.
prlimit --nofile="$run_nofile:$run_nofile" -- chroot "$root" \
  setpriv --reuid=tervan --regid=tervan --init-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
  sh -c "umask $umask_value && cd /var/lib/tervan && exec $exec_start" >"$work/console.txt" 2>&1 &
tervan_pid=$!
pids+=("$tervan_pid")
wait_for "$work/console.txt" "Ready to accept FDS connections" "start of the installed tervan"
status_line() { grep "^$1:" "/proc/$tervan_pid/status" | tr -s '\t ' ' '; }
[ "$(status_line Uid)" = "Uid: $uid $uid $uid $uid" ] || fail "tervan does not run as tervan ($(status_line Uid))"
[ "$(status_line NoNewPrivs)" = "NoNewPrivs: 1" ] || fail "tervan runs without no_new_privs"
grep -q -E "^Max open files +$run_nofile +$run_nofile " "/proc/$tervan_pid/limits" ||
  fail "tervan's open-file limit is not $run_nofile"

python3 -u tools/fakefds.py --host 127.0.0.1 --port "$chat_port" --nick PackageHost --startg-delay 1 \
  --time-on-usr1 >"$work/fds.txt" 2>&1 &
fds_pid=$!
pids+=("$fds_pid")
wait_for "$work/console.txt" "\[PackageHost\] Game started" "game start relayed through the installed tervan"
grep -q "PackageHost logged in" "$work/wol.txt" || fail "the chat network saw no login of PackageHost"
metrics_text=$(python3 -c "import urllib.request;print(urllib.request.urlopen('http://127.0.0.1:$status_port/metrics',timeout=10).read().decode())")
grep -q '^tervan_chat_links{state="up"} 1$' <<<"$metrics_text" || fail "the status page does not show the link up"
[ "$(in_root stat -c '%U %a' /var/lib/tervan/Tervan.log)" = "tervan 640" ] ||
  fail "Tervan.log is $(in_root stat -c '%U %a' /var/lib/tervan/Tervan.log), not tervan's with mode 640"

# ---- upgrade while the game server is linked ----
# The root has no systemd. A stand-in systemctl, first on the PATH dpkg runs the maintainer scripts
# with, answers the postinst's questions with the process started above as tervan.service's main
# process and records every call; /run/systemd/system makes the postinst take its systemd path. The
# postinst itself is the package's, unchanged.
mkdir -p "$root/run/systemd/system"
cat >"$root/usr/local/sbin/systemctl" <<'EOF'
#!/bin/sh
# check-package's stand-in: tervan.service runs as the process in /run/check-package-mainpid.
echo "$*" >>/run/check-package-systemctl.calls
pid=$(cat /run/check-package-mainpid)
case "$*" in
    "is-active --quiet tervan.service") kill -0 "$pid" 2>/dev/null ;;
    "show -p MainPID --value tervan.service") echo "$pid" ;;
esac
EOF
chmod 0755 "$root/usr/local/sbin/systemctl"
root_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
[ "$(in_root env PATH="$root_path" sh -c 'command -v systemctl')" = /usr/local/sbin/systemctl ] ||
  fail "the stand-in systemctl is not the one the maintainer scripts would run"
echo "$tervan_pid" >"$root/run/check-package-mainpid"
systemctl_calls="$root/run/check-package-systemctl.calls"
: >"$systemctl_calls"

count() { grep -c -E "$2" "$1" || true; } # FILE PATTERN: how many lines match
[ "$(count "$work/wol.txt" "fakewol: $chat_port link from ")" = 1 ] || { cat "$work/wol.txt" >&2; fail "the chat server did not see one link before the upgrade"; }
[ "$(readlink "/proc/$tervan_pid/exe")" = "$root/usr/bin/tervan" ] || fail "tervan does not run $root/usr/bin/tervan"

cp "$newer_deb" "$root/tmp/tervan-newer.deb"
in_root env PATH="$root_path" dpkg -i /tmp/tervan-newer.deb >"$work/dpkg-upgrade.txt" 2>&1 ||
  { cat "$work/dpkg-upgrade.txt" >&2; fail "dpkg -i of the newer package failed"; }
[ "$(in_root dpkg-query -W -f '${Version}' tervan)" = "$new_version" ] || fail "the newer package is not installed"
show_upgrade() { cat "$work/dpkg-upgrade.txt" "$systemctl_calls" "$work/console.txt" >&2; }
grep -q -x "show -p MainPID --value tervan.service" "$systemctl_calls" ||
  { show_upgrade; fail "the postinst did not ask for tervan.service's main process"; }
! grep -q "try-restart" "$systemctl_calls" || { show_upgrade; fail "the postinst restarted tervan instead of handing over"; }
grep -q "handed over to the new program" "$work/dpkg-upgrade.txt" || { show_upgrade; fail "the postinst did not report a hand-over"; }

# The same process runs the new program file, which says so at its start, and took the game server over.
kill -0 "$tervan_pid" 2>/dev/null || { show_upgrade; fail "tervan ended during the upgrade"; }
[ "$(readlink "/proc/$tervan_pid/exe")" = "$root/usr/bin/tervan" ] ||
  { show_upgrade; fail "process $tervan_pid runs $(readlink "/proc/$tervan_pid/exe"), not the new $root/usr/bin/tervan"; }
wait_for "$work/console.txt" "Took over 1 game servers from the previous program\." "take-over by the new program"
grep -q -F "Tervan v$new_version started - Built on" "$work/console.txt" || { show_upgrade; fail "no start line of Tervan v$new_version"; }
[ "$(in_root /usr/bin/tervan --version)" = "Tervan $new_version" ] || fail "the installed program is not version $new_version"

# Nothing was closed or logged in again, and a line still goes each way.
[ "$(count "$work/wol.txt" "fakewol: $chat_port link from ")" = 1 ] || { cat "$work/wol.txt" >&2; fail "the chat server saw a new link"; }
[ "$(count "$work/wol.txt" "PackageHost logged in")" = 1 ] || { cat "$work/wol.txt" >&2; fail "the chat server saw a second login"; }
! grep -q "link of PackageHost closed" "$work/wol.txt" || { cat "$work/wol.txt" >&2; fail "the chat link of PackageHost was closed"; }
! grep -q -E "Disconnecting WOL|closed the connection" "$work/console.txt" "$work/fds.txt" ||
  { cat "$work/console.txt" "$work/fds.txt" >&2; fail "the game server's connection was closed"; }
kill -USR1 "$fds_pid"
wait_for "$work/wol.txt" "PackageHost <- TIME probe1" "game server's line at the chat server after the upgrade"
wait_for "$work/fds.txt" "fakefds: <- : 391 u probe1 " "chat server's answer at the game server after the upgrade"
say "dpkg -i $new_version over $old_version while a game server was linked: process $tervan_pid runs the new" \
    "program, which took the game server over; no link closed or logged in again; a line went each way"

# ---- the postinst restarts instead when it cannot hand over ----
# Each case runs the installed postinst as dpkg does after an upgrade from VERSION, with PID as the
# service's main process: the stand-in records the restart, and the process must be left alive.
restart_case() { # VERSION PID REASON
  : >"$systemctl_calls"
  echo "$2" >"$root/run/check-package-mainpid"
  in_root env PATH="$root_path" /var/lib/dpkg/info/tervan.postinst configure "$1" >"$work/postinst.txt" 2>&1 ||
    { cat "$work/postinst.txt" >&2; fail "the postinst failed (upgrade from $1)"; }
  grep -q -x "try-restart tervan.service" "$systemctl_calls" ||
    { cat "$work/postinst.txt" "$systemctl_calls" >&2; fail "no restart after an upgrade from $1 ($3)"; }
  grep -q -F "$3" "$work/postinst.txt" || { cat "$work/postinst.txt" >&2; fail "the postinst did not say: $3"; }
  kill -0 "$2" 2>/dev/null || fail "process $2 ended (upgrade from $1: $3)"
}
handing_overs=$(count "$work/console.txt" "Handing over to ")
restart_case 0.2.1 "$tervan_pid" "version 0.2.1 has no hand-over"
[ "$(count "$work/console.txt" "Handing over to ")" = "$handing_overs" ] || fail "an upgrade from 0.2.1 signalled tervan"

# Stand-ins for an older program: FILE started as /usr/bin/tervan, which is then replaced, as an upgrade
# replaces it (the installed program is put back). Sets replaced_pid.
run_as_replaced_program() { # FILE ARGUMENTS...
  local file=$1 _
  shift
  mv "$root/usr/bin/tervan" "$root/usr/bin/tervan.kept"
  cp "$root$file" "$root/usr/bin/tervan"
  chroot "$root" /usr/bin/tervan "$@" >/dev/null 2>&1 &
  replaced_pid=$!
  pids+=("$replaced_pid")
  for _ in $(seq 1 300); do
    [ "$(readlink "/proc/$replaced_pid/exe")" = "$root/usr/bin/tervan" ] && break
    sleep 0.1
  done
  rm "$root/usr/bin/tervan"
  mv "$root/usr/bin/tervan.kept" "$root/usr/bin/tervan"
  [ "$(readlink "/proc/$replaced_pid/exe")" = "$root/usr/bin/tervan (deleted)" ] ||
    fail "the stand-in $file does not run as the replaced /usr/bin/tervan"
}
# A program that SIGUSR2 would end: it gets no signal.
run_as_replaced_program /bin/sleep 600
restart_case "$old_version" "$replaced_pid" "process $replaced_pid has no hand-over"
kill -TERM "$replaced_pid"
# A program that takes SIGUSR2 but never runs the new file: the postinst waits its 20 s, then restarts.
run_as_replaced_program /bin/dash -c 'trap : USR2; while :; do sleep 1; done'
# SIGUSR2 is bit 11 of the mask: the third hex digit from the right is 8 or more once the trap is set.
for _ in $(seq 1 300); do
  grep -q -E "^SigCgt:[[:space:]]*[0-9a-f]*[89a-f][0-9a-f]{2}$" "/proc/$replaced_pid/status" && break
  sleep 0.1
done
restart_case "$old_version" "$replaced_pid" "the new program did not run in process $replaced_pid within 20 s"
kill -TERM "$replaced_pid"
rm -r "$root/usr/local/sbin/systemctl" "$root/run/systemd/system" "$root/run/check-package-mainpid" "$systemctl_calls"
say "the postinst restarts instead, and signals nothing, after an upgrade from a version without hand-over" \
    "and for a program without SIGUSR2's handler; it restarts when the new program does not run within 20 s"

# logrotate renames Tervan.log; the next line (the game server leaving) starts a new Tervan.log.
in_root logrotate --force --state /tmp/logrotate.state /etc/logrotate.d/tervan ||
  fail "logrotate could not rotate Tervan.log"
[ -f "$root/var/lib/tervan/Tervan.log.1" ] || fail "logrotate made no Tervan.log.1"
kill -TERM "$fds_pid"
wait "$fds_pid" || true
wait_for "$root/var/lib/tervan/Tervan.log" "PackageHost" "line about the leaving game server in a new Tervan.log"
grep -q "Game started" "$root/var/lib/tervan/Tervan.log.1" || fail "Tervan.log.1 lacks the lines before the rotation"
[ "$(in_root stat -c '%U %a' /var/lib/tervan/Tervan.log)" = "tervan 640" ] || fail "the new Tervan.log is not tervan's with mode 640"

kill -TERM "$tervan_pid"
status=0
wait "$tervan_pid" || status=$?
[ "$status" = 0 ] || { cat "$work/console.txt" >&2; fail "tervan ended with status $status after SIGTERM"; }
say "installed tervan ran as tervan (open-file limit $run_nofile, no new privileges), relayed a game server's" \
    "login and game start, moved to a new Tervan.log after logrotate, and exited 0 on SIGTERM"

# ---- remove, reinstall, purge ----
in_root dpkg -r tervan >"$work/dpkg-r.txt" 2>&1 || { cat "$work/dpkg-r.txt" >&2; fail "dpkg -r failed"; }
[ ! -e "$root/usr/bin/tervan" ] && [ ! -e "$root$unit" ] || fail "dpkg -r left the program or the unit"
cmp -s "$root/var/lib/tervan/Tervan.cfg" "$work/operator.cfg" || fail "dpkg -r did not keep Tervan.cfg"
[ -f "$root/var/lib/tervan/Tervan.log" ] || fail "dpkg -r did not keep Tervan.log"
[ -f "$root/etc/logrotate.d/tervan" ] || fail "dpkg -r removed the logrotate file (a configuration file)"

in_root dpkg -i /tmp/tervan.deb >"$work/dpkg-i2.txt" 2>&1 || { cat "$work/dpkg-i2.txt" >&2; fail "reinstall failed"; }
cmp -s "$root/var/lib/tervan/Tervan.cfg" "$work/operator.cfg" || fail "a reinstall changed the operator's Tervan.cfg"

in_root dpkg -P tervan >"$work/dpkg-p.txt" 2>&1 || { cat "$work/dpkg-p.txt" >&2; fail "dpkg -P failed"; }
[ ! -e "$root/var/lib/tervan" ] || fail "dpkg -P left /var/lib/tervan"
[ ! -e "$root/etc/logrotate.d/tervan" ] || fail "dpkg -P left /etc/logrotate.d/tervan"
in_root getent passwd tervan >/dev/null || fail "dpkg -P removed the user tervan (it is kept on purpose)"
say "dpkg -r kept /var/lib/tervan, a reinstall kept the operator's Tervan.cfg, dpkg -P removed the" \
    "directory and the logrotate file and kept the user"
