"""Figures of a paced run: round-trip percentiles, counts and CPU time."""

import math

from benchlog import log


def percentile(sorted_values, share):
    """Nearest-rank percentile of an ascending list."""
    if not sorted_values:
        return None
    rank = max(1, int(math.ceil(share * len(sorted_values))))
    return sorted_values[rank - 1]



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


def round_trip_entry(outcome):
    """Counts and the median and p99 round trip (ms) of the timed lines; raises RuntimeError without any."""
    samples = sorted(outcome["samples"])
    if not samples:
        raise RuntimeError("no timed line came back")
    entry = {key: outcome[key] for key in ("sent", "timed", "lost", "answers", "broken", "unknown",
                                           "latest_send_ms")}
    entry.update({"samples": len(samples), "median_ms": 1000.0 * percentile(samples, 0.5),
                  "p99_ms": 1000.0 * percentile(samples, 0.99), "max_ms": 1000.0 * samples[-1]})
    log("  %d timed lines: median %.3f ms, p99 %.3f ms; %d lost, %d broken, %d out of turn"
        % (entry["samples"], entry["median_ms"], entry["p99_ms"], entry["lost"], entry["broken"], entry["unknown"]))
    return entry
