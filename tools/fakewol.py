#!/usr/bin/env python3
"""Bundled local chat network for Tervan: a server-list host and a WOL chat server on loopback.

Run it as a program for the demo, or import FakeWol to drive it from tests:

    python3 tools/fakewol.py --list-host 127.0.0.2 --list-port 4005 --chat-host 127.0.0.2 --chat-ports 4000 --log

The server-list host answers the server-list query with one 605 line per chat port and the ": 607"
end line, then closes. The chat server answers a login block, JOINGAME, USERIP, STARTG and TIME the
way a chat server of this protocol does.
"""

import argparse
import select
import signal
import socket
import struct
import sys
import threading
import time

# The request block that a client sends to the server-list host; the host reads until its QUIT line.
LIST_REQUEST_END = b"QUIT\n"
INVALID_PASSWORD_LINE = ": 372 u :- Error: invalid password"
ACCEPT_POLL_SECONDS = 0.2


class ChatLink:
    """One client connection to the chat server, with what it sent and its login state."""

    def __init__(self, server, sock, local_port):
        self.server = server
        self.sock = sock
        self.local_port = local_port
        self.peer_ip, self.peer_port = sock.getpeername()
        self.lines = []  # every line received, without its line feed
        self.nick = ""
        self.password = None
        self.logged_in = False
        self.closed = False
        self.reading = threading.Event()  # cleared: the chat server stops reading this link
        self.reading.set()
        self._send_lock = threading.Lock()

    def send_lines(self, *lines):
        data = "".join(line + "\n" for line in lines).encode("latin-1")
        for line in lines:
            self.server.trace("%d %s -> %s" % (self.local_port, self.nick or "?", line))
        with self._send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def send_raw(self, data):
        """Sends bytes exactly as given (no line ends added)."""
        with self._send_lock:
            self.sock.sendall(data)

    def pause_reading(self):
        self.reading.clear()

    def resume_reading(self):
        self.reading.set()

    def close(self):
        with self._send_lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()

    def reset(self):
        """Abortive close: the peer's next read fails with a connection reset."""
        with self._send_lock:
            if self.closed:
                return
            self.closed = True
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            try:
                self.sock.shutdown(socket.SHUT_RD)  # wakes the reader thread; sends nothing
            except OSError:
                pass
            self.sock.close()


