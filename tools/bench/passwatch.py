"""The longest relay pass of one measurement, from Tervan's status server: the histogram
tervan_frame_pass_seconds of /metrics read at the start and at the end (the upper bound of the highest
bucket that gained a pass), and, for a measurement shorter than a minute, the longest pass of the last
minute from /status."""

import http.client
import json
import math
import re
import time

from benchsettings import RELAY_HOST

# Tervan makes at most one status snapshot a second and answers with the last one meanwhile: the reading
# at the end waits this long after the one at the start, so that it is a fresh one.
SNAPSHOT_AGE_SECONDS = 1.1
LAST_MINUTE_SECONDS = 60.0
BUCKET = re.compile(r'^tervan_frame_pass_seconds_bucket\{le="([^"]+)"\} (\d+)$', re.M)


def fetch(port, path):
    connection = http.client.HTTPConnection(RELAY_HOST, port, timeout=5)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read().decode("utf-8")
        if response.status != 200:
            raise RuntimeError("the status server answered %s to %s" % (response.status, path))
        return body
    finally:
        connection.close()


def pass_buckets(port):
    """The histogram's cumulative counts: [(upper bound in seconds, passes up to it)], +Inf last."""
    buckets = [(float(bound), int(count)) for bound, count in BUCKET.findall(fetch(port, "/metrics"))]
    if not buckets:
        raise RuntimeError("no tervan_frame_pass_seconds in /metrics")
    return buckets


def longest_of_last_minute(port):
    return float(json.loads(fetch(port, "/status"))["longest_pass_seconds_last_minute"])


def highest_grown_bound(before, after):
    """The upper bound of the highest bucket with more passes in `after` than in `before` (cumulative
    counts, so a bucket's own passes are its count minus the one below); None when no pass came."""
    highest = None
    below_before = below_after = 0
    for (bound, count_before), (_, count_after) in zip(before, after):
        if count_after - below_after > count_before - below_before:
            highest = bound
        below_before, below_after = count_before, count_after
    return highest


class PassWatch:
    """Reads the histogram when made; finish() gives the longest pass since then."""

    def __init__(self, port):
        self.port = port
        self.started = time.monotonic()
        self.before = pass_buckets(port)

    def finish(self):
        time.sleep(max(0.0, self.started + SNAPSHOT_AGE_SECONDS - time.monotonic()))
        after = pass_buckets(self.port)
        seconds = time.monotonic() - self.started
        bound = highest_grown_bound(self.before, after)
        entry = {"seconds": seconds, "passes": after[-1][1] - self.before[-1][1],
                 "bucket_bound_ms": None if bound is None or math.isinf(bound) else 1000.0 * bound,
                 "above_last_bucket": bound is not None and math.isinf(bound),
                 "last_minute_ms": None}
        if seconds < LAST_MINUTE_SECONDS:
            entry["last_minute_ms"] = 1000.0 * longest_of_last_minute(self.port)
        return entry
