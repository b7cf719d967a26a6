"""Companions of some phases: a bystander game server in a process of its own, and a chat server that drops
connects."""

import os
import socket
import subprocess
import sys
import time

from benchsettings import HERE


class BystanderProcess:
    """bystander.py: one game server in a process of its own that times its round trip every interval."""

    def __init__(self, host, port, interval):
        self.host, self.port, self.interval = host, port, interval
        self.process = None

    def start(self, timeout=60.0):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "bystander.py"), "--host", self.host,
                                         "--port", str(self.port), "--interval", str(self.interval),
                                         "--login-timeout", str(timeout)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.process.stdout.readline().strip() != b"ready":
            raise RuntimeError("the bystander got no welcome")
        return self

    def command(self, text):
        self.process.stdin.write(text.encode("ascii") + b"\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().decode("ascii").split()

    def restart_window(self):
        self.command("start")

    def report(self):
        """The round trips since the window began: count, worst, median, p99 (ms), and when the worst was sent
        (seconds into the window)."""
        words = self.command("report")
        if len(words) != 6 or words[1] == "0":
            raise RuntimeError("the bystander timed no round trip")
        count, worst, median, p99, worst_at = (float(word) for word in words[1:])
        return {"count": int(count), "worst_ms": worst, "median_ms": median, "p99_ms": p99,
                "worst_at_seconds": worst_at}

    def stop(self):
        if self.process is None:
            return
        self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None


class SynDropper:
    """A chat server that drops connects: a listening socket with the shortest queue, filled by connects
    that are never accepted, so that Linux drops every further SYN (the connecting side retries until
    its own time limit)."""

    FILLERS = 3

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.listener = None
        self.fillers = []

    def start(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.host, self.port))
        self.listener.listen(1)
        for _ in range(self.FILLERS):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex((self.host, self.port))
            self.fillers.append(filler)
        time.sleep(0.2)
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.settimeout(0.5)
        try:
            probe.connect((self.host, self.port))
            raise RuntimeError("the dropping chat server at %s:%d still accepts connects" % (self.host, self.port))
        except socket.timeout:
            return self  # the SYN went unanswered, as wanted
        finally:
            probe.close()

    def stop(self):
        for sock in self.fillers + [self.listener]:
            if sock is not None:
                sock.close()
        self.fillers, self.listener = [], None

