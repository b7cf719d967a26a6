"""Tables of the phases against the raw echo chat server: raw echo at scale and one line at a time."""

from reportcells import NAMES, SMALLEST_REFERENCE_MS, count, failed, ms, ratio, table

# A load generator this far behind its own schedule was itself short of CPU.
LATE_SEND_MS = 20.0


def _trips(entry):
    return "failed" if failed(entry) else "%s / %s" % (ms(entry["median_ms"]), ms(entry["p99_ms"]))


def _figure(entry, key):
    return None if failed(entry) else entry[key]


def _damage(entry):
    return "-" if failed(entry) else count(entry["lost"] + entry["broken"] + entry["unknown"])


def echo_scale_table(results):
    header = ["Game servers", "Lines/s offered", "HAProxy median / p99", "Tervan median / p99",
              "Tervan / HAProxy median", "Tervan / HAProxy p99", "Timed lines (HAProxy/Tervan)",
              "Lost, broken or out of turn (HAProxy/Tervan)"]
    rows = []
    for phase in results.get("echo_scale", []):
        haproxy, tervan = (phase["targets"].get(name) for name in ("haproxy", "tervan"))
        rows.append([count(phase["servers"]), count(phase["servers"] * phase["rate_per_server"]),
                     _trips(haproxy), _trips(tervan),
                     ratio(_figure(tervan, "median_ms"), _figure(haproxy, "median_ms")),
                     ratio(_figure(tervan, "p99_ms"), _figure(haproxy, "p99_ms")),
                     "/".join(count(_figure(entry, "samples")) for entry in (haproxy, tervan)),
                     "/".join(_damage(entry) for entry in (haproxy, tervan))])
    return table(header, rows)


def _added(entry, direct, key):
    if failed(entry) or failed(direct):
        return None
    return entry[key] - direct[key]


def lockstep_table(results):
    """One row per target; the ratios divide Tervan's figure by that target's."""
    header = ["Through", "Median / p99", "Added median", "Added p99", "Tervan / this, added median",
              "Tervan / this, added p99", "Timed round trips"]
    rows = []
    for phase in results.get("lockstep", []):
        targets = phase["targets"]
        direct, tervan = targets.get("direct"), targets.get("tervan")
        for name in ("direct", "haproxy", "socat", "tervan"):
            entry = targets.get(name)
            if name not in targets:
                continue
            added = [_added(entry, direct, key) for key in ("median_ms", "p99_ms")]
            tervan_added = [_added(tervan, direct, key) for key in ("median_ms", "p99_ms")]
            ratios = ["-", "-"] if name in ("direct", "tervan") else [
                ratio(mine, theirs, SMALLEST_REFERENCE_MS) for mine, theirs in zip(tervan_added, added)]
            rows.append([NAMES[name], _trips(entry)] + [ms(value) if name != "direct" else "-" for value in added]
                        + ratios + [count(_figure(entry, "samples"))])
    return table(header, rows)


def warnings(results):
    notes = []
    for key, title, size, word in (("echo_scale", "Raw echo at scale", "servers", "game servers"),
                                   ("lockstep", "One line at a time", "trips", "round trips")):
        for phase in results.get(key, []):
            for name, entry in phase["targets"].items():
                what = "%s, %s %s, %s" % (title, count(phase[size]), word, NAMES[name])
                if failed(entry):
                    notes.append("%s: failed (%s)." % (what, (entry or {}).get("error", "not run")))
                    continue
                if entry["lost"] or entry["broken"] or entry["unknown"]:
                    notes.append("%s: %d lines lost, %d broken, %d answered out of turn."
                                 % (what, entry["lost"], entry["broken"], entry["unknown"]))
                if entry.get("latest_send_ms", 0.0) > LATE_SEND_MS:
                    notes.append("%s: the game-server process sent up to %.0f ms behind its schedule, so it was "
                                 "short of CPU itself and the figures of this row are doubtful."
                                 % (what, entry["latest_send_ms"]))
    return notes


def method(results):
    """How the two phases are measured, for the page."""
    settings = results["settings"]
    lines = []
    if results.get("echo_scale") or results.get("lockstep"):
        lines += [
            "- Raw echo: the chat server of these phases (`tools/bench/rawecho.py`, a selectors loop in a",
            "  process of its own) writes back every byte as it comes, with no prefix; HAProxy (configured as",
            "  above) and socat run in front of it for these phases only. Each game server logs in (CVERS, NICK,",
            "  apgar, SERIAL, ...) and sends a first line whose echo says that it is through; its load lines",
            "  (`GETINFO <server> <sequence> x...`, %d bytes) come back as sent and are matched by sequence"
            % settings["line_bytes"],
            "  number; a line changed on the way counts as broken.",
        ]
    if results.get("echo_scale"):
        lines += [
            "- Raw echo at scale (%s game servers in one process): each sends a line %s times a second, the"
            % (" / ".join(count(size) for size in settings["echo_scale_sizes"]),
               "%g" % settings["echo_scale_rate_per_server"]),
            "  sends spread evenly over the fleet, and the answers are read in the same selectors loop; after",
            "  %s s of warm-up the lines of the next %s s are timed. Through HAProxy, then through a fresh"
            % ("%g" % settings["echo_scale_warmup_seconds"], "%g" % settings["echo_scale_seconds"]),
            "  Tervan, for each size.",
        ]
    if results.get("lockstep"):
        lines += [
            "- One line at a time: one game server sends a line and the next only when its echo came; %s"
            % count(settings["lockstep_trips"]),
            "  round trips are timed after %s of warm-up, directly, through HAProxy, socat and a fresh Tervan."
            % count(settings["lockstep_warmup_trips"]),
        ]
    return lines
