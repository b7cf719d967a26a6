#!/usr/bin/env python3
"""Runs PROGRAM [ARG...] with its output discarded and tells a kernel's refusal of the program file
apart from the program's own failure:
  0    the program ran and succeeded
  1    the program ran and failed (any status of its own, 126 included)
  126  the kernel refused to execute the file (ENOEXEC: a 32-bit program where the kernel runs
       64-bit programs only, or a program for another machine)
  127  it could not be started for another reason (missing, no permission, ...)
A shell cannot be asked this: a failed `exec` leaves it with a status of its own choosing."""
import errno
import subprocess
import sys


def main(argv):
    if not argv:
        print("usage: kernel-refuses.py PROGRAM [ARG...]", file=sys.stderr)
        return 2
    try:
        status = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            print(f"kernel-refuses: the kernel refuses to execute {argv[0]} ({error.strerror})")
            return 126
        print(f"kernel-refuses: {argv[0]} cannot be started: {error.strerror}", file=sys.stderr)
        return 127
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
