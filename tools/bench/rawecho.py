#!/usr/bin/env python3
"""Raw echo chat server for the benchmark: writes back every byte a chat link sends, as it comes, with no
prefix and no welcome; beside it the usual server-list host, so that Tervan can be pointed at it as at any
chat server. The loop is echowol.py's, with only the chat link's answer changed.

    python3 tools/bench/rawecho.py --host 127.0.0.2

It prints "ready <list port> <chat port>" once both listen and stops when its standard input closes (so
it never outlives the benchmark) or on SIGTERM/SIGINT.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from echowol import EchoWol, run_server  # noqa: E402  (this folder is added to the path above)


class RawEcho(EchoWol):
    def _answer_chat(self, peer, data):
        peer.outgoing += data
        self._flush(peer)


if __name__ == "__main__":
    sys.exit(run_server(RawEcho, "Raw echo chat server and server-list host."))
