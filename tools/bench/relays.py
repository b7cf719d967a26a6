"""The processes under test and their chat server: echowol.py, socat, HAProxy and Tervan, each started in a
process of its own and stopped with the run."""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness
import procstats
from benchsettings import CHAT_HOST, HERE, RELAY_HOST
from openfiles import largest_fleet_within


def relay_program(name):
    """The path of a relay program; Debian puts haproxy in /usr/sbin, which a user's PATH may lack."""
    return shutil.which(name) or next((path for path in ("/usr/sbin/" + name, "/usr/bin/" + name)
                                       if os.access(path, os.X_OK)), None)



def stop_process_group(process):
    """Ends the process group that a relay's start() created: TERM, then KILL after 5 s."""
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class ChatServer:
    """echowol.py (or another chat server of tools/bench that prints the same "ready" line, such as
    rawecho.py) in its own process, on a chat port that Tervan can also open on its own address."""

    def __init__(self, program="echowol.py"):
        self.program = program
        self.process = None
        self.list_port = self.chat_port = None

    def start(self):
        for _ in range(20):
            program = os.path.join(HERE, self.program)
            self.process = subprocess.Popen([sys.executable, program, "--host", CHAT_HOST],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            words = self.process.stdout.readline().split()
            if len(words) != 3 or words[0] != b"ready":
                raise RuntimeError("the chat server did not start")
            self.list_port, self.chat_port = int(words[1]), int(words[2])
            if harness.port_is_free(RELAY_HOST, self.chat_port):
                return self
            self.stop()
        raise RuntimeError("no chat port that is free on both loopback addresses")

    def command(self, text):
        """One control line (see echowol.py) and the words of its one-line answer."""
        self.process.stdin.write(text.encode("ascii") + b"\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().decode("ascii").split()

    def drop_all_links(self):
        """Closes every chat link at once; returns how many there were."""
        return int(self.command("drop")[1])

    def login_stats(self):
        """Open links, logins since the last drop, and the seconds from it to the first and latest login."""
        _, links, logins, first, latest = self.command("stats")
        return int(links), int(logins), None if first == "-" else float(first), None if latest == "-" else float(latest)

    def stop(self):
        if self.process is None:
            return
        self.process.stdin.close()  # it ends when its input closes
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None


class Socat:
    """socat forking one relay process per connection, in a process group of its own."""

    def __init__(self, chat_port):
        self.port = harness.free_port(RELAY_HOST)
        self.chat_port = chat_port
        self.process = None

    def start(self):
        command = ["socat", "TCP4-LISTEN:%d,bind=%s,reuseaddr,fork,backlog=4096" % (self.port, RELAY_HOST),
                   "TCP4:%s:%d" % (CHAT_HOST, self.chat_port)]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("socat ended at once (exit code %d)" % self.process.returncode)
            if not harness.port_is_free(RELAY_HOST, self.port):
                return self
            time.sleep(0.05)
        raise RuntimeError("socat does not listen on port %d" % self.port)

    def pids(self):
        return procstats.family(self.process.pid)

    def wait_for_no_connections(self, timeout=10.0):
        """Waits until the relay processes of earlier connections have ended."""
        deadline = time.monotonic() + timeout
        while procstats.children(self.process.pid) and time.monotonic() < deadline:
            time.sleep(0.1)

    def stop(self):
        stop_process_group(self.process)
        self.process = None


class HAProxy:
    """HAProxy in TCP mode with its default threads (one per CPU): one frontend on a free loopback port, one
    backend (the chat server); its configuration is written to a scratch directory."""

    def __init__(self, chat_port):
        self.port = harness.free_port(RELAY_HOST)
        self.chat_port = chat_port
        self.workdir = None
        self.process = None

    def config_text(self):
        # Each relayed connection holds two sockets; the limit leaves the rest of the open files as headroom.
        soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        maxconn = max(100, largest_fleet_within(soft if soft != resource.RLIM_INFINITY else 1 << 20))
        return "\n".join([
            "global",
            "    maxconn %d" % maxconn,
            "defaults",
            "    mode tcp",
            "    timeout connect 10s",
            "    timeout client 1h",
            "    timeout server 1h",
            "frontend relay",
            "    bind %s:%d backlog 4096" % (RELAY_HOST, self.port),
            "    maxconn %d" % maxconn,
            "    default_backend chat",
            "backend chat",
            "    server chat %s:%d" % (CHAT_HOST, self.chat_port),
            ""])

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="haproxy-bench-")
        config = os.path.join(self.workdir, "haproxy.cfg")
        with open(config, "w") as handle:
            handle.write(self.config_text())
        # -db: in the foreground, no daemon; -Ws is left out (no master process: one process to measure).
        self.process = subprocess.Popen([relay_program("haproxy"), "-db", "-f", config], stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("haproxy ended at once (exit code %d)" % self.process.returncode)
            if not harness.port_is_free(RELAY_HOST, self.port):
                return self
            time.sleep(0.05)
        raise RuntimeError("haproxy does not listen on port %d" % self.port)

    @property
    def pid(self):
        return self.process.pid

    def stop(self):
        stop_process_group(self.process)
        self.process = None
        if self.workdir:
            shutil.rmtree(self.workdir, True)
            self.workdir = None


class Tervan:
    """A fresh tervan process in a scratch directory, configured for the chat server; with a status
    port, its status page is on."""

    def __init__(self, list_port, status_port=0, extra_lines=(), server_ip=None):
        self.list_port = list_port
        self.status_port = status_port
        self.extra_lines = list(extra_lines)
        self.server_ip = server_ip
        self.workdir = None
        self.process = None

    def config_text(self, extra_lines=()):
        """Tervan.cfg for the benchmark's chat server; extra_lines go inside the Tervan section."""
        text = harness.config_text(self.list_port)
        if self.server_ip:
            text = text.replace("ServerIP %s\n" % CHAT_HOST, "ServerIP %s\n" % self.server_ip)
        lines = list(extra_lines) + self.extra_lines
        if self.status_port:
            lines += ["    StatusPort %d" % self.status_port, "    StatusIP %s" % RELAY_HOST]
        closing = text.rindex("};")
        return text[:closing] + "".join(line + "\n" for line in lines) + text[closing:]

    def write_config(self, text):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(text)

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="tervan-bench-")
        self.write_config(self.config_text())
        # A NOTIFY_SOCKET given to the benchmark reaches Tervan (see notifystandin.py); the tests' harness
        # keeps the run's own service-manager variables from it otherwise.
        manager = {"NOTIFY_SOCKET": os.environ["NOTIFY_SOCKET"]} if "NOTIFY_SOCKET" in os.environ else None
        self.process = harness.TervanProcess(self.workdir, extra_env=manager).start()
        self.process.wait_for(r"^Ready to accept FDS connections\.$", timeout=10)
        if self.status_port:
            self.process.wait_for(r"^Status page on ", timeout=10)
        return self

    @property
    def pid(self):
        return self.process.process.pid

    def stop(self):
        if self.process is not None:
            self.process.stop()
            self.process = None
        if self.workdir:
            shutil.rmtree(self.workdir, True)
            self.workdir = None

