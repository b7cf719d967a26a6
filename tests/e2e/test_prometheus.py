"""Tervan under Prometheus: the alert rules pass their promtool unit tests and load in a real server,
/metrics passes promtool's checks, and a real Prometheus server scraping every second follows a game
server's login, the chat server's drop and Tervan's reconnect."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from harness import REPO, TERVAN_HOST, TervanProcess, TervanTestCase, config_text, free_port, skip_loudly

ALERT_RULES = os.path.join(REPO, "packaging", "tervan-alerts.yml")
ALERT_RULE_TESTS = os.path.join(REPO, "tests", "prometheus", "tervan-alerts.test.yml")
NICK = "ScrapedHost"


def prometheus_tool(test, name):
    """The path of promtool or prometheus; skips the test, saying why, when it is not installed."""
    path = shutil.which(name)
    if path is None:
        skip_loudly(test, "%s is not installed (Debian package prometheus; scripts/test.sh installs it)" % name)
    return path


def fetch(url, timeout=5.0):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return response.status, response.read().decode("utf-8")


def wait_until(what, probe, timeout):
    """Polls probe() until it returns something true; fails with the last value after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.2)
    raise AssertionError("no %s within %.0f s; last seen: %r" % (what, timeout, last))


class AlertRulesTest(unittest.TestCase):

    def test_alert_rules_are_valid_and_pass_their_unit_tests(self):
        promtool = prometheus_tool(self, "promtool")
        for command in (["check", "rules", ALERT_RULES], ["test", "rules", ALERT_RULE_TESTS]):
            with self.subTest(command=" ".join(command[:2])):
                result = subprocess.run([promtool] + command, capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class PrometheusServer:
    """A Prometheus server on loopback with its own storage, scraping one Tervan every second with the
    alert rules loaded."""

    def __init__(self, binary, target_port):
        self.binary = binary
        self.directory = tempfile.mkdtemp(prefix="tervan-prometheus-")
        self.port = free_port("127.0.0.1")
        self.url = "http://127.0.0.1:%d" % self.port
        self.config = os.path.join(self.directory, "prometheus.yml")
        with open(self.config, "w") as handle:
            handle.write("\n".join([
                "global:",
                "  scrape_interval: 1s",
                "  scrape_timeout: 1s",
                "  evaluation_interval: 1s",
                "rule_files:",
                "  - %s" % json.dumps(ALERT_RULES),
                "scrape_configs:",
                "  - job_name: tervan",
                "    static_configs:",
                "      - targets: [\"%s:%d\"]" % (TERVAN_HOST, target_port),
                ""]))
        self.log_path = os.path.join(self.directory, "prometheus.log")
        self.process = None

    def start(self):
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [self.binary, "--config.file=" + self.config,
                 "--storage.tsdb.path=" + os.path.join(self.directory, "data"),
                 "--web.listen-address=127.0.0.1:%d" % self.port],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        wait_until("ready Prometheus server (log: %s)" % self.log_path, self._ready, 60)
        return self

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError("prometheus ended with status %d:\n%s" % (self.process.returncode, self.log()))
        try:
            return fetch(self.url + "/-/ready")[0] == 200
        except (OSError, urllib.error.URLError):
            return False

    def log(self):
        with open(self.log_path) as log:
            return log.read()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)

    def api(self, path, **parameters):
        status, body = fetch(self.url + path + ("?" + urllib.parse.urlencode(parameters) if parameters else ""))
        answer = json.loads(body)
        if answer.get("status") != "success":
            raise AssertionError("Prometheus answered %s: %s" % (path, body))
        return answer["data"]

    def value(self, query):
        """The value of an instant query with one result, or None when it has none."""
        result = self.api("/api/v1/query", query=query)["result"]
        if len(result) > 1:
            raise AssertionError("%s has %d series: %r" % (query, len(result), result))
        return float(result[0]["value"][1]) if result else None

    def wait_for_value(self, query, expected, timeout=30):
        """Waits until the query's value (through Prometheus) is the expected one."""
        seen = []

        def probe():
            seen.append(self.value(query))
            return seen[-1] == expected
        try:
            wait_until("%s == %s through Prometheus" % (query, expected), probe, timeout)
        except AssertionError:
            raise AssertionError("%s stayed %r within %d s, not %r" % (query, seen[-1:], timeout, expected))


