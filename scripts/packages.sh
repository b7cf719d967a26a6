# scripts/packages.sh - sourced by the build and test scripts: collects the Debian packages they miss
# and installs them when run as root (otherwise says which and stops).
#   have COMMAND                   true when the command is on PATH
#   need_packages+=(PACKAGE)       marks a package as missing
#   need_e2e_packages              marks what the end-to-end tests need beyond Python
#   install_needed_packages [OPT]  installs what was marked (apt options OPT), or exits 1 when not root

need_packages=()

have() { command -v "$1" >/dev/null 2>&1; }

# The status server's end-to-end tests read /metrics with Prometheus's own text parser and render the
# page in headless Chromium; the monitoring tests run promtool and a Prometheus server.
need_e2e_packages() {
  { have promtool && have prometheus; } || need_packages+=(prometheus)
  [ -f /usr/lib/python3/dist-packages/prometheus_client/parser.py ] || need_packages+=(python3-prometheus-client)
  [ -x /usr/bin/chromium ] || need_packages+=(chromium)
}

install_needed_packages() {
  [ ${#need_packages[@]} -gt 0 ] || return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${need_packages[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" "${need_packages[@]}"
  else
    echo "Missing packages: ${need_packages[*]} (run as root to install them)" >&2
    exit 1
  fi
}
