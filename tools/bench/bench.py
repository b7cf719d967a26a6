#!/usr/bin/env python3
"""Benchmark of Tervan beside plain TCP relays (HAProxy, socat): added latency, throughput, idle cost and memory.

    python3 tools/bench/bench.py --binary build-bench/tervan --doc docs/benchmarks.md

Starts an answer-at-once chat server (echowol.py), HAProxy, socat, and Tervan against that chat server,
drives N game servers from this process (gameservers.py), prints the tables and writes the page and its
picture (figure.py). Phases: latency (with the idle readings), throughput, scale (10,000 game servers
through Tervan), storm (the chat server drops every link; Tervan links them again), channel (a game
channel's traffic through the filter), crowd (thousands arrive and leave at once beside a bystander,
bystander.py), outage (the chat server drops connects; a backup is live) and reload (a Tervan.cfg near
its size limit). Loopback only; the whole run is bounded by --time-limit.
"""

import argparse
import contextlib
import datetime
import http.client
import json
import math
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402  (tests/e2e is added to the path above)
import figure  # noqa: E402
import procstats  # noqa: E402
import report  # noqa: E402
from gameservers import LINE_BYTES, Fleet, Tally  # noqa: E402

RELAY_HOST = harness.TERVAN_HOST  # Tervan and socat listen here
CHAT_HOST = harness.CHAT_HOST  # the chat server listens here
TARGETS = ("direct", "haproxy", "socat", "tervan")
RELAYS = ("haproxy", "socat")  # the plain TCP relays that Tervan is measured beside
# The latency step also measures Tervan while a monitoring client reads its /metrics at this interval.
POLLED_TARGET = "tervan_polled"
METRICS_POLL_SECONDS = 0.1
LATENCY_SIZES = (1, 10, 100, 1000)
IDLE_SIZES = (1, 100, 1000)
THROUGHPUT_SIZES = (1, 100)
RATE_PER_SERVER = 10.0
# The game-channel phase: mix rounds per game server per second (echowol.py's "mix"), names on IgnoreUsers.
CHANNEL = {"channel_servers": 1000, "channel_mix_per_second": 1.0}
IGNORED_NAMES = 50
DROPPED_PER_ROUND = 2  # each mix round's PRIVMSG and NOTICE
# Crowds arrive and leave at once while a bystander game server times its round trip this often.
CROWD = {"crowd_servers": 8000}
BYSTANDER_INTERVAL = 0.01
CROWD_GONE_SECONDS = 30.0  # at most this long for the relay to let go of a crowd that left
# The outage phase: the chat server at this address drops connects; the backup (the echo chat server) is live.
OUTAGE = {"outage_servers": 3000, "outage_wait_seconds": 300.0}
DROPPING_HOST = "127.0.0.3"
# The reload phase: Tervan looks at Tervan.cfg this often; the large file is near its size limit (1 MiB).
RELOAD_INTERVAL_SECONDS = 60.0
RELOAD = {"reload_bytes": 1040000, "reload_small_after": True}
# Throughput is taken at several windows (lines in flight per connection); the best one counts.
FULL = {"warmup_seconds": 1.0, "paced_seconds": 10.0, "paced_seconds_single": 20.0, "idle_seconds": 5.0,
        "sweep_warmup_seconds": 0.5, "sweep_seconds": 2.0, "windows_single": [1, 10, 30, 100, 300, 1000],
        "windows_many": [1, 3, 10, 30, 100], "batch_lines": [1, 10, 100, 1000]}
# The scale phase (one large fleet at a slow pace) and the reconnect storms; shorter windows at this size.
SCALE = {"scale_servers": 10000, "scale_rate_per_server": 1.0, "scale_warmup_seconds": 2.0,
         "scale_seconds": 10.0, "storm_sizes": [1000, 10000]}
FULL.update(SCALE)
FULL.update(CHANNEL)
FULL.update(CROWD)
FULL.update(OUTAGE)
FULL.update(RELOAD)
QUICK = dict(FULL, paced_seconds=3.0, paced_seconds_single=3.0, idle_seconds=2.0, sweep_seconds=1.0,
             scale_servers=1000, scale_seconds=3.0, storm_sizes=[100], crowd_servers=1000, outage_servers=300,
             outage_wait_seconds=60.0, reload_small_after=False)
QUIET_CHECK_SECONDS = 3.0  # before the run: how much CPU time other work takes
SETTLE_SECONDS = 1.0  # after the logins, before idle readings: the connect threads end
THREADS_SETTLE_SECONDS = 30.0  # at most this long for the connect threads of a large fleet to end
RECONNECT_SECONDS = 15.0  # Tervan's wait before it links again after the chat server dropped the link
STORM_SAMPLE_SECONDS = 0.1
AFTER_STORM_STALL_SECONDS = 30.0  # how long the lines sent right after a storm may take to come back
SCALE_STALL_SECONDS = 10.0  # how long the lines of the scale phase may take: slow is not lost
PHASES = ("latency", "throughput", "scale", "storm", "channel", "crowd", "outage", "reload")
# Large fleets log in this many at a time: all 10,000 at once overrun the relay's listen queue (4,096 on
# Linux), and a connection that waits there for more than about a minute is reset by the kernel.
CONNECTS_AT_ONCE = 1000
OPEN_FILES_RESERVE = 64
TERVAN_LINES_AFTER_FAILURE = 12


class TimeLimit(Exception):
    pass


def log(text):
    sys.stderr.write("bench: %s\n" % text)
    sys.stderr.flush()


