"""Runs the real tervan program in a scratch directory against the bundled local chat network."""

import io
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))

from fakefds import FakeFds, login_lines, topic_line  # noqa: E402,F401  (tools/ is added to the path above)
from fakewol import FakeWol  # noqa: E402

TERVAN_HOST = "127.0.0.1"
CHAT_HOST = "127.0.0.2"
SERVER_PASSWORD = "e2e-secret"
CHAT_HOST_NAME = "chat.e2e.local"


def free_port(host):
    """A port that nothing listens on at the moment."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.bind((host, 0))
        return probe.getsockname()[1]
    finally:
        probe.close()


def tervan_binary():
    path = os.environ.get("TERVAN_BINARY") or os.path.join(REPO, "build", "tervan")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("tervan binary not found at %s (set TERVAN_BINARY)" % path)
    return path


def tervan_launcher():
    """The command that runs the binary, from TERVAN_LAUNCHER (e.g. a Wine loader for tervan.exe); empty by default."""
    return shlex.split(os.environ.get("TERVAN_LAUNCHER", ""))


def skip_loudly(test, reason):
    """Skips the test and says so on standard error in capitals, so that a run's output shows it."""
    sys.stderr.write("\n*** SKIPPED %s: %s ***\n" % (test.id(), reason))
    sys.stderr.flush()
    test.skipTest(reason)


def running_under_wine():
    return any("wine" in os.path.basename(part) for part in tervan_launcher())


# Tests that cannot pass with the Windows build under Wine, by test method, and why.
_RESET_UNDER_WINE = "Wine's sockets report a connection that the peer reset as an orderly close"
DIFFERENCES_UNDER_WINE = {
    "test_reset_link_is_logged_with_its_error_and_the_game_server_stays": _RESET_UNDER_WINE,
    "test_reset_sends_quit_to_the_chat_server_and_ends_only_that_connection": _RESET_UNDER_WINE,
    "test_read_only_working_directory_leaves_the_console_log_and_the_relay":
        "Wine runs programs only for the owner of its prefix, not as another user",
    "test_binary_garbage_before_a_valid_section_keeps_the_section":
        "Windows reads Tervan.cfg in text mode, which ends the file at the first Ctrl+Z byte of the garbage",
    "test_accept_at_the_open_file_limit_is_logged_once_and_sheds_the_game_server":
        "Windows has no open-file limit per process; under Wine the Linux limit falls on Wine's own files",
    "test_relay_with_resets_and_hostile_bytes_is_clean_under_memcheck":
        "memcheck examines Linux programs, not a Windows program that Wine runs",
    "test_named_pipe_as_configuration_is_not_opened_and_stops_the_start":
        "a named pipe in a directory is a POSIX file; Windows has none there",
    "test_named_pipe_as_log_file_neither_holds_nor_ends_tervan":
        "a named pipe in a directory is a POSIX file; Windows has none there",
}


def console_line_end():
    """A Windows build writes its console in text mode: every line ends in CR LF there."""
    return b"\r\n" if tervan_binary().lower().endswith(".exe") else b"\n"


def port_is_free(host, port):
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def start_chat_network(**options):
    """Starts a FakeWol on system-chosen ports whose chat port Tervan can also open on its own address."""
    for _ in range(20):
        wol = FakeWol(list_host=CHAT_HOST, list_port=0, chat_host=CHAT_HOST, chat_ports=[0], **options)
        wol.start()
        if port_is_free(TERVAN_HOST, wol.chat_ports[0]):
            return wol
        wol.stop()
    raise RuntimeError("no chat port that is free on both loopback addresses")


def config_text(list_port, allow=None, fake_ping=True, password=SERVER_PASSWORD):
    """A Tervan.cfg pointing at the local chat network; allow is a list of address patterns."""
    lines = [
        "Tervan {",
        "    ServerIP %s" % CHAT_HOST,
        "    ServerPassword %s" % password,
        "    ServerListHost %s" % CHAT_HOST,
        "    ServerListPort %d" % list_port,
        "    ListenIP %s" % TERVAN_HOST,
        "    ChatHostName %s" % CHAT_HOST_NAME,
        "    FakePing %d" % (1 if fake_ping else 0),
        "    WriteLog 1",
    ]
    if allow is not None:
        lines.append("    AllowFdsIP {")
        lines.extend("        %s" % pattern for pattern in allow)
        lines.append("    };")
    lines.append("};")
    return "\n".join(lines) + "\n"


