#!/usr/bin/env python3
"""Prints the width of a Wine prefix, win64 or win32, or nothing for one whose making did not get
that far. The registry file says it (`#arch=`), but Wine writes that only when its server stops;
before then the width is that of the system folder's own libraries: in a 64-bit prefix they are
64-bit programs. (Whether a syswow64 folder exists says nothing: where the kernel runs no 32-bit
code, a 64-bit prefix has none.)
  wine-prefix-width.py PREFIX"""
import os
import re
import struct
import sys

PE_MACHINES = {0x8664: "win64", 0x014C: "win32"}


def width_from_registry(prefix):
    try:
        with open(os.path.join(prefix, "system.reg"), "rb") as registry:
            head = registry.read(4096).decode("latin-1")
    except OSError:
        return ""
    found = re.search(r"^#arch=(win32|win64)\s*$", head, re.MULTILINE)
    return found.group(1) if found else ""


def pe_machine(path):
    """The machine field of a PE file's header, or None when the file is not one."""
    try:
        with open(path, "rb") as program:
            dos = program.read(64)
            if len(dos) < 64 or dos[:2] != b"MZ":
                return None
            program.seek(struct.unpack_from("<I", dos, 0x3C)[0])
            header = program.read(6)
    except OSError:
        return None
    if len(header) < 6 or header[:4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", header, 4)[0]


def width_from_system_folder(prefix):
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    for library in ("ntdll.dll", "kernel32.dll"):
        width = PE_MACHINES.get(pe_machine(os.path.join(system32, library)))
        if width:
            return width
    return ""


def main(argv):
    if len(argv) != 1:
        print("usage: wine-prefix-width.py PREFIX", file=sys.stderr)
        return 2
    print(width_from_registry(argv[0]) or width_from_system_folder(argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