def open_files_needed(fleet):
    """Tervan holds two sockets per game server (its side and the chat link), the game servers and the chat
    server one each (every process has a limit of its own); the rest is headroom for the other files."""
    return 2 * fleet + OPEN_FILES_RESERVE


def largest_fleet_within(open_files):
    """The largest fleet, in hundreds, that an open-file limit allows."""
    return (open_files - OPEN_FILES_RESERVE) // 2 // 100 * 100


def raise_open_file_limit(needed):
    """Raises this process's open-file limit (inherited by Tervan, socat and the chat server) towards
    `needed`, the hard one too when allowed (root with CAP_SYS_RESOURCE); returns the limit reached."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))  # root may raise the hard limit
        except (ValueError, OSError):
            pass
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = needed if hard == resource.RLIM_INFINITY else min(hard, max(soft, needed))
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))  # inherited by Tervan and socat
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return needed if soft == resource.RLIM_INFINITY else soft


def fit_fleets_to_open_files(settings, latency_sizes):
    """Raises the open-file limit for the largest fleet; where the hard limit stays below it, the scale and
    storm fleets shrink to what fits (the page says so). Raises RuntimeError when not even the latency
    phases fit."""
    phases = settings["phases"]
    largest = max(list(latency_sizes) + ([settings["scale_servers"]] if "scale" in phases else [])
                  + (settings["storm_sizes"] if "storm" in phases else [])
                  + ([settings["crowd_servers"] + 1] if "crowd" in phases else [])
                  + ([settings["outage_servers"]] if "outage" in phases else []))
    limit = raise_open_file_limit(open_files_needed(largest))
    if limit >= open_files_needed(largest):
        return
    fit = largest_fleet_within(limit)
    if fit < max(latency_sizes):
        raise RuntimeError("the open-file limit is %d; %d are needed (raise the hard limit)"
                           % (limit, open_files_needed(max(latency_sizes))))
    settings["fleet_limit"] = {"open_files": limit, "wanted": largest, "fleet": fit}
    settings["scale_servers"] = min(settings["scale_servers"], fit)
    settings["storm_sizes"] = sorted(set(min(size, fit) for size in settings["storm_sizes"]))
    settings["crowd_servers"] = min(settings["crowd_servers"], fit - 1)  # the bystander is one more
    settings["outage_servers"] = min(settings["outage_servers"], fit)
    log("the open-file limit is %d (hard limit; %d are needed for %d game servers): the scale and storm phases "
        "use at most %d game servers" % (limit, open_files_needed(largest), largest, fit))


def relay_program(name):
    """The path of a relay program; Debian puts haproxy in /usr/sbin, which a user's PATH may lack."""
    return shutil.which(name) or next((path for path in ("/usr/sbin/" + name, "/usr/bin/" + name)
                                       if os.access(path, os.X_OK)), None)


def ignored_names():
    """The made-up nicknames on IgnoreUsers in the game-channel phase (none of them speaks in the mix)."""
    return ["Hush%02d" % number for number in range(1, IGNORED_NAMES + 1)]


# Tervan refuses a file of more than 16,384 entries unread; the large file stays below that.
LARGE_CONFIG_ENTRIES = 16000


def large_config_lines(size):
    """Lines for the Tervan section that make Tervan.cfg about `size` bytes, the largest file Tervan
    loads: a long AllowFdsIP list (the benchmark's own address first, so that game servers can still
    come), each entry followed by a comment line that brings the file to its size."""
    lines = ["    AllowFdsIP {", "        %s" % RELAY_HOST]
    total = 512  # the rest of the file, roughly
    per_entry = max(0, (size - total) // LARGE_CONFIG_ENTRIES)
    for number in range(LARGE_CONFIG_ENTRIES):
        line = "        10.%d.%d.*" % (number // 256 % 256, number % 256)
        padding = per_entry - len(line) - 1 - len("        // ") - 1
        lines.append(line)
        lines.append("        // " + "x" * max(0, padding))
        total += per_entry
    return lines + ["    };"]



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

def percentile(sorted_values, share):
    """Nearest-rank percentile of an ascending list."""
    if not sorted_values:
        return None
    rank = max(1, int(math.ceil(share * len(sorted_values))))
    return sorted_values[rank - 1]


# ----- the processes under test -----

class ChatServer:
    """echowol.py in its own process, on a chat port that Tervan can also open on its own address."""

    def __init__(self):
        self.process = None
        self.list_port = self.chat_port = None

    def start(self):
        for _ in range(20):
            self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "echowol.py"), "--host", CHAT_HOST],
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
        self.process = harness.TervanProcess(self.workdir).start()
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


class MetricsPoller:
    """A monitoring client: reads /metrics every interval on a thread of its own until stopped."""

    def __init__(self, port, interval=METRICS_POLL_SECONDS):
        self.port = port
        self.interval = interval
        self.scrapes = 0
        self.errors = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)

    def _run(self):
        next_at = time.monotonic()
        while not self._stop.is_set():
            connection = http.client.HTTPConnection(RELAY_HOST, self.port, timeout=2)
            try:
                connection.request("GET", "/metrics")
                response = connection.getresponse()
                response.read()
                if response.status == 200:
                    self.scrapes += 1
                else:
                    self.errors += 1
            except (OSError, http.client.HTTPException):
                self.errors += 1
            finally:
                connection.close()
            next_at += self.interval
            self._stop.wait(max(0.0, next_at - time.monotonic()))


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