class FakeWol:
    """The server-list host and the chat server. Ports given as 0 are chosen by the system."""

    def __init__(self, list_host="127.0.0.2", list_port=4005, chat_host="127.0.0.2", chat_ports=(4000,),
                 password=None, startg=True, drop_after=None, log=False, out=None, silent=False, userip=True):
        self.list_host = list_host
        self.list_port = list_port
        self.chat_host = chat_host
        self.chat_ports = list(chat_ports)
        self.password = password
        self.startg = startg
        self.userip = userip  # answer USERIP with the peer's address; otherwise as a server without it does
        self.drop_after = drop_after
        self.silent = silent  # accept links and read them, but never answer
        self.log = log
        self.out = out if out is not None else sys.stdout
        self.list_requests = []  # raw bytes of every server-list request
        self.links = []  # every ChatLink ever accepted, in order
        self.drops = 0  # links closed by the drop timer
        self._listeners = []
        self._threads = []
        self._stopping = threading.Event()
        self._changed = threading.Condition()
        self._print_lock = threading.Lock()
        self._drop_timer = None

    # ----- life cycle -----

    def start(self):
        """Binds every port (filling in system-chosen ones) and starts serving."""
        try:
            list_sock = self._listen(self.list_host, self.list_port)
            self.list_port = list_sock.getsockname()[1]
            self._spawn(self._accept_loop, list_sock, self._serve_list_request)
            for index, port in enumerate(self.chat_ports):
                chat_sock = self._listen(self.chat_host, port)
                self.chat_ports[index] = chat_sock.getsockname()[1]
                self._spawn(self._accept_loop, chat_sock, self._serve_chat_link)
        except OSError:
            self.stop()
            raise
        self.say("fakewol: server list on %s:%d, chat server on %s port(s) %s" % (
            self.list_host, self.list_port, self.chat_host, ",".join(str(p) for p in self.chat_ports)))
        return self

    def stop(self):
        self._stopping.set()
        if self._drop_timer:
            self._drop_timer.cancel()
        for sock in self._listeners:
            sock.close()
        for link in list(self.links):
            link.close()
        for thread in self._threads:
            if thread is not threading.current_thread():
                thread.join(timeout=2)
        self._notify()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ----- queries for tests -----

    def wait_for(self, predicate, timeout):
        """Waits until predicate() is true; returns its last value."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                result = predicate()
                remaining = deadline - time.monotonic()
                if result or remaining <= 0:
                    return result
                self._changed.wait(remaining)

    def logged_in_links(self):
        return [link for link in self.links if link.logged_in]

    def close_chat_ports(self):
        """Stops listening on the chat ports (new links are refused); open links stay."""
        for sock in self._listeners[1:]:
            try:
                sock.shutdown(socket.SHUT_RDWR)  # stops listening at once, even while select() holds it
            except OSError:
                pass
            sock.close()

    def drop_links(self):
        """Closes every open chat link, as a chat server going down would."""
        for link in list(self.links):
            if not link.closed:
                self.say("fakewol: dropping the chat link of %s" % (link.nick or "?"))
                link.close()
                self.drops += 1
        self._notify()

    # ----- output -----

    def say(self, text):
        # One write per line, so lines of other processes on the same console never split it.
        with self._print_lock:
            self.out.write(text + "\n")
            self.out.flush()

    def trace(self, text):
        if self.log:
            self.say("fakewol: " + text)

    # ----- plumbing -----

    def _notify(self):
        with self._changed:
            self._changed.notify_all()

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _listen(self, host, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind((host, port))
            sock.listen(16)
        except OSError:
            sock.close()
            raise
        self._listeners.append(sock)
        return sock

    def _accept_loop(self, listener, serve):
        while not self._stopping.is_set():
            try:
                readable, _, _ = select.select([listener], [], [], ACCEPT_POLL_SECONDS)
                if not readable:
                    continue
                sock, _ = listener.accept()
            except (OSError, ValueError):
                return  # the listener was closed by stop()
            self._spawn(serve, sock, listener.getsockname()[1])

    # ----- server-list host -----

    def list_reply(self):
        lines = [": 610 u 1"]
        for port in self.chat_ports:
            lines.append(": 605 u :%s %d '0,1:Tervan-local-chat' -8 36.1083 -115.0582" % (self.chat_host, port))
        # Other kinds of servers carry ports too; a client must not listen for them.
        lines.append(": 608 u :%s %d 'Ladder:Local' -8 36.1083 -115.0582" % (self.chat_host, self.list_port))
        lines.append(": 607")
        return "".join(line + "\n" for line in lines).encode("latin-1")

    def _serve_list_request(self, sock, _port):
        request = b""
        sock.settimeout(2.0)
        try:
            while LIST_REQUEST_END not in request:
                chunk = sock.recv(1500)
                if not chunk:
                    break
                request += chunk
        except OSError:
            pass
        with self._changed:
            self.list_requests.append(request)
            self._changed.notify_all()
        self.trace("server list <- %r" % request)
        try:
            sock.sendall(self.list_reply())
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()

    # ----- chat server -----

    def _serve_chat_link(self, sock, port):
        link = ChatLink(self, sock, port)
        with self._changed:
            self.links.append(link)
            self._changed.notify_all()
        self.trace("%d link from %s:%d" % (port, link.peer_ip, link.peer_port))
        pending = b""
        while not link.closed:
            if not link.reading.wait(ACCEPT_POLL_SECONDS):
                continue
            try:
                chunk = sock.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode("latin-1")
                with self._changed:
                    link.lines.append(line)  # as received, a carriage return included
                    self._changed.notify_all()
                self.trace("%d %s <- %s" % (port, link.nick or "?", line))
                if not self.silent:
                    self._answer(link, line.rstrip("\r"))
        link.close()
        self.trace("%d link of %s closed" % (port, link.nick or "?"))
        self._notify()

    def _answer(self, link, line):
        words = line.split(" ")
        command = words[0].upper()
        if command == "PASS":
            link.password = words[1] if len(words) > 1 else ""
        elif command == "NICK":
            link.nick = words[1] if len(words) > 1 else ""
        elif command == "USER":
            self._finish_login(link)
        elif command == "VERCHK" and link.logged_in:
            link.send_lines(": 379 u :none none none 1 32512 NONREQ")
        elif command == "JOINGAME":
            link.send_lines(":%s!u@h JOINGAME %s" % (link.nick, " ".join(words[1:])))
        elif command == "USERIP" and self.userip:
            link.send_lines(": USERIP u %s" % link.peer_ip)
        elif command == "USERIP":
            link.send_lines(": 461 u USERIP :Not enough parameters")
        elif command == "STARTG" and self.startg:
            link.send_lines(":%s!u@h STARTG u :%s %s :1 %d" % (link.nick, link.nick, link.peer_ip, int(time.time())))
        elif command == "TIME":
            # The answer names the server asked for, so a client can tell its answers apart.
            server = words[1] if len(words) > 1 and words[1] else "local.chat"
            link.send_lines(": 391 u %s :%d" % (server, int(time.time())))
        elif command == "QUIT":
            link.close()

    def _finish_login(self, link):
        if self.password is not None and link.password != self.password:
            self.say("fakewol: %s gave a wrong password" % (link.nick or "?"))
            link.send_lines(": 375 u :- Welcome to the Tervan local chat network", INVALID_PASSWORD_LINE,
                            ": 376 u :End of /MOTD command")
            return
        link.send_lines(": 375 u :- Welcome to the Tervan local chat network",
                        ": 372 u :- This chat server runs on your own machine.",
                        ": 376 u :End of /MOTD command")
        with self._changed:
            first_login = not any(other.logged_in for other in self.links)
            link.logged_in = True
            self._changed.notify_all()
        self.say("fakewol: %s logged in on port %d" % (link.nick, link.local_port))
        if first_login and self.drop_after is not None:
            self._drop_timer = threading.Timer(self.drop_after, self.drop_links)
            self._drop_timer.daemon = True
            self._drop_timer.start()


def parse_ports(text):
    return [int(part) for part in text.split(",") if part.strip()]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Local WOL chat network: server-list host and chat server.")
    parser.add_argument("--list-host", default="127.0.0.2", help="address of the server-list host")
    parser.add_argument("--list-port", type=int, default=4005, help="port of the server-list host")
    parser.add_argument("--chat-host", default="127.0.0.2", help="address of the chat server")
    parser.add_argument("--chat-ports", type=parse_ports, default=[4000], help="comma-separated chat ports")
    parser.add_argument("--password", default=None, help="password a login must give (default: any)")
    parser.add_argument("--no-startg", action="store_true", help="stay silent on STARTG")
    parser.add_argument("--drop-after", type=float, default=None, metavar="SECONDS",
                        help="close the chat links once, SECONDS after the first login")
    parser.add_argument("--log", action="store_true", help="print every line received and sent")
    parser.add_argument("--ready-file", default=None, metavar="PATH",
                        help="create this file once every port listens")
    return parser.parse_args(argv)


def main(argv=None):
    options = parse_arguments(argv)
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    wol = FakeWol(options.list_host, options.list_port, options.chat_host, options.chat_ports,
                  password=options.password, startg=not options.no_startg, drop_after=options.drop_after,
                  log=options.log)
    try:
        wol.start()
    except OSError as error:
        print("fakewol: cannot listen: %s" % error, file=sys.stderr)
        return 1
    if options.ready_file:
        with open(options.ready_file, "w") as ready:
            ready.write("%d %s\n" % (options.list_port, ",".join(str(port) for port in wol.chat_ports)))
    while not stop.wait(0.5):
        pass
    wol.stop()
    wol.say("fakewol: stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
