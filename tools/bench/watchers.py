"""What the benchmark reads while a phase runs: CPU time, a process's threads, memory and descriptors, and a
monitoring client that reads Tervan's /metrics."""

import http.client
import os
import threading
import time

import procstats
from benchsettings import METRICS_POLL_SECONDS, RELAY_HOST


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

