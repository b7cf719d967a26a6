"""A stand-in for a service manager's notification socket, so that the benchmark can run Tervan as the
packaged unit does (its crash store active): takes each message, closes the descriptors sent with it.

    python3 tools/bench/notifystandin.py /tmp/tervan-notify.sock &
    NOTIFY_SOCKET=/tmp/tervan-notify.sock python3 tools/bench/bench.py --only scale
"""

import array
import os
import socket
import sys

MOST_DESCRIPTORS = 253  # what one message of the notify protocol may carry


def serve(path):
    try:
        os.unlink(path)
    except OSError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    while True:
        _, ancillary, _, _ = listener.recvmsg(65536, socket.CMSG_SPACE(MOST_DESCRIPTORS * 4))
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                descriptors = array.array("i")
                descriptors.frombytes(payload[:len(payload) - len(payload) % 4])
                for descriptor in descriptors:
                    os.close(descriptor)


if __name__ == "__main__":
    serve(sys.argv[1])
