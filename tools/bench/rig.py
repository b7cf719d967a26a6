"""What every phase shares: the chat server, HAProxy and socat that run for the whole benchmark, a fresh
Tervan for each measurement, the addresses and processes of each target, and the guard that records a
failed measurement and goes on."""

import os
import re
import time

import harness
import procstats
from benchlog import log
from benchsettings import (CHAT_HOST, POLLED_TARGET, RELAY_HOST, SETTLE_SECONDS, TERVAN_LINES_AFTER_FAILURE,
                           THREADS_SETTLE_SECONDS)
from gameservers import Fleet
from passwatch import PassWatch
from relays import HAProxy, ChatServer, Socat, Tervan
from watchers import CpuWindow


class Rig:
    """The running processes of one benchmark and the results gathered so far (one list per phase)."""

    def __init__(self, settings, sizes, phases):
        self.settings = settings
        self.latency_sizes, self.idle_sizes, self.throughput_sizes = sizes
        self.phases = phases
        self.chat = ChatServer()
        self.socat = None
        self.haproxy = None
        self.tervan = None
        self.results = {"latency": [], "throughput": [], "idle": [], "scale": [], "storm": [], "channel": [],
                        "crowd": [], "outage": [], "reload": [], "echo_scale": [], "lockstep": [],
                        "tervan_base": None}
        self.pass_watch = None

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

    def guarded(self, target, what, step, *args):
        """Runs one measurement; a failure is recorded and the run goes on with the next one."""
        log("%s through %s" % (what, target))
        try:
            entry = step(*args)
            if self.tervan:
                self.add_longest_pass(entry)
            return entry
        except (RuntimeError, OSError, AssertionError) as error:
            log("%s through %s failed: %s" % (what, target, error))
            self.log_tervan_lines_about(str(error))
            return {"error": str(error).splitlines()[0]}
        finally:
            if self.tervan:
                self.tervan.stop()
                self.tervan = None

    def add_longest_pass(self, entry):
        """The longest relay pass since Tervan started, from its status server (left out when unreadable)."""
        try:
            entry["longest_pass"] = self.pass_watch.finish()
        except (RuntimeError, OSError, ValueError, KeyError) as error:
            log("  the longest relay pass could not be read: %s" % error)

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

    def start_tervan(self, status_port=0, extra_lines=(), server_ip=None, list_port=None):
        """A fresh Tervan with its status page on (the longest relay pass is read there); list_port is the
        server-list port of its chat server (the benchmark's echo chat server unless given)."""
        self.tervan = Tervan(list_port or self.chat.list_port, status_port or harness.free_port(RELAY_HOST),
                             extra_lines, server_ip).start()
        time.sleep(0.5)
        base = {"rss_kb": procstats.rss_kb(self.tervan.pid), "threads": procstats.thread_count(self.tervan.pid)}
        self.pass_watch = PassWatch(self.tervan.status_port)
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

    def wait_for_threads(self, count):
        """Waits (bounded) until Tervan's connect threads of the logins have ended."""
        deadline = time.monotonic() + THREADS_SETTLE_SECONDS
        while procstats.thread_count(self.tervan.pid) > count and time.monotonic() < deadline:
            time.sleep(0.1)
