"""Reads Tervan's status server the way a monitoring system and a person would: /metrics through
Prometheus's own text parser, /status as JSON, and / rendered by headless Chromium."""

import html.parser
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    # Debian's python3-prometheus-client installs for the system's Python; another Python found first
    # on PATH (a version manager's) reads the same pure-Python package from there.
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families

from harness import free_port  # noqa: E402,F401  (the status tests take it from here)

CHROMIUM = "/usr/bin/chromium"
CHROMIUM_OPTIONS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage"]


def get(host, port, path, timeout=5.0):
    """(status, content type, body text) of one GET."""
    connection = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read().decode("utf-8")
    finally:
        connection.close()


def parse_metrics(text):
    """{(sample name, frozenset of label items): value} and {family name: type}, as Prometheus reads them."""
    samples = {}
    types = {}
    for family in text_string_to_metric_families(text):
        types[family.name] = family.type
        for sample in family.samples:
            samples[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return samples, types


def metric(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


class StatusPeek:
    """The status server of one Tervan: scrapes, and waits for states."""

    def __init__(self, host, port):
        self.host = host
        self.port = port
        self.counters_seen = {}  # the highest value seen of every counter sample

    def metrics(self):
        status, content_type, body = get(self.host, self.port, "/metrics")
        if status != 200:
            raise AssertionError("/metrics answered %d: %s" % (status, body))
        samples, types = parse_metrics(body)
        self._check_monotonic(samples, types)
        return samples

    def status(self):
        status, content_type, body = get(self.host, self.port, "/status")
        if status != 200 or not content_type.startswith("application/json"):
            raise AssertionError("/status answered %d (%s): %s" % (status, content_type, body))
        return json.loads(body)

    def _check_monotonic(self, samples, types):
        for (name, labels), value in samples.items():
            if not name.endswith("_total"):
                continue
            family = name[:-len("_total")]
            if types.get(family) != "counter":
                raise AssertionError("%s is not typed as a counter" % name)
            before = self.counters_seen.get((name, labels), 0)
            if value < before:
                raise AssertionError("counter %s%s went back from %s to %s" % (name, dict(labels), before, value))
            self.counters_seen[(name, labels)] = value

    def wait_for_metrics(self, predicate, timeout=10.0, what="a metrics state"):
        """Scrapes until predicate(samples) holds; returns the samples."""
        deadline = time.monotonic() + timeout
        while True:
            samples = self.metrics()
            if predicate(samples):
                return samples
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %.1f s; last metrics: %s" % (what, timeout, samples))
            time.sleep(0.1)

    def wait_for_connection(self, predicate, timeout=10.0, what="a connection state"):
        """Reads /status until one connection satisfies predicate; returns (the whole status, that connection)."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.status()
            for connection in status["connections"]:
                if predicate(connection):
                    return status, connection
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %.1f s; last status: %s" % (what, timeout, status))
            time.sleep(0.1)


def chromium_available():
    return os.access(CHROMIUM, os.X_OK)


def run_chromium(arguments, timeout=90):
    """Runs headless Chromium with a fresh profile; returns its standard output."""
    profile = tempfile.mkdtemp(prefix="tervan-chromium-")
    try:
        command = [CHROMIUM] + CHROMIUM_OPTIONS + ["--user-data-dir=" + profile] + arguments
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
        return result.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(profile, True)


def rendered_dom(url):
    """The page's document after Chromium loaded and laid it out."""
    return run_chromium(["--virtual-time-budget=1000", "--dump-dom", url])


def screenshot(url, path, width=900, height=520):
    run_chromium(["--hide-scrollbars", "--window-size=%d,%d" % (width, height), "--screenshot=" + path, url])


class ConnectionTable(html.parser.HTMLParser):
    """The rows of the page's connection table (id "connections") as lists of cell texts, and the
    texts of its totals."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.headers = []
        self.totals_text = ""
        self._in_table = False
        self._in_totals = 0
        self._cell = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "table" and attributes.get("id") == "connections":
            self._in_table = True
        elif tag == "div" and (attributes.get("id") == "totals" or self._in_totals):
            self._in_totals += 1
        elif self._in_table and tag == "tr":
            self.rows.append([])
        elif self._in_table and tag in ("td", "th"):
            self._cell = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self._in_table = False
        elif tag == "div" and self._in_totals:
            self._in_totals -= 1
        elif tag in ("td", "th") and self._cell is not None:
            (self.headers if tag == "th" else self.rows[-1]).append(self._cell.strip())
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        if self._in_totals:
            self.totals_text += data + " "


def read_table(document):
    table = ConnectionTable()
    table.feed(document)
    table.rows = [row for row in table.rows if row]
    return table