# What a service manager hands the processes it starts. The test run's own (a CI runner may be a
# service) must not reach tervan: it would store its sockets there and tell that manager it is ready.
SERVICE_MANAGER_VARIABLES = ("NOTIFY_SOCKET", "LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES",
                             "WATCHDOG_USEC", "WATCHDOG_PID")


class TervanProcess:
    """tervan running in its own directory; its console lines are collected as they come.
    extra_env adds environment variables; prefix is a command that runs tervan (a tool and its options)."""

    def __init__(self, workdir, extra_env=None, prefix=None, args=None, cwd=None):
        self.workdir = workdir
        self.args = list(args or [])
        self.cwd = cwd or workdir
        self.lines = []
        self.process = None
        self.extra_env = extra_env or {}
        self.prefix = list(prefix or [])
        self._changed = threading.Condition()
        self._reader = None

    def environment(self):
        """The test run's environment without a service manager's variables, plus extra_env."""
        env = {name: value for name, value in os.environ.items() if name not in SERVICE_MANAGER_VARIABLES}
        env.update(self.extra_env)
        return env

    def start(self):
        env = self.environment()
        command = self.prefix + tervan_launcher() + [tervan_binary()] + self.args
        self.process = subprocess.Popen(command, cwd=self.cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        return self

    def _read_output(self):
        end = console_line_end()
        for raw in self.process.stdout:
            line = (raw[:-len(end)] if raw.endswith(end) else raw).decode("latin-1")
            with self._changed:
                self.lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def texts(self):
        """The logged messages without their time stamps."""
        with self._changed:
            return [re.sub(r"^\[\d\d:\d\d:\d\d\] ", "", line) for line in self.lines]

    def wait_for(self, pattern, timeout=5.0, after=0):
        """Waits for a message (regular expression, searched) at index `after` or later.
        Returns (index, match); fails the test with the whole output on time-out."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for index, text in enumerate(self.texts()[after:], start=after):
                    match = regex.search(text)
                    if match:
                        return index, match
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError("tervan did not log /%s/ within %.1f s; output:\n%s"
                                         % (pattern, timeout, "\n".join(self.lines)))
                self._changed.wait(min(remaining, 0.2))

    def has(self, pattern):
        regex = re.compile(pattern)
        return any(regex.search(text) for text in self.texts())

    def pid(self):
        return self.process.pid

    def interrupt(self, timeout=5.0):
        """Sends SIGINT and returns the exit code."""
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(timeout=5)
        self.process.stdout.close()


class TervanTestCase(unittest.TestCase):
    """Each test gets a scratch directory, a local chat network and a helper to start tervan there.
    Everything is torn down even when the test fails."""

    wol_options = {}

    def setUp(self):
        if running_under_wine() and self._testMethodName in DIFFERENCES_UNDER_WINE:
            self.skipTest("under Wine: " + DIFFERENCES_UNDER_WINE[self._testMethodName])
        self.workdir = tempfile.mkdtemp(prefix="tervan-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.wol = start_chat_network(out=io.StringIO(), **self.wol_options)
        self.addCleanup(self.wol.stop)
        self.port = self.wol.chat_ports[0]
        self.tervan = None

    def start_tervan(self, wait_ready=True, **config):
        """Writes Tervan.cfg for the chat network (config: see config_text) and starts tervan; by default
        waits until it listens."""
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port, **config))
        self.tervan = TervanProcess(self.workdir).start()
        self.addCleanup(self.tervan.stop)
        if wait_ready:
            self.tervan.wait_for(r"^Ready to accept FDS connections\.$")
        return self.tervan

    def connect_game_server(self, nick="E2eHost"):
        fds = FakeFds(TERVAN_HOST, self.port, nick, out=io.StringIO())
        fds.connect()
        self.addCleanup(fds.close)
        return fds

    def log_in(self, fds):
        """Sends the game server's login and waits for the chat server's welcome to come through."""
        fds.send_lines(login_lines(fds.nick, fds.serial))
        welcome = fds.wait_for_line(lambda line: line.startswith(": 379 "), timeout=5)
        self.assertIsNotNone(welcome, "no welcome relayed; tervan output:\n" + "\n".join(self.tervan.lines))

    def expected_login_block(self, fds):
        return [
            "CVERS 11 3072",
            "PASS %s" % SERVER_PASSWORD,
            "NICK %s" % fds.nick,
            "apgar abcdefgh 0",
            "SERIAL %s" % fds.serial,
            "USER UserName HostName %s :RealName" % CHAT_HOST_NAME,
            "verchk 32512 720916",
            "SETOPT 17,33",
        ]