class ProcessSampler:
    """Reads a process's threads, VmRSS and open descriptors every interval on a thread of its own;
    keeps the peaks (and the readings, for the time they were taken)."""

    def __init__(self, pid, interval=0.1):
        self.pid = pid
        self.interval = interval
        self.peak_threads = self.peak_rss_kb = self.peak_fds = 0
        self.readings = []  # (seconds since start, threads, VmRSS KiB, descriptors)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._started = time.monotonic()

    def __enter__(self):
        self._started = time.monotonic()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=5)

    def _run(self):
        while not self._stop.is_set():
            try:
                threads, rss, fds = (procstats.thread_count(self.pid), procstats.rss_kb(self.pid),
                                     open_descriptors(self.pid))
            except OSError:
                return  # the process ended
            self.readings.append((time.monotonic() - self._started, threads, rss, fds))
            self.peak_threads = max(self.peak_threads, threads)
            self.peak_rss_kb = max(self.peak_rss_kb, rss)
            self.peak_fds = max(self.peak_fds, fds)
            self._stop.wait(self.interval)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


# ----- the benchmark -----

class Bench:
    def __init__(self, settings, sizes, phases=PHASES):
        self.settings = settings
        self.latency_sizes, self.idle_sizes, self.throughput_sizes = sizes
        self.phases = phases
        self.chat = ChatServer()
        self.socat = None
        self.haproxy = None
        self.tervan = None
        self.results = {"latency": [], "throughput": [], "idle": [], "scale": [], "storm": [], "channel": [],
                        "crowd": [], "outage": [], "reload": [], "tervan_base": None}

    def __enter__(self):
        try:
            self.chat.start()
            self.socat = Socat(self.chat.chat_port)
            self.socat.start()
            self.haproxy = HAProxy(self.chat.chat_port)
            self.haproxy.start()
        except BaseException:
            self.__exit__()  # what did start must not outlive the run
            raise
        return self

    def __exit__(self, *exc):
        if self.tervan:
            self.tervan.stop()
        if self.socat:
            self.socat.stop()
        if self.haproxy:
            self.haproxy.stop()
        self.chat.stop()

    def address(self, target):
        if target == "direct":
            return CHAT_HOST, self.chat.chat_port
        if target == "socat":
            return RELAY_HOST, self.socat.port
        if target == "haproxy":
            return RELAY_HOST, self.haproxy.port
        return RELAY_HOST, self.chat.chat_port  # Tervan, polled or not

    def own_pids(self):
        """This process (the game servers) and the chat server."""
        return [os.getpid(), self.chat.process.pid]

    def relay_pids(self, target):
        if target == "socat":
            return self.socat.pids()
        if target == "haproxy":
            return [self.haproxy.pid]
        if target in ("tervan", POLLED_TARGET):
            return [self.tervan.pid]
        return []

    def run(self):
        if "latency" in self.phases:
            self.run_latency()
        if "throughput" in self.phases:
            self.run_throughput()
        if "scale" in self.phases:
            self.run_scale()
        if "storm" in self.phases:
            self.run_storms()
        for phase in ("channel", "crowd", "outage", "reload"):
            if phase in self.phases:
                getattr(self, "run_" + phase)()
        return self.results

    def run_latency(self):
        for servers in self.latency_sizes:
            phase = {"servers": servers, "rate_per_server": RATE_PER_SERVER, "targets": {}}
            idle = {"servers": servers} if servers in self.idle_sizes else None
            for target in TARGETS + (POLLED_TARGET,):
                phase["targets"][target] = self.guarded(target, "latency, %d game servers" % servers,
                                                        self.latency_phase, target, servers, idle)
            self.results["latency"].append(phase)
            if idle is not None:
                self.results["idle"].append(idle)

    def run_throughput(self):
        for connections in self.throughput_sizes:
            phase = {"connections": connections, "targets": {}}
            for target in TARGETS:
                phase["targets"][target] = self.guarded(target, "throughput, %d connections" % connections,
                                                        self.throughput_phase, target, connections)
            self.results["throughput"].append(phase)

    def guarded(self, target, what, step, *args):
        """Runs one measurement; a failure is recorded and the run goes on with the next one."""
        log("%s through %s" % (what, target))
        try:
            return step(*args)
        except (RuntimeError, OSError, AssertionError) as error:
            log("%s through %s failed: %s" % (what, target, error))
            self.log_tervan_lines_about(str(error))
            return {"error": str(error).splitlines()[0]}
        finally:
            if self.tervan:
                self.tervan.stop()
                self.tervan = None

    def log_tervan_lines_about(self, error):
        """After a failure: Tervan's console lines about the game server that the error names (else its
        last lines), for whoever looks into it."""
        if not self.tervan or not self.tervan.process:
            return
        texts = self.tervan.process.texts()
        named = re.search(r"game server (\d+)", error)
        if named:
            nick = re.compile(r"\bBench%s\b" % named.group(1))
            texts = [text for text in texts if nick.search(text)]
        for text in texts[-TERVAN_LINES_AFTER_FAILURE:]:
            log("  tervan: %s" % text)

    def start_tervan(self, status_port=0, extra_lines=(), server_ip=None):
        self.tervan = Tervan(self.chat.list_port, status_port, extra_lines, server_ip).start()
        time.sleep(0.5)
        base = {"rss_kb": procstats.rss_kb(self.tervan.pid), "threads": procstats.thread_count(self.tervan.pid)}
        if self.results["tervan_base"] is None:
            self.results["tervan_base"] = base
        return base

    def connected_fleet(self, target, servers, at_once=None, extra_lines=()):
        if target == "tervan":
            base = self.start_tervan(extra_lines=extra_lines)
        elif target == POLLED_TARGET:
            base = self.start_tervan(harness.free_port(RELAY_HOST))
        elif target == "socat":
            self.socat.wait_for_no_connections()
            base = {"pss_kb": procstats.family_pss_kb(self.socat.pids())}
        elif target == "haproxy":
            base = {"rss_kb": procstats.rss_kb(self.haproxy.pid)}
        else:
            base = {}
        fleet = Fleet(*self.address(target))
        seconds = fleet.connect(servers, timeout=30 + servers * 0.06, at_once=at_once)
        log("  %d game servers logged in through %s in %.1f s" % (servers, target, seconds))
        base["login_seconds"] = seconds
        return fleet, base

    def latency_phase(self, target, servers, idle):
        fleet, base = self.connected_fleet(target, servers)
        try:
            if idle is not None and target in RELAYS + ("tervan",):
                idle[target] = self.idle_readings(target, servers, base)
            window = CpuWindow(lambda: self.relay_pids(target), self.own_pids)
            seconds = self.settings["paced_seconds_single" if servers == 1 else "paced_seconds"]
            poller = MetricsPoller(self.tervan.status_port) if target == POLLED_TARGET else None
            with poller or contextlib.nullcontext():
                outcome = fleet.run_paced(RATE_PER_SERVER, self.settings["warmup_seconds"], seconds, window.mark)
        finally:
            fleet.close()
        entry = paced_entry(target, outcome, window)
        if poller:
            entry.update({"scrapes": poller.scrapes, "scrape_errors": poller.errors})
        return entry

    def idle_readings(self, target, servers, base):
        """CPU time and memory of the relay while the logged-in game servers are silent."""
        time.sleep(SETTLE_SECONDS)
        pids = self.relay_pids(target)
        window = CpuWindow(lambda: pids, self.own_pids)
        window.mark("start")
        switches = procstats.voluntary_switches(pids[0]) if target == "tervan" else 0
        time.sleep(self.settings["idle_seconds"])
        window.mark("end")
        entry = {"cpu_ms_per_s": window.ms_per_second(), "other_cpu_ms_per_s": window.other_ms_per_second()}
        if target == "haproxy":
            entry.update({"rss_kb": procstats.rss_kb(self.haproxy.pid),
                          "threads": procstats.thread_count(self.haproxy.pid)})
            entry["rss_kb_per_connection"] = (entry["rss_kb"] - base["rss_kb"]) / float(servers)
        elif target == "tervan":
            pid = self.tervan.pid
            # Each pass of the frame loop ends in a sleep, one voluntary switch of the main thread.
            switches = procstats.voluntary_switches(pid) - switches
            entry.update({"rss_kb": procstats.rss_kb(pid), "threads": procstats.thread_count(pid),
                          "passes_per_second": switches / window.wall})
            entry["rss_kb_per_connection"] = (entry["rss_kb"] - base["rss_kb"]) / float(servers)
        else:
            entry["pss_kb"] = procstats.family_pss_kb(pids)
            entry["pss_kb_per_connection"] = (entry["pss_kb"] - base["pss_kb"]) / float(servers)
        return entry

    def throughput_phase(self, target, connections):
        """Saturating load at each window in turn; the best sustained rate is the throughput."""
        fleet, _ = self.connected_fleet(target, connections)
        sweep, batches = [], []
        try:
            for window_lines in self.settings["windows_single" if connections == 1 else "windows_many"]:
                sweep.append(self.saturate(fleet, target, window_lines, max(1, window_lines // 10)))
            if connections == 1:
                # One whole batch at a time: the relay's cost for a batch of that many lines.
                for lines in self.settings["batch_lines"]:
                    point = self.saturate(fleet, target, lines, lines)
                    rate = point["lines_per_second"]
                    point["batch_ms"] = 1000.0 * lines / rate if rate else None
                    batches.append(point)
        finally:
            fleet.close()
        best = max(sweep, key=lambda point: point["lines_per_second"])
        every = sweep + batches
        return {"lines_per_second": best["lines_per_second"], "window": best["window"],
                "cpu_ms_per_s": best["cpu_ms_per_s"], "lost": sum(point["lost"] for point in every),
                "broken": sum(point["broken"] for point in every), "sweep": sweep, "batches": batches}

    def saturate(self, fleet, target, window_lines, chunk):
        cpu = CpuWindow(lambda: self.relay_pids(target), self.own_pids)
        outcome = fleet.run_saturated(window_lines, chunk, self.settings["sweep_warmup_seconds"],
                                      self.settings["sweep_seconds"], cpu.mark)
        point = {key: outcome[key] for key in ("window", "chunk", "lines_per_second", "lost", "broken")}
        point["cpu_ms_per_s"] = cpu.ms_per_second() if target != "direct" else None
        point["other_cpu_ms_per_s"] = cpu.other_ms_per_second()
        log("  window %d, %d per send: %.0f lines/s" % (window_lines, chunk, point["lines_per_second"]))
        return point


    # ----- scale: one large fleet, logged in, relaying slowly, silent -----

    def run_scale(self):
        servers = self.settings["scale_servers"]
        phase = {"servers": servers, "rate_per_server": self.settings["scale_rate_per_server"], "targets": {}}
        # socat is left out at this size: it forks one process per connection.
        for target in ("direct", "tervan"):
            phase["targets"][target] = self.guarded(target, "scale, %d game servers" % servers,
                                                    self.scale_phase, target, servers)
        self.results["scale"].append(phase)

    def scale_phase(self, target, servers):
        fleet, base = self.connected_fleet(target, servers, CONNECTS_AT_ONCE)
        entry = {"login_seconds": base["login_seconds"]}
        try:
            if target == "tervan":
                self.wait_for_threads(base["threads"])
                entry["idle"] = self.idle_readings(target, servers, base)
            window = CpuWindow(lambda: self.relay_pids(target), self.own_pids)
            outcome = fleet.run_paced(self.settings["scale_rate_per_server"], self.settings["scale_warmup_seconds"],
                                      self.settings["scale_seconds"], window.mark, SCALE_STALL_SECONDS)
            entry["relay"] = paced_entry(target, outcome, window)
            log_paced(entry["relay"])
            if target == "tervan" and servers in self.settings["storm_sizes"]:
                # The storm at this size reuses the fleet that is logged in already.
                self.results["storm"].append({"servers": servers, "tervan": self.guarded_storm(fleet, base)})
        finally:
            fleet.close()
        return entry

    def wait_for_threads(self, count):
        """Waits (bounded) until Tervan's connect threads of the logins have ended."""
        deadline = time.monotonic() + THREADS_SETTLE_SECONDS
        while procstats.thread_count(self.tervan.pid) > count and time.monotonic() < deadline:
            time.sleep(0.1)

    # ----- reconnect storm: the chat server drops every link at once -----

    def run_storms(self):
        for servers in self.settings["storm_sizes"]:
            if any(storm["servers"] == servers for storm in self.results["storm"]):
                continue  # measured in the scale phase already
            entry = self.guarded("tervan", "reconnect storm, %d game servers" % servers, self.storm_phase, servers)
            self.results["storm"].append({"servers": servers, "tervan": entry})

    def storm_phase(self, servers):
        fleet, base = self.connected_fleet("tervan", servers, CONNECTS_AT_ONCE)
        try:
            self.wait_for_threads(base["threads"])
            time.sleep(self.settings["storm_silence_seconds"])
            return self.reconnect_storm(fleet, base)
        finally:
            fleet.close()

    def guarded_storm(self, fleet, base):
        log("reconnect storm, %d game servers through tervan" % len(fleet.servers))
        try:
            return self.reconnect_storm(fleet, base)
        except (RuntimeError, OSError, AssertionError) as error:
            log("reconnect storm failed: %s" % error)
            self.log_tervan_lines_about(str(error))
            return {"error": str(error).splitlines()[0]}

    def reconnect_storm(self, fleet, base):
        """Drops every chat link at once and samples Tervan until every link has logged in again; then
        checks that each game server's lines are relayed again."""
        pid = self.tervan.pid
        servers = len(fleet.servers)
        entry = {"threads_before": procstats.thread_count(pid), "rss_kb_before": procstats.rss_kb(pid),
                 "base_rss_kb": base["rss_kb"]}
        peak_threads, peak_rss = entry["threads_before"], entry["rss_kb_before"]
        tally = Tally()
        entry["dropped"] = self.chat.drop_all_links()
        dropped_at = time.monotonic()
        log("  dropped %d chat links" % entry["dropped"])
        deadline = dropped_at + RECONNECT_SECONDS + 60.0 + servers * 0.01
        logins, first, latest = 0, None, None
        while time.monotonic() < deadline:
            fleet.pump(STORM_SAMPLE_SECONDS, tally)  # the game servers keep reading (and must stay connected)
            peak_threads = max(peak_threads, procstats.thread_count(pid))
            peak_rss = max(peak_rss, procstats.rss_kb(pid))
            _, logins, first, latest = self.chat.login_stats()
            if logins >= servers:
                break
        entry.update({"logins": logins, "first_login_seconds": first,
                      "all_logged_in_seconds": latest if logins >= servers else None,
                      "peak_threads": peak_threads, "peak_rss_kb": peak_rss, "broken": tally.broken})
        log("  %d of %d links logged in again; the last %s s after the drop; peak %d threads, %d KiB"
            % (logins, servers, "-" if latest is None else "%.1f" % latest, peak_threads, peak_rss))
        if logins >= servers:
            # One line from every game server: the relay works again on every link.
            outcome = fleet.run_paced(1.0, 0.0, 1.0, stall_seconds=AFTER_STORM_STALL_SECONDS)
            entry["after"] = {key: outcome[key] for key in ("sent", "answers", "lost", "broken", "unknown")}
            samples = sorted(outcome["samples"])
            entry["after"]["max_ms"] = 1000.0 * samples[-1] if samples else None
            log_paced(entry["after"])
        return entry

    # ----- game channel: the chat server's ordinary traffic, which the filter looks at -----

    def run_channel(self):
        servers = self.settings["channel_servers"]
        phase = {"servers": servers, "rate_per_server": RATE_PER_SERVER,
                 "mix_per_second": self.settings["channel_mix_per_second"], "ignored_names": IGNORED_NAMES,
                 "targets": {}}
        # Without the mix first (the unfiltered path), then with it; each against the direct line under the
        # same traffic.
        for target, mix in (("direct", False), ("tervan", False), ("direct_mix", True), ("tervan_mix", True)):
            relay = "tervan" if target.startswith("tervan") else "direct"
            phase["targets"][target] = self.guarded(
                relay, "game channel%s, %d game servers" % (" with the mix" if mix else "", servers),
                self.channel_step, relay, servers, mix)
        self.results["channel"].append(phase)

    def channel_step(self, target, servers, mix):
        extra = []
        if mix and target == "tervan":
            extra = ["    IgnoreUsers {"] + ["        %s" % name for name in ignored_names()] + ["    };"]
        fleet, _ = self.connected_fleet(target, servers, extra_lines=extra)
        tally = Tally()
        counts = {}
        window = CpuWindow(lambda: self.relay_pids(target), self.own_pids)

        def mark(event):
            window.mark(event)
            counts[event] = (tally.chat_lines, tally.rounds)
        try:
            fleet.send_each("JOINGAME #%(nick)s 1 8 21 3 1 0 0")  # each game server hosts its own game channel
            fleet.pump(0.5, tally)
            if mix:
                self.chat.command("mix %g" % self.settings["channel_mix_per_second"])
            outcome = fleet.run_paced(RATE_PER_SERVER, self.settings["warmup_seconds"],
                                      self.settings["paced_seconds"], mark, tally=tally)
        finally:
            if mix:
                self.chat.command("mix 0")
            fleet.close()
        entry = paced_entry(target, outcome, window)
        chat_lines = counts["end"][0] - counts["start"][0]
        rounds = counts["end"][1] - counts["start"][1]
        seconds = window.wall
        # Each load line is relayed twice (there and back); the mix lines once; each round's PRIVMSG and
        # NOTICE are dropped on the way.
        entry["relayed_per_second"] = 2.0 * outcome["timed"] / self.settings["paced_seconds"] + chat_lines / seconds
        entry["mix_lines_per_second"] = chat_lines / seconds
        entry["dropped_per_second"] = DROPPED_PER_ROUND * rounds / seconds if target == "tervan" else 0.0
        entry["leaked"] = tally.leaked
        if entry.get("cpu_ms_per_s") is not None:
            entry["cpu_us_per_relayed_line"] = 1000.0 * entry["cpu_ms_per_s"] / entry["relayed_per_second"]
            handled = entry["relayed_per_second"] + entry["dropped_per_second"]
            entry["cpu_us_per_handled_line"] = 1000.0 * entry["cpu_ms_per_s"] / handled
        log("  %.0f lines/s relayed (%.0f of the mix), %.0f dropped, %d that should have been dropped came "
            "through; %s" % (entry["relayed_per_second"], entry["mix_lines_per_second"], entry["dropped_per_second"],
                            entry["leaked"], "-" if entry.get("cpu_us_per_relayed_line") is None
                            else "%.2f us of CPU per relayed line" % entry["cpu_us_per_relayed_line"]))
        return entry

    # ----- crowds: thousands of game servers arrive at once, then leave at once -----

    def run_crowd(self):
        servers = self.settings["crowd_servers"]
        phase = {"servers": servers, "targets": {}}
        for target in ("direct", "tervan"):
            phase["targets"][target] = self.guarded(target, "crowd, %d game servers" % servers,
                                                    self.crowd_step, target, servers)
        self.results["crowd"].append(phase)

    def crowd_step(self, target, servers):
        base = self.start_tervan() if target == "tervan" else {}
        pid = self.tervan.pid if target == "tervan" else self.chat.process.pid
        bystander = BystanderProcess(*self.address(target), interval=BYSTANDER_INTERVAL).start()
        fleet = None
        try:
            time.sleep(0.5)
            entry = {"base_fds": open_descriptors(pid)}
            with ProcessSampler(pid) as sampler:
                bystander.restart_window()
                fleet = Fleet(*self.address(target))
                entry["login_seconds"] = fleet.connect(servers, timeout=60 + servers * 0.01)
                entry["arrive"] = bystander.report()
                entry["arrive"]["peak_threads"], entry["arrive"]["peak_rss_kb"] = (sampler.peak_threads,
                                                                                 sampler.peak_rss_kb)
            log("  %d game servers logged in at once through %s in %.1f s; the bystander waited %.1f ms at worst"
                % (servers, target, entry["login_seconds"], entry["arrive"]["worst_ms"]))
            if target == "tervan":
                self.wait_for_threads(base["threads"])
            time.sleep(SETTLE_SECONDS)
            entry["rss_kb_connected"] = procstats.rss_kb(pid)
            bystander.restart_window()
            left_at = time.monotonic()
            fleet.close()  # every game server leaves at once
            fleet = None
            deadline = left_at + CROWD_GONE_SECONDS
            while open_descriptors(pid) > entry["base_fds"] and time.monotonic() < deadline:
                time.sleep(0.05)
            gone = open_descriptors(pid) <= entry["base_fds"]
            entry["all_gone_seconds"] = time.monotonic() - left_at if gone else None
            time.sleep(SETTLE_SECONDS)
            entry["leave"] = bystander.report()
            entry["rss_kb_after"] = procstats.rss_kb(pid)
            log("  they left at once: %s; the bystander waited %.1f ms at worst"
                % ("all let go of after %.2f s" % entry["all_gone_seconds"] if gone else "not all let go of",
                   entry["leave"]["worst_ms"]))
            return entry
        finally:
            if fleet is not None:
                fleet.close()
            bystander.stop()

    # ----- outage: the chat server drops connects; a backup is live -----

    def run_outage(self):
        servers = self.settings["outage_servers"]
        self.results["outage"].append({"servers": servers, "tervan": self.guarded(
            "tervan", "outage, %d game servers" % servers, self.outage_step, servers)})

    def outage_step(self, servers):
        dropper = SynDropper(DROPPING_HOST, self.chat.chat_port).start()
        fleet = None
        try:
            base = self.start_tervan(server_ip=DROPPING_HOST,
                                     extra_lines=["    BackupServers {", "        %s" % CHAT_HOST, "    };"])
            entry = {"threads_before": base["threads"], "rss_kb_before": base["rss_kb"],
                     "wait_limit_seconds": self.settings["outage_wait_seconds"]}
            with ProcessSampler(self.tervan.pid) as sampler:
                fleet = Fleet(RELAY_HOST, self.chat.chat_port)
                try:
                    entry["linked_seconds"] = fleet.connect(servers, timeout=self.settings["outage_wait_seconds"])
                except RuntimeError as error:
                    log("  %s" % error)
                    entry["linked_seconds"] = None
                entry["linked"] = sum(1 for server in fleet.servers if server.welcomed)
            entry.update({"peak_threads": sampler.peak_threads, "peak_rss_kb": sampler.peak_rss_kb,
                          "rss_kb_linked": procstats.rss_kb(self.tervan.pid),
                          "threads_linked": procstats.thread_count(self.tervan.pid)})
            log("  %d of %d game servers linked through the backup%s; peak %d threads, %d KiB"
                % (entry["linked"], servers, "" if entry["linked_seconds"] is None
                   else " after %.1f s" % entry["linked_seconds"], entry["peak_threads"], entry["peak_rss_kb"]))
            return entry
        finally:
            if fleet is not None:
                fleet.close()
            dropper.stop()

    # ----- reload: a configuration near the size limit -----

    def run_reload(self):
        self.results["reload"].append({"bytes": self.settings["reload_bytes"], "tervan": self.guarded(
            "tervan", "reload of a %d-byte Tervan.cfg" % self.settings["reload_bytes"], self.reload_step)})

    def reload_step(self):
        """Tervan looks at its file once a minute (the first time at start): the large file is written
        right after the start, the small one right after the large one was loaded."""
        base = self.start_tervan()
        started = time.monotonic()
        bystander = BystanderProcess(RELAY_HOST, self.chat.chat_port, BYSTANDER_INTERVAL).start()
        try:
            entry = {"rss_kb_before": procstats.rss_kb(self.tervan.pid), "base_rss_kb": base["rss_kb"]}
            large = self.tervan.config_text(large_config_lines(self.settings["reload_bytes"]))
            self.tervan.write_config(large)
            entry["bytes"] = len(large)
            bystander.restart_window()
            index = self.wait_for_reload(started, 0)
            time.sleep(SETTLE_SECONDS)
            entry["large"] = bystander.report()
            entry["rss_kb_large"] = procstats.rss_kb(self.tervan.pid)
            log("  the %d-byte file was loaded; the bystander waited %.1f ms at worst; VmRSS %d KiB"
                % (entry["bytes"], entry["large"]["worst_ms"], entry["rss_kb_large"]))
            if self.settings["reload_small_after"]:
                self.tervan.write_config(self.tervan.config_text())
                bystander.restart_window()
                self.wait_for_reload(started, index + 1)
                time.sleep(SETTLE_SECONDS)
                entry["small"] = bystander.report()
                entry["rss_kb_small"] = procstats.rss_kb(self.tervan.pid)
                log("  a small file replaced it; VmRSS %d KiB" % entry["rss_kb_small"])
            return entry
        finally:
            bystander.stop()

    def wait_for_reload(self, started, after):
        """Waits for the reload's summary (its last line); returns where it is in the console lines."""
        timeout = RELOAD_INTERVAL_SECONDS * 2 + 30 - (time.monotonic() - started) % RELOAD_INTERVAL_SECONDS
        index, _ = self.tervan.process.wait_for(r"^Settings have been changed\. Reloading", timeout, after)
        index, _ = self.tervan.process.wait_for(r"^Allowed IP items: ", 30, index)
        return index


def log_paced(entry):
    log("  %d lines sent, %d answered, %d lost, %d broken, %d out of turn; slowest answer %s ms"
        % (entry["sent"], entry["answers"], entry["lost"], entry["broken"], entry["unknown"],
           "-" if entry.get("max_ms") is None else "%.0f" % entry["max_ms"]))


def paced_entry(target, outcome, window):
    """The figures of one paced run: counts, round-trip percentiles, CPU time."""
    samples = sorted(outcome.pop("samples"))
    entry = {key: outcome[key] for key in ("sent", "timed", "lost", "answers", "broken", "unknown",
                                           "latest_send_ms")}
    entry.update({"samples": len(samples), "median_ms": 1000.0 * percentile(samples, 0.5),
                  "p99_ms": 1000.0 * percentile(samples, 0.99), "max_ms": 1000.0 * samples[-1]})
    entry["other_cpu_ms_per_s"] = window.other_ms_per_second()
    if target != "direct":
        entry["cpu_ms_per_s"] = window.ms_per_second()
    return entry


class CpuWindow:
    """CPU time of some processes between a "start" and an "end" mark, against wall time; and the CPU
    time that other work on the machine took meanwhile (all busy time, hypervisor steal included, minus
    the benchmark's own processes), which tells how far the figures of the window can be trusted."""

    def __init__(self, pids, own_pids=lambda: []):
        self.pids = pids
        self.own_pids = own_pids
        self.cpu = 0.0
        self.other = 0.0
        self.wall = 0.0
        self._started = None

    def mark(self, event):
        relay = procstats.family_cpu_seconds(self.pids())
        own = relay + procstats.family_cpu_seconds(self.own_pids())
        reading = (relay, procstats.machine_busy_seconds() - own, time.perf_counter())
        if event == "start":
            self._started = reading
        elif self._started is not None:
            self.cpu, self.other, self.wall = (now - then for now, then in zip(reading, self._started))

    def ms_per_second(self):
        return 1000.0 * self.cpu / self.wall if self.wall > 0 else None

    def other_ms_per_second(self):
        return max(0.0, 1000.0 * self.other / self.wall) if self.wall > 0 else None


def source_description():
    def git(*args):
        try:
            return subprocess.run(["git", "-C", REPO] + list(args), capture_output=True, text=True,
                                  timeout=10).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            return ""
    commit = git("rev-parse", "--short", "HEAD")
    if not commit:
        return "source tree outside version control"
    changed = git("status", "--porcelain", "--untracked-files=no")
    return "commit %s%s" % (commit, " with local changes" if changed else "")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Benchmark Tervan beside HAProxy and socat on loopback.")
    parser.add_argument("--binary", default=os.path.join(REPO, "build-bench", "tervan"), help="the tervan program")
    parser.add_argument("--doc", default=None, help="write the Markdown page here")
    parser.add_argument("--json", default=None, help="write the raw results here")
    parser.add_argument("--command", default=None, help="the command to name in the page")
    parser.add_argument("--quick", action="store_true",
                        help="short windows, at most 100 game servers in the latency phases, 1,000 in the scale "
                             "and crowd phases, a storm of 100, 300 in the outage phase (at most 60 s), one reload")
    parser.add_argument("--time-limit", type=float, default=1800.0, help="seconds before the run gives up")
    parser.add_argument("--only", default=",".join(PHASES),
                        help="comma-separated phases to run, of: %s (default: all)" % ", ".join(PHASES))
    parser.add_argument("--scale-servers", type=int, default=None, help="game servers in the scale phase")
    parser.add_argument("--storm-sizes", default=None,
                        help="comma-separated fleet sizes for the reconnect storm (for example 1000,10000)")
    parser.add_argument("--outage-wait", type=float, default=None,
                        help="seconds that the outage phase waits for every game server to be linked")
    parser.add_argument("--storm-silence", type=float, default=0.0,
                        help="seconds that the game servers stay silent after their logins before a storm")
    options = parser.parse_args(argv)
    options.only = tuple(phase.strip() for phase in options.only.split(",") if phase.strip())
    unknown = [phase for phase in options.only if phase not in PHASES]
    if unknown:
        parser.error("unknown phase %s" % ", ".join(unknown))
    return options


def chosen_settings(options):
    settings = dict(QUICK if options.quick else FULL, rate_per_server=RATE_PER_SERVER, line_bytes=LINE_BYTES,
                    quiet_check_seconds=QUIET_CHECK_SECONDS, reconnect_seconds=RECONNECT_SECONDS,
                    connects_at_once=CONNECTS_AT_ONCE, scale_stall_seconds=SCALE_STALL_SECONDS,
                    after_storm_stall_seconds=AFTER_STORM_STALL_SECONDS,
                    bystander_interval_seconds=BYSTANDER_INTERVAL, dropping_host=DROPPING_HOST,
                    crowd_gone_seconds=CROWD_GONE_SECONDS)
    if options.scale_servers is not None:
        settings["scale_servers"] = options.scale_servers
    if options.storm_sizes is not None:
        settings["storm_sizes"] = [int(size) for size in options.storm_sizes.split(",") if size.strip()]
    if options.outage_wait is not None:
        settings["outage_wait_seconds"] = options.outage_wait
    settings["phases"] = list(options.only)
    settings["storm_silence_seconds"] = options.storm_silence
    return settings


def write_page(results, doc):
    """The Markdown page and, beside it under the same name, its picture (PNG)."""
    picture = os.path.splitext(doc)[0] + ".png"
    drawn = figure.draw(results, picture)
    if drawn:
        log("wrote %s" % picture)
    else:
        log("matplotlib is missing (Debian package python3-matplotlib): no picture")
    with open(doc, "w") as handle:
        handle.write(report.document(results, os.path.basename(picture) if drawn else None))
    log("wrote %s" % doc)


def main(argv=None):
    options = parse_arguments(argv)
    if not os.access(options.binary, os.X_OK):
        log("no tervan program at %s" % options.binary)
        return 2
    for tool in RELAYS:
        if relay_program(tool) is None:
            log("%s is not installed (Debian package %s)" % (tool, tool))
            return 2
    os.environ["TERVAN_BINARY"] = os.path.abspath(options.binary)
    settings = chosen_settings(options)
    sizes = ((1, 10, 100), (1, 100), THROUGHPUT_SIZES) if options.quick else (LATENCY_SIZES, IDLE_SIZES,
                                                                               THROUGHPUT_SIZES)
    try:
        fit_fleets_to_open_files(settings, sizes[0])
    except RuntimeError as error:
        log(str(error))
        return 2

    def out_of_time(*_):
        raise TimeLimit("the benchmark took longer than %.0f s" % options.time_limit)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, out_of_time)
    signal.alarm(int(options.time_limit))

    started = time.monotonic()
    load_before = procstats.load_average()
    quiet_check = CpuWindow(lambda: [])
    quiet_check.mark("start")
    time.sleep(QUIET_CHECK_SECONDS)
    quiet_check.mark("end")
    try:
        with Bench(settings, sizes, options.only) as bench:
            results = bench.run()
    except TimeLimit as error:
        log(str(error))
        return 1
    finally:
        signal.alarm(0)
    results.update({
        "settings": settings,
        "machine": procstats.machine(),
        "load_before": load_before,
        "other_before_ms_per_s": quiet_check.other_ms_per_second(),
        "load_after": procstats.load_average(),
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "command": options.command or " ".join(shlex.quote(arg) for arg in [sys.argv[0]] + list(argv or sys.argv[1:])),
        "source": source_description(),
        "elapsed_seconds": time.monotonic() - started,
    })
    print(report.tables(results))
    notes = report.warnings(results)
    if notes:
        print("\n" + "\n".join("- " + note for note in notes))
    if options.json:
        with open(options.json, "w") as handle:
            json.dump(results, handle, indent=1)
    if options.doc:
        write_page(results, options.doc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
