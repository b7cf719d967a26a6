"""The benchmark's progress lines, on standard error."""

import sys


def log(text):
    sys.stderr.write("bench: %s\n" % text)
    sys.stderr.flush()
