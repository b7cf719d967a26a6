#!/usr/bin/env bash
# scripts/as-64bit-only-kernel.sh - runs a command on this machine as if its kernel ran 64-bit
# programs only ("IA-32 emulation off"): every 32-bit x86 program's exec fails with ENOEXEC while
# the command runs, except where scripts/emulate-i386.sh registers qemu-i386 in a binfmt_misc of
# its own (a private user namespace, Linux 6.7 on), exactly as on such a kernel. For trying the
# test command's Windows step here:  sudo bash scripts/as-64bit-only-kernel.sh bash .ci/run
# How: a machine-wide binfmt_misc entry for 32-bit x86 programs whose interpreter is a file no
# kernel runs; binfmt_misc is asked before the kernel's own ELF loader. Removed when the command
# ends, however it ends. Needs root and binfmt_misc.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "as-64bit-only-kernel: needs root (binfmt_misc)" >&2; exit 2; }

entry=refuse-i386
binfmt=/proc/sys/fs/binfmt_misc
# The same magic and mask as scripts/emulate-i386.sh's entry: the ELF header of a 32-bit x86 program.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
interpreter=$(mktemp /tmp/refuse-i386.XXXXXX)
# A 32-bit ELF executable header for a machine number (0xBEEF) that names no machine.
printf '\x7fELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\xef\xbe\x01\0\0\0' >"$interpreter"
printf '\0\x80\x04\x08\x34\0\0\0\0\0\0\0\0\0\0\0\x34\0\x20\0\0\0\0\0\0\0\0\0' >>"$interpreter"
chmod +x "$interpreter"

unregister() { [ ! -e "$binfmt/$entry" ] || echo -1 >"$binfmt/$entry"; }
trap 'unregister; rm -f "$interpreter"' EXIT
unregister # one that a killed run left
# Flag F: the interpreter is opened now, so the entry holds in every mount namespace and chroot.
echo ":$entry:M::$i386_magic:$i386_mask:$interpreter:F" >"$binfmt/register"
echo "as-64bit-only-kernel: 32-bit x86 programs are refused (ENOEXEC) until the command ends"
"$@" &
command_pid=$!
trap 'kill -INT $command_pid 2>/dev/null; exit 130' INT
trap 'kill -TERM $command_pid 2>/dev/null; exit 143' TERM
wait $command_pid
