#!/usr/bin/env bash
# Builds Tervan and shows it at work: the bundled local chat network, Tervan, and a scripted game server
# that logs in, hosts a game and starts it. The chat server drops its links once, 10 seconds after the login, so the
# reconnect and re-join show too. Tervan's status page is on, at the address the script prints.
# Ctrl+C ends everything.
set -euo pipefail
cd "$(dirname "$0")/.."

chat_host=127.0.0.2
chat_port=${TERVAN_DEMO_CHAT_PORT:-4000}
list_port=${TERVAN_DEMO_LIST_PORT:-4005}
tervan_ip=127.0.0.1
status_port=${TERVAN_DEMO_STATUS_PORT:-4080}
password=demo-password
build_dir=${TERVAN_BUILD_DIR:-build}

# Run as root on a fresh machine, it installs what the build and the demo's peers need first.
source scripts/packages.sh
have cmake || need_packages+=(cmake)
have g++ || need_packages+=(g++)
have make || need_packages+=(make)
have python3 || need_packages+=(python3)
install_needed_packages

# The program alone: the tests (and GoogleTest) are not needed to run it.
cmake -S . -B "$build_dir" -DTERVAN_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${TERVAN_JOBS:-2}" --target tervan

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
python3 -u tools/fakewol.py --list-host "$chat_host" --list-port "$list_port" --chat-host "$chat_host" \
    --chat-ports "$chat_port" --password "$password" --drop-after 10 --log --ready-file "$ready_file" &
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

python3 -u tools/fakefds.py --host "$tervan_ip" --port "$chat_port" --nick DemoHost --map harbor.map &
pids+=($!)

echo "demo: status page on http://$tervan_ip:$status_port/ (metrics at /metrics, JSON at /status)"
echo "demo: running; press Ctrl+C to stop"
wait
