# scripts/packages.sh - sourced by the build and test scripts: collects the Debian packages they miss
# and installs them when run as root (otherwise says which and stops).
#   have COMMAND                   true when the command is on PATH
#   need_packages+=(PACKAGE)       marks a package as missing
#   install_needed_packages [OPT]  installs what was marked (apt options OPT), or exits 1 when not root

need_packages=()

have() { command -v "$1" >/dev/null 2>&1; }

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
