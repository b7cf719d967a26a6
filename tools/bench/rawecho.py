#!/usr/bin/env python3
"""Raw echo chat server for the benchmark: writes back every byte a chat link sends, as it comes, with no
prefix and no welcome; beside it the usual server-list host, so that Tervan can be pointed at it as at any
chat server. One selectors loop.

    python3 tools/bench/rawecho.py --host 127.0.0.2

It prints "ready <list port> <chat port>" once both listen and stops when its standard input closes (so
it never outlives the benchmark) or on SIGTERM/SIGINT.
"""

import argparse
import os
import selectors
import signal
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from fakewol import LIST_REQUEST_END, FakeWol  # noqa: E402  (tools/ is added to the path above)

READ_SIZE = 65536
LISTEN_BACKLOG = 65535  # the kernel caps it at net.core.somaxconn
ACCEPTS_PER_WAKE = 256


class Link:
    __slots__ = ("sock", "kind", "outgoing", "pending")

    def __init__(self, sock, kind):
        self.sock = sock
        self.kind = kind  # "chat" or "list"
        self.outgoing = b""  # echoed bytes the socket had no room for yet
        self.pending = b""  # the server-list request read so far


class RawEcho:
    def __init__(self, host, chat_port, list_port):
        self.selector = selectors.DefaultSelector()
        self.chat = self._listen(host, chat_port)
        self.listing = self._listen(host, list_port)
        self.chat_port = self.chat.getsockname()[1]
        self.list_port = self.listing.getsockname()[1]
        self.list_reply = FakeWol(list_host=host, list_port=self.list_port, chat_host=host,
                                  chat_ports=[self.chat_port]).list_reply()
        self.stopping = False

    def _listen(self, host, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(LISTEN_BACKLOG)
        sock.setblocking(False)
        self.selector.register(sock, selectors.EVENT_READ, "listener")
        return sock

    def serve(self):
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
        while not self.stopping:
            for key, mask in self.selector.select(timeout=0.5):
                if key.data == "stdin":
                    if not os.read(key.fd, 4096):
                        self.stopping = True
                elif key.data == "listener":
                    self._accept(key.fileobj)
                else:
                    self._serve(key.data, mask)
        self.selector.close()

    def _accept(self, listener):
        for _ in range(ACCEPTS_PER_WAKE):
            try:
                sock, _ = listener.accept()
            except (BlockingIOError, InterruptedError, ConnectionAbortedError):
                return
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.selector.register(sock, selectors.EVENT_READ, Link(sock, "chat" if listener is self.chat else "list"))

    def _serve(self, link, mask):
        if mask & selectors.EVENT_WRITE:
            self._flush(link)
        if not mask & selectors.EVENT_READ:
            return
        try:
            data = link.sock.recv(READ_SIZE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self._drop(link)
        elif link.kind == "list":
            self._serve_list(link, data)
        else:
            link.outgoing += data
            self._flush(link)

    def _serve_list(self, link, data):
        link.pending += data
        if LIST_REQUEST_END in link.pending:
            try:
                link.sock.sendall(self.list_reply)
            except OSError:
                pass
            self._drop(link)

    def _flush(self, link):
        try:
            sent = link.sock.send(link.outgoing) if link.outgoing else 0
        except (BlockingIOError, InterruptedError):
            sent = 0
        except OSError:
            self._drop(link)
            return
        link.outgoing = link.outgoing[sent:]
        # Wait for room only while something is left over (reading goes on meanwhile).
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.outgoing else 0)
        if self.selector.get_key(link.sock).events != events:
            self.selector.modify(link.sock, events, link)

    def _drop(self, link):
        try:
            self.selector.unregister(link.sock)
        except (KeyError, ValueError):
            pass
        link.sock.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Raw echo chat server and server-list host.")
    parser.add_argument("--host", default="127.0.0.2", help="loopback address to listen on")
    parser.add_argument("--chat-port", type=int, default=0, help="chat port (0: chosen by the system)")
    parser.add_argument("--list-port", type=int, default=0, help="server-list port (0: chosen by the system)")
    options = parser.parse_args(argv)
    server = RawEcho(options.host, options.chat_port, options.list_port)

    def stop(*_):
        server.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready %d %d" % (server.list_port, server.chat_port), flush=True)
    server.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
