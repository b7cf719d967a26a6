#!/usr/bin/env bash
# Builds Tervan and shows it at work: the bundled local chat network, Tervan, and a scripted game server
# that logs in, hosts a game and starts it. The chat server drops its links once, 10 seconds after the login, so the
# reconnect and re-join show too. Tervan's status page is on, at the address the script prints.
# Tervan's own console lines stand at the left margin; the bundled chat network's and the scripted game
# server's lines are indented and marked "[chat network]" and "[game server]". The installation and the
# build print one line per step; their full output goes to the log file the script names.
# Ctrl+C ends everything.
set -euo pipefail
cd "$(dirname "$0")/.."

chat_host=127.0.0.2
chat_port=${TERVAN_DEMO_CHAT_PORT:-4000}
list_port=${TERVAN_DEMO_LIST_PORT:-4005}
tervan_ip=127.0.0.1
status_port=${TERVAN_DEMO_STATUS_PORT:-4080}
password=demo-password
# A directory of its own: the test command's build/ keeps its tests whatever the demo configured.
build_dir=${TERVAN_BUILD_DIR:-build-demo}
mkdir -p "$build_dir"
setup_log=$build_dir/demo-setup.log
: >"$setup_log"

# Runs one step with its output in the log; on failure shows the log's end and stops.
step() {
  local what=$1; shift
  echo "demo: $what (output in $setup_log)"
  if ! "$@" >>"$setup_log" 2>&1; then
    echo "demo: failed: $what; the end of $setup_log:" >&2
    tail -n 30 "$setup_log" >&2
    exit 1
  fi
}

# Run as root on a fresh machine, it installs what the build and the demo's peers need first.
source scripts/packages.sh
have cmake || need_packages+=(cmake)
have g++ || need_packages+=(g++)
have make || need_packages+=(make)
have python3 || need_packages+=(python3)
if [ ${#need_packages[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  step "installing ${need_packages[*]}" install_needed_packages
else
  install_needed_packages # nothing to do, or names what is missing and stops
fi

# The program alone: the tests (and GoogleTest) are not needed to run it.
step "configuring the build in $build_dir/" cmake -S . -B "$build_dir" -DTERVAN_TESTS=OFF
step "building $build_dir/tervan" cmake --build "$build_dir" -j "${TERVAN_JOBS:-2}" --target tervan

tervan_binary=$(cd "$build_dir" && pwd)/tervan
run_dir=$build_dir/demo
mkdir -p "$run_dir"
cat >"$run_dir/Tervan.cfg" <<EOF
Tervan {
    ServerIP $chat_host
    ServerPassword $password
    ListenIP $tervan_ip
    ServerListHost $chat_host
    ServerListPort $list_port
    FakePing 1
    BlockDuplicate 1
    WriteLog 1
    StatusPort $status_port
    StatusIP $tervan_ip
    AllowFdsIP {
        127.0.0.*
    };
};
EOF

pids=()
stop_children() {
    # Reverse start order: the game server, Tervan, then the chat network.
    for (( i=${#pids[@]}-1; i>=0; i-- )); do
        kill -INT "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}
on_interrupt() {
    echo
    echo "demo: stopping"
    stop_children
    exit 0
}
trap on_interrupt INT TERM
trap stop_children EXIT

ready_file=$run_dir/fakewol.ready
rm -f "$ready_file" "$run_dir/Tervan.log"
# The peers' lines are indented and marked; $! stays the peer's own process id.
python3 -u tools/fakewol.py --list-host "$chat_host" --list-port "$list_port" --chat-host "$chat_host" \
    --chat-ports "$chat_port" --password "$password" --drop-after 10 --log --ready-file "$ready_file" \
    > >(sed -u 's/^/        [chat network] /') 2>&1 &
pids+=($!)
until [ -f "$ready_file" ]; do
    if ! kill -0 "${pids[0]}" 2>/dev/null; then
        echo "demo: the local chat network did not start (ports $list_port/$chat_port on $chat_host in use?)" >&2
        exit 1
    fi
    sleep 0.1
done

(cd "$run_dir" && exec "$tervan_binary") &
pids+=($!)
# Tervan listens once it has logged "Ready to accept FDS connections." (to the console and Tervan.log).
for _ in $(seq 1 100); do
    grep -q "Ready to accept FDS connections." "$run_dir/Tervan.log" 2>/dev/null && break
    sleep 0.1
done

python3 -u tools/fakefds.py --host "$tervan_ip" --port "$chat_port" --nick DemoHost --map harbor.map \
    > >(sed -u 's/^/        [game server] /') 2>&1 &
pids+=($!)

echo "demo: Tervan's lines stand at the left margin; the chat network's and the game server's are indented"
echo "demo: status page on http://$tervan_ip:$status_port/ (metrics at /metrics, JSON at /status)"
echo "demo: running; press Ctrl+C to stop"
wait
