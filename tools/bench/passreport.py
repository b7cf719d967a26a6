"""The longest relay pass of each Tervan measurement, as a table of the page."""

from reportcells import count, failed, table

# Each phase's results key, its title, and where its Tervan measurements are.
PHASES = (("latency", "Latency"), ("throughput", "Throughput"), ("scale", "Scale"), ("storm", "Reconnect storm"),
          ("channel", "Game channel"), ("crowd", "Crowd"), ("outage", "Outage"), ("reload", "Reload"),
          ("echo_scale", "Raw echo at scale"), ("lockstep", "One line at a time"))
VARIANTS = {"tervan": "", "tervan_polled": ", /metrics read every 100 ms", "tervan_mix": ", with the mix"}


def _size(phase):
    for key, word in (("servers", "game server"), ("connections", "connection"), ("bytes", "byte"),
                      ("trips", "round trip")):
        if key in phase:
            return "%s %s%s" % (count(phase[key]), word, "" if phase[key] == 1 else "s")
    return ""


def measurements(results):
    """(label, entry) of every Tervan measurement that ran, in the order of the run."""
    for key, title in PHASES:
        for phase in results.get(key, []):
            entries = phase.get("targets", {"tervan": phase.get("tervan")})
            for name, variant in VARIANTS.items():
                if name in entries:
                    yield "%s, %s%s" % (title, _size(phase), variant), entries[name]


def _bucket(reading):
    if reading["above_last_bucket"]:
        return "over 1 s"
    if reading["bucket_bound_ms"] is None:
        return "no pass"
    return "up to %g ms" % reading["bucket_bound_ms"]


def _last_minute(reading):
    if reading["last_minute_ms"] is None:
        return "- (watched over a minute)"
    return "%.3f ms" % reading["last_minute_ms"]


def longest_pass_table(results):
    header = ["Measurement", "Longest pass (highest histogram bucket that gained one)",
              "Longest pass of the last minute (status page)", "Passes", "Watched"]
    rows = []
    for label, entry in measurements(results):
        reading = None if failed(entry) else entry.get("longest_pass")
        if reading is None:
            continue
        rows.append([label, _bucket(reading), _last_minute(reading), count(reading["passes"]),
                     "%.0f s" % reading["seconds"]])
    return table(header, rows) if rows else ""


def method():
    return [
        "- Longest relay pass: every Tervan of the run has its status page on (one thread more, which only the",
        "  polled latency step reads besides this). Right after Tervan's start and at the end of its",
        "  measurement (for a storm that follows a scale step: before and after the storm) the benchmark reads",
        "  the histogram tervan_frame_pass_seconds on /metrics (buckets from 50 us to 1 s); the upper bound of",
        "  the highest bucket that gained a pass in between bounds the longest pass. For a measurement shorter",
        "  than a minute the status JSON's longest pass of the last minute (which also covers the start) is",
        "  shown too.",
    ]