class PrometheusTestCase(TervanTestCase):

    def start_with_status(self):
        """Starts tervan with its status server on a free port; returns the port."""
        port = free_port(TERVAN_HOST)
        text = config_text(self.wol.list_port)
        closing = text.rindex("};")
        text = text[:closing] + "    StatusPort %d\n    StatusIP %s\n" % (port, TERVAN_HOST) + text[closing:]
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(text)
        self.tervan = TervanProcess(self.workdir).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=30)
        self.tervan.wait_for(r"^Status page on http://", timeout=10)
        return port


class MetricsCheckTest(PrometheusTestCase):

    def test_metrics_pass_promtool_check_idle_and_with_a_game_server(self):
        promtool = prometheus_tool(self, "promtool")
        port = self.start_with_status()
        url = "http://%s:%d/metrics" % (TERVAN_HOST, port)
        for moment in ("idle", "game server logged in"):
            if moment == "game server logged in":
                self.log_in(self.connect_game_server(NICK))
            with self.subTest(moment=moment):
                status, text = fetch(url)
                self.assertEqual(status, 200)
                result = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""),
                                 "promtool check metrics on:\n" + text)


class PrometheusServerTest(PrometheusTestCase):

    def test_prometheus_follows_a_login_a_drop_and_the_reconnect(self):
        binary = prometheus_tool(self, "prometheus")
        status_port = self.start_with_status()
        prometheus = PrometheusServer(binary, status_port)
        self.addCleanup(prometheus.stop)
        prometheus.start()
        prometheus.wait_for_value('up{job="tervan"}', 1)

        # The alert rules loaded and evaluate without errors against the real metrics (a rule not yet
        # evaluated carries the zero time, year 0001).
        def rules_evaluated():
            groups = prometheus.api("/api/v1/rules")["groups"]
            rules = [rule for group in groups for rule in group["rules"]]
            return rules if rules and all(rule.get("lastEvaluation", "").startswith("20") for rule in rules) else None
        rules = wait_until("evaluated alert rules", rules_evaluated, 30)
        self.assertEqual(sorted(rule["name"] for rule in rules),
                         ["TervanChatLinksWaitingToReconnect", "TervanFakeGameStartsClimbing",
                          "TervanNoGameServerConnected", "TervanSettingsReloadFailed", "TervanStatusPageUnreachable"])
        for rule in rules:
            self.assertEqual((rule["name"], rule["health"], rule.get("lastError", "")), (rule["name"], "ok", ""))

        # A game server logs in: its link is up.
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        prometheus.wait_for_value('tervan_chat_links{job="tervan",state="up"}', 1)
        self.assertEqual(prometheus.value('tervan_game_servers_connected{job="tervan"}'), 1)
        self.assertEqual(prometheus.value('tervan_chat_connects_total{job="tervan"}'), 1)

        # The chat server drops it: Prometheus sees the link wait, and the alert rule starts counting.
        self.wol.drop_links()
        prometheus.wait_for_value('tervan_chat_links{job="tervan",state="waiting_to_reconnect"}', 1)
        self.assertEqual(prometheus.value('tervan_chat_disconnects_total{job="tervan",cause="closed"}'), 1)
        self.assertEqual(prometheus.value('tervan_game_servers_connected{job="tervan"}'), 1)
        prometheus.wait_for_value(
            'ALERTS{alertname="TervanChatLinksWaitingToReconnect",alertstate="pending",instance="%s:%d"}'
            % (TERVAN_HOST, status_port), 1)

        # Tervan reconnects 15 s later with the game server's login.
        prometheus.wait_for_value('tervan_chat_reconnect_attempts_total{job="tervan"}', 1, timeout=60)
        prometheus.wait_for_value('tervan_chat_links{job="tervan",state="up"}', 1, timeout=30)
        self.assertEqual(prometheus.value('tervan_chat_connects_total{job="tervan"}'), 2)
        self.assertEqual(prometheus.value('tervan_chat_links{job="tervan",state="waiting_to_reconnect"}'), 0)
        # The stored history holds the wait: what the alert looks at.
        self.assertEqual(prometheus.value(
            'max_over_time(tervan_chat_links{job="tervan",state="waiting_to_reconnect"}[5m])'), 1)
        self.assertEqual(len(self.wol.logged_in_links()), 2, "the chat server saw no second login")


if __name__ == "__main__":
    unittest.main()
