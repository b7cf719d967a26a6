#!/usr/bin/env bash
# scripts/emulate-i386.sh - runs a command with 32-bit x86 Linux programs executed by qemu-i386
# (user-mode emulation). The 32-bit Windows tests use it where the kernel does not run 32-bit code,
# so that Wine's 32-bit loader starts. Test set-up only: the product knows nothing of it.
#   bash scripts/emulate-i386.sh WORKDIR COMMAND [ARG...]
#       builds the small 32-bit helpers (scripts/emulate-i386/*.c) in WORKDIR, checks the emulator
#       with them and runs COMMAND with qemu-i386 registered for 32-bit x86 programs
#   bash scripts/emulate-i386.sh --runs-natively PROGRAM [ARG...]
#       runs PROGRAM (a 32-bit one) without emulation: 0 when it ran and succeeded, 126 when the
#       kernel refused to execute it (ENOEXEC, told from the failed exec itself), 1 when it ran and
#       failed, 127 when it could not be started at all; first removes a registration that an
#       interrupted run of this script left machine-wide
# Needs root: installs what is missing (qemu-user, from bookworm-backports on Debian 12, whose own
# qemu 7.2 cannot run Wine's 32-bit loader; gcc-multilib for the helpers) and registers qemu-i386
# with binfmt_misc, flag F (the kernel opens the emulator at registration, so the entry works in any
# mount namespace or chroot). The registration lasts only while COMMAND runs: where the kernel gives
# a user namespace a binfmt_misc of its own (Linux 6.7 on), it is made there and no other program on
# the machine is emulated; elsewhere it is machine-wide and removed when this script ends, however
# it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

entry=tervan-i386
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386
# The ELF header of a 32-bit x86 program or library (qemu's own i386 magic and mask).
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "emulate-i386: $*"; }
fail() { echo "emulate-i386: CANNOT RUN 32-bit programs here: $*" >&2; exit 2; }

remove_registration() {
  if [ -e "$binfmt/$entry" ]; then
    echo -1 >"$binfmt/$entry"
  fi
}

register() {
  remove_registration
  echo ":$entry:M::$i386_magic:$i386_mask:$qemu:F" >"$binfmt/register"
  grep -qx enabled "$binfmt/$entry" || fail "the $entry entry in $binfmt is not enabled"
}

# Inside the private user and mount namespace: a binfmt_misc of its own, the entry, then COMMAND.
if [ "${1:-}" = --inside-namespace ]; then
  shift
  mount -t binfmt_misc binfmt_misc "$binfmt"
  register
  exec "$@"
fi

if [ "${1:-}" = --runs-natively ]; then
  shift
  if [ -e "$binfmt/$entry" ]; then
    say "removing the machine-wide qemu-i386 registration that an interrupted run left"
    remove_registration
  fi
  exec python3 scripts/kernel-refuses.py "$@"
fi

[ $# -ge 2 ] || { echo "usage: $0 WORKDIR COMMAND [ARG...] | --runs-natively PROGRAM [ARG...]" >&2; exit 2; }
workdir=$(mkdir -p "$1" && cd "$1" && pwd)
shift

[ "$(id -u)" = 0 ] || fail "registering an emulator with the kernel (binfmt_misc) needs root"

# The packages. A qemu-i386 that is installed but fails the probe below is replaced the same way.
source scripts/packages.sh
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
install_qemu() {
  if [ "$codename" = bookworm ]; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      say "adding bookworm-backports to apt's sources (for qemu-user 10)"
      echo 'deb http://deb.debian.org/debian bookworm-backports main' >/etc/apt/sources.list.d/bookworm-backports.list
    fi
    need_packages+=(qemu-user/bookworm-backports)
  else
    need_packages+=(qemu-user)
  fi
}
[ -x "$qemu" ] || install_qemu
echo 'int main(void) { return 0; }' | gcc -m32 -x c - -o /dev/null 2>/dev/null || need_packages+=(gcc-multilib)
# qemu-user-binfmt (recommended) would register every other architecture machine-wide: not wanted.
install_needed_packages --no-install-recommends

# The helpers: two probes of the emulator and the trap-number library.
build_helper() { gcc -m32 -O2 -Wall -Wextra "$@"; }
build_helper -o "$workdir/probe-mmap" scripts/emulate-i386/probe-mmap.c
build_helper -o "$workdir/probe-trapno" scripts/emulate-i386/probe-trapno.c
build_helper -shared -fPIC -o "$workdir/sigsegv-trapno.so" scripts/emulate-i386/sigsegv-trapno.c -ldl

if ! "$qemu" "$workdir/probe-mmap"; then
  if [ "$codename" = bookworm ] && ! dpkg-query -W -f '${Version}' qemu-user 2>/dev/null | grep -q bpo; then
    say "$("$qemu" --version | head -n 1) mishandles MAP_FIXED_NOREPLACE: installing qemu-user from bookworm-backports"
    need_packages=()
    install_qemu
    install_needed_packages --no-install-recommends
  fi
  "$qemu" "$workdir/probe-mmap" ||
    fail "$("$qemu" --version | head -n 1) maps a MAP_FIXED_NOREPLACE request over used pages elsewhere; Wine's 32-bit loader crashes under it (qemu-user 10 is right)"
fi
say "$("$qemu" --version | head -n 1)"

# qemu writes -1 as the trap number of a SIGSEGV frame where Linux writes 14, and Wine then reports
# access violations as illegal instructions; the library puts 14 back (see sigsegv-trapno.c). Only
# emulated programs get it: qemu sets QEMU_SET_ENV's variables in the emulated program alone.
trap_number=$("$qemu" "$workdir/probe-trapno" || true)
if [ "$trap_number" != 14 ]; then
  mended=$("$qemu" -E LD_PRELOAD="$workdir/sigsegv-trapno.so" "$workdir/probe-trapno" || true)
  [ "$mended" = 14 ] || fail "the page-fault trap number reads '$trap_number' under qemu, and '$mended' with $workdir/sigsegv-trapno.so"
  say "qemu gives SIGSEGV handlers trap number $trap_number for a page fault; emulated programs get sigsegv-trapno.so, which makes it 14"
  export QEMU_SET_ENV="LD_PRELOAD=$workdir/sigsegv-trapno.so"
fi

# A binfmt_misc of the namespace's own, where the kernel has that.
if unshare --user --map-root-user --mount sh -c "mount -t binfmt_misc binfmt_misc $binfmt" 2>/dev/null; then
  say "qemu-i386 registered for 32-bit programs in a private user namespace, for this command only"
  exec unshare --user --map-root-user --mount bash scripts/emulate-i386.sh --inside-namespace "$@"
fi

# Machine-wide: every 32-bit program on the machine runs through qemu while the entry exists, so
# it is removed when the script ends (also when interrupted), and a run that was killed before it
# could remove it has it removed by the next run (--runs-natively, and register above).
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    fail "binfmt_misc is not mounted at $binfmt and cannot be mounted (a container without that right?)"
fi
trap remove_registration EXIT
register
say "qemu-i386 registered machine-wide for 32-bit programs until this command ends"
# In the background so that a signal to this script is handled at once (bash waits for a command in
# the foreground before it runs a trap), passed on, and the registration removed.
"$@" &
command_pid=$!
trap 'kill -INT $command_pid 2>/dev/null; exit 130' INT
trap 'kill -TERM $command_pid 2>/dev/null; exit 143' TERM
wait $command_pid
