"""Turns the benchmark's results into Markdown tables and the docs/benchmarks.md page."""

import passreport
import rawechoreport
from reportcells import NAMES, SMALLEST_REFERENCE_MS, failed
from reportcells import count as _count
from reportcells import ms as _ms
from reportcells import ratio as _ratio
from reportcells import table as _table

# A load generator this far behind its own schedule was itself short of CPU.
LATE_SEND_MS = 20.0
# Other work above this (a quarter of one CPU) during a measurement is named in the remarks.
BUSY_OTHER_MS = 250.0
# Targets printed beside the scale phase's figures.
TARGET_KIB_PER_CONNECTION = 32.0
TARGET_IDLE_CPU_MS = 5.0
TARGET_IDLE_PASSES = 20.0
TARGET_SCALE_CPU_MS = 150.0  # the scale phase's fleet at 1 line/s each
TARGET_SCALE_LOGIN_RATIO = 2.0  # the scale phase's login time against the direct one
TARGET_CHANNEL_RATIO = 1.5  # CPU per relayed line with the game-channel mix against the load lines alone
TARGET_BYSTANDER_MS = 50.0  # a bystander's worst round trip while a crowd comes or goes
TARGET_RELOAD_MS = 20.0  # the bystander's worst round trip while the largest allowed Tervan.cfg is reloaded


def _number(value):
    return "%g" % value


def _many(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def _other(entries):
    """The CPU time that work outside the benchmark took during each measurement, ms per second."""
    return "/".join("-" if failed(entry) or entry.get("other_cpu_ms_per_s") is None
                    else "%.0f" % entry["other_cpu_ms_per_s"] for entry in entries) + " ms/s"


def added(entry, reference, key):
    """The relay's round trip minus the direct round trip for one statistic (median or p99)."""
    if failed(entry) or failed(reference):
        return None
    return entry[key] - reference[key]


RELAYS = ("haproxy", "socat")  # the plain relays that Tervan is compared with, HAProxy first
ALL = ("direct",) + RELAYS + ("tervan",)


def _targets(phase, names):
    return [phase["targets"].get(name) for name in names]


def _cpu(entry):
    return None if failed(entry) else entry.get("cpu_ms_per_s")


def _ms_per_s(value):
    return "-" if value is None else "%.0f ms/s" % value


def latency_table(results):
    header = (["Game servers", "Lines/s offered"]
              + ["%s added median" % NAMES[name] for name in RELAYS + ("tervan",)]
              + ["Tervan / %s" % NAMES[name] for name in RELAYS]
              + ["%s added p99" % NAMES[name] for name in RELAYS + ("tervan",)]
              + ["Tervan / %s" % NAMES[name] for name in RELAYS]
              + ["Timed lines (%s)" % "/".join(NAMES[name] for name in ALL)])
    rows = []
    for phase in results["latency"]:
        direct = phase["targets"].get("direct")
        row = [_count(phase["servers"]), _count(phase["servers"] * phase["rate_per_server"])]
        for key in ("median_ms", "p99_ms"):
            values = [added(entry, direct, key) for entry in _targets(phase, RELAYS + ("tervan",))]
            row += [_ms(value) for value in values]
            row += [_ratio(values[-1], value, SMALLEST_REFERENCE_MS) for value in values[:-1]]
        row.append("/".join(_count(None if failed(entry) else entry["samples"]) for entry in _targets(phase, ALL)))
        rows.append(row)
    return _table(header, rows)


def polled_latency_table(results):
    """Tervan's added latency alone and while a client reads /metrics every 100 ms."""
    header = ["Game servers", "Tervan added median", "polled added median", "Tervan added p99", "polled added p99",
              "Scrapes (failed)", "Tervan CPU / polled CPU"]
    rows = []
    for phase in results["latency"]:
        direct, tervan, polled = (phase["targets"].get(name) for name in ("direct", "tervan", "tervan_polled"))
        if polled is None:
            continue
        cpu = "/".join(_ms_per_s(_cpu(entry)) for entry in (tervan, polled))
        scrapes = "-" if failed(polled) else "%s (%s)" % (_count(polled["scrapes"]), _count(polled["scrape_errors"]))
        rows.append([_count(phase["servers"]), _ms(added(tervan, direct, "median_ms")),
                     _ms(added(polled, direct, "median_ms")), _ms(added(tervan, direct, "p99_ms")),
                     _ms(added(polled, direct, "p99_ms")), scrapes, cpu])
    return _table(header, rows)


def round_trip_table(results):
    header = (["Game servers"] + ["%s median / p99" % NAMES[name] for name in ALL]
              + ["%s CPU under load" % NAMES[name] for name in RELAYS + ("tervan",)]
              + ["Tervan / %s CPU" % NAMES[name] for name in RELAYS]
              + ["Other work on the CPUs (%s)" % "/".join(NAMES[name] for name in ALL)])
    rows = []
    for phase in results["latency"]:
        cells = [_count(phase["servers"])]
        for entry in _targets(phase, ALL):
            cells.append("failed" if failed(entry) else "%s / %s" % (_ms(entry["median_ms"]), _ms(entry["p99_ms"])))
        cpus = [_cpu(entry) for entry in _targets(phase, RELAYS + ("tervan",))]
        cells += [_ms_per_s(cpu) for cpu in cpus]
        cells += [_ratio(cpus[-1], cpu, 0.5) for cpu in cpus[:-1]]
        cells.append(_other(_targets(phase, ALL)))
        rows.append(cells)
    return _table(header, rows)


def throughput_table(results):
    header = (["Connections"] + [NAMES[name] for name in ALL] + ["Tervan / %s" % NAMES[name] for name in RELAYS]
              + ["%s CPU at its best" % NAMES[name] for name in ("haproxy", "tervan")]
              + ["Best window (%s)" % "/".join(NAMES[name] for name in ALL),
                 "Lost or broken (%s)" % "/".join(NAMES[name] for name in RELAYS + ("tervan",)),
                 "Other work on the CPUs at the best window"])
    rows = []
    for phase in results["throughput"]:
        entries = _targets(phase, ALL)
        rates = dict(zip(ALL, (None if failed(entry) else entry["lines_per_second"] for entry in entries)))
        damage = "/".join("-" if failed(entry) else _count(entry["lost"] + entry["broken"])
                          for entry in _targets(phase, RELAYS + ("tervan",)))
        windows = "/".join("-" if failed(entry) else _count(entry["window"]) for entry in entries)
        rows.append([_count(phase["connections"])]
                    + [_count(rates[name]) if rates[name] is not None else "failed" for name in ALL]
                    + [_ratio(rates["tervan"], rates[name]) for name in RELAYS]
                    + [_ms_per_s(_cpu(phase["targets"].get(name))) for name in ("haproxy", "tervan")]
                    + [windows, damage, _other(best_point(entry) for entry in entries)])
    return _table(header, rows)


def best_point(entry):
    """The sweep point that gave a throughput entry its figure."""
    if failed(entry):
        return None
    return next((point for point in entry["sweep"] if point["window"] == entry["window"]), None)


def sweep_table(results):
    """Lines per second at every window: where each relay peaks and what more lines in flight cost."""
    header = (["Connections", "Window per connection"] + [NAMES[name] for name in ALL]
              + ["Tervan / %s" % NAMES[name] for name in RELAYS] + ["HAProxy CPU", "Tervan CPU"])
    rows = []
    for phase in results["throughput"]:
        sweeps = {}
        for name in ALL:
            entry = phase["targets"].get(name)
            sweeps[name] = {} if failed(entry) else {point["window"]: point for point in entry["sweep"]}
        windows = sorted(set().union(*(set(points) for points in sweeps.values())))
        for window in windows:
            points = dict((name, sweeps[name].get(window)) for name in ALL)
            rates = dict((name, None if point is None else point["lines_per_second"]) for name, point in points.items())
            rows.append([_count(phase["connections"]), _count(window)]
                        + ["-" if rates[name] is None else _count(rates[name]) for name in ALL]
                        + [_ratio(rates["tervan"], rates[name]) for name in RELAYS]
                        + [_ms_per_s(None if points[name] is None else points[name]["cpu_ms_per_s"])
                           for name in ("haproxy", "tervan")])
    return _table(header, rows)


def batch_table(results):
    """One connection with one batch in flight: how the time for a batch grows with its size."""
    header = (["Lines per batch"] + [NAMES[name] for name in ALL] + ["Tervan / %s" % NAMES[name] for name in RELAYS]
              + ["Tervan per line"])
    rows = []
    for phase in results["throughput"]:
        batches = {}
        for name in ALL:
            entry = phase["targets"].get(name)
            batches[name] = {} if failed(entry) else {point["window"]: point for point in entry.get("batches", [])}
        for lines in sorted(set().union(*(set(points) for points in batches.values()))):
            times = dict((name, batches[name].get(lines, {}).get("batch_ms")) for name in ALL)
            rows.append([_count(lines)] + [_ms(times[name]) for name in ALL]
                        + [_ratio(times["tervan"], times[name]) for name in RELAYS]
                        + ["-" if times["tervan"] is None else "%.1f us" % (1000.0 * times["tervan"] / lines)])
    return _table(header, rows)


def idle_table(results):
    header = ["Game servers (silent)", "Tervan CPU", "HAProxy CPU", "socat CPU", "Tervan frame passes",
              "Tervan VmRSS", "Tervan VmRSS per connection", "HAProxy VmRSS per connection",
              "socat PSS per connection", "Tervan threads", "Other work on the CPUs (HAProxy/socat/Tervan)"]
    rows = []
    for phase in results["idle"]:
        tervan, haproxy, socat = phase.get("tervan"), phase.get("haproxy"), phase.get("socat")
        if failed(tervan):
            rows.append([_count(phase["servers"]), "failed"] + ["-"] * (len(header) - 2))
            continue

        def per_connection(entry, key):
            value = None if failed(entry) else entry.get(key)
            return "-" if value is None else "%.1f KiB" % value
        rows.append([
            _count(phase["servers"]),
            "%.1f ms/s" % tervan["cpu_ms_per_s"],
            "-" if failed(haproxy) else "%.1f ms/s" % haproxy["cpu_ms_per_s"],
            "-" if failed(socat) else "%.1f ms/s" % socat["cpu_ms_per_s"],
            "%s/s" % _count(tervan["passes_per_second"]),
            "%s KiB" % _count(tervan["rss_kb"]),
            per_connection(tervan, "rss_kb_per_connection"),
            per_connection(haproxy, "rss_kb_per_connection"),
            per_connection(socat, "pss_kb_per_connection"),
            _count(tervan["threads"]),
            _other([haproxy, socat, tervan]),
        ])
    return _table(header, rows)


def _us(value):
    return "-" if value is None else "%.2f us" % value


def channel_table(results):
    """The game-channel mix beside the unfiltered load, each through Tervan and direct."""
    header = ["Game servers", "Traffic", "Lines relayed/s (of them the mix)", "Lines dropped/s",
              "Tervan CPU", "Tervan CPU per relayed line", "per line handled (relayed or dropped)",
              "Added median / p99, ms", "Dropped lines that came through", "Other work on the CPUs (direct/Tervan)"]
    rows = []
    for phase in results.get("channel", []):
        for suffix, what in (("", "load lines only, no IgnoreUsers"),
                             ("_mix", "load lines and the game-channel mix, %d names on IgnoreUsers"
                              % phase["ignored_names"])):
            direct, tervan = phase["targets"].get("direct" + suffix), phase["targets"].get("tervan" + suffix)
            if failed(tervan):
                rows.append([_count(phase["servers"]), what, "failed: %s" % (tervan or {}).get("error", "not run")]
                            + ["-"] * (len(header) - 3))
                continue
            rows.append([
                _count(phase["servers"]), what,
                "%s (%s)" % (_count(tervan["relayed_per_second"]), _count(tervan["mix_lines_per_second"])),
                _count(tervan["dropped_per_second"]), _ms_per_s(_cpu(tervan)),
                _us(tervan.get("cpu_us_per_relayed_line")), _us(tervan.get("cpu_us_per_handled_line")),
                "%s / %s" % (_ms(added(tervan, direct, "median_ms")), _ms(added(tervan, direct, "p99_ms"))),
                _count(tervan["leaked"]), _other([direct, tervan])])
        plain, mixed = phase["targets"].get("tervan"), phase["targets"].get("tervan_mix")
        if not failed(plain) and not failed(mixed):
            rows.append(["", "mix / load lines only", "", "", "",
                         _ratio(mixed.get("cpu_us_per_relayed_line"), plain.get("cpu_us_per_relayed_line")),
                         _ratio(mixed.get("cpu_us_per_handled_line"), plain.get("cpu_us_per_handled_line")),
                         "", "", ""])
    return _table(header, rows)


def _trip(report):
    return "-" if not report else "%s ms (median %s, %s round trips)" % (
        "%.1f" % report["worst_ms"], "%.2f" % report["median_ms"], _count(report["count"]))


def crowd_table(results):
    header = ["Game servers at once", "Through", "Time until all logged in", "Bystander's worst round trip while "
              "they arrive", "Peak threads / VmRSS while they arrive", "Time until the last one is let go of",
              "Bystander's worst round trip while they leave", "VmRSS connected / after they left"]
    rows = []
    for phase in results.get("crowd", []):
        for name in ("direct", "tervan"):
            entry = phase["targets"].get(name)
            label = "Tervan" if name == "tervan" else "direct (the chat server alone)"
            if failed(entry):
                rows.append([_count(phase["servers"]), label, "failed: %s" % (entry or {}).get("error", "not run")]
                            + ["-"] * (len(header) - 3))
                continue
            arrive = entry["arrive"]
            rows.append([
                _count(phase["servers"]), label, "%.2f s" % entry["login_seconds"], _trip(arrive),
                "%s / %s" % (_count(arrive["peak_threads"]), _kib(arrive["peak_rss_kb"])),
                "not within %s s" % _number(results["settings"].get("crowd_gone_seconds", 30))
                if entry["all_gone_seconds"] is None else "%.2f s" % entry["all_gone_seconds"],
                _trip(entry.get("leave")),
                "%s / %s" % (_kib(entry.get("rss_kb_connected")), _kib(entry.get("rss_kb_after")))])
    return _table(header, rows)


def outage_table(results):
    header = ["Game servers", "Linked through the backup", "Time until all linked", "Tervan threads before / peak / "
              "after", "Tervan VmRSS before / peak / after"]
    rows = []
    for outage in results.get("outage", []):
        entry = outage.get("tervan")
        if failed(entry):
            rows.append([_count(outage["servers"]), "failed: %s" % (entry or {}).get("error", "not run"), "-", "-",
                         "-"])
            continue
        rows.append([
            _count(outage["servers"]), _count(entry["linked"]),
            "not within %s s" % _number(entry["wait_limit_seconds"]) if entry["linked_seconds"] is None
            else "%.1f s" % entry["linked_seconds"],
            "%s / %s / %s" % (_count(entry["threads_before"]), _count(entry["peak_threads"]),
                              _count(entry["threads_linked"])),
            "%s / %s / %s" % (_kib(entry["rss_kb_before"]), _kib(entry["peak_rss_kb"]), _kib(entry["rss_kb_linked"]))])
    return _table(header, rows)


def reload_table(results):
    header = ["Tervan.cfg", "Bystander's worst round trip around the reload", "Tervan VmRSS after it"]
    rows = []
    for reload in results.get("reload", []):
        entry = reload.get("tervan")
        if failed(entry):
            rows.append(["%s bytes" % _count(reload["bytes"]), "failed: %s" % (entry or {}).get("error", "not run"),
                         "-"])
            continue
        rows.append(["before: the small file it started with", "-", _kib(entry["rss_kb_before"])])
        rows.append(["%s bytes (an AllowFdsIP list)" % _count(entry["bytes"]), _trip(entry["large"]),
                     _kib(entry["rss_kb_large"])])
        if entry.get("small"):
            rows.append(["the small file again", _trip(entry["small"]), _kib(entry["rss_kb_small"])])
    return _table(header, rows)


def targets_table(results):
    """The figures that Tervan is held to, beside HAProxy in the same run (and the bounds of its own)."""
    header = ["Figure", "Tervan", "HAProxy", "Tervan / HAProxy", "Target", "Met"]
    rows = []

    def ratio_row(label, tervan, haproxy, unit, target, higher_is_better=False):
        shown, met = "-", "-"
        if tervan is not None and haproxy is not None:
            if not higher_is_better and tervan <= SMALLEST_REFERENCE_MS:
                shown, met = "n/a", "yes"  # Tervan adds nothing measurable
            elif haproxy <= SMALLEST_REFERENCE_MS:
                shown = "n/a"  # the reference is within timer noise: no ratio
            else:
                ratio = tervan / haproxy
                shown = "%.2fx" % ratio
                met = "yes" if (ratio >= target if higher_is_better else ratio <= target) else "no"
        rows.append([label, unit(tervan), unit(haproxy), shown,
                     "%s %sx" % (">=" if higher_is_better else "<=", _number(target)), met])
    for phase in results["latency"]:
        if phase["servers"] > 100:
            continue
        direct = phase["targets"].get("direct")
        for key, word in (("median_ms", "median"), ("p99_ms", "p99")):
            ratio_row("Added latency %s, %s" % (word, _many(phase["servers"], "game server")),
                      added(phase["targets"].get("tervan"), direct, key),
                      added(phase["targets"].get("haproxy"), direct, key), lambda value: "%s ms" % _ms(value), 1.0)
    for phase in results["throughput"]:
        rates = [None if failed(entry) else entry["lines_per_second"]
                 for entry in _targets(phase, ("tervan", "haproxy"))]
        ratio_row("Throughput, %s" % _many(phase["connections"], "connection"), rates[0], rates[1],
                  lambda value: "-" if value is None else "%s lines/s" % _count(value), 1.0, True)
    for phase in results["latency"]:
        if phase["servers"] == 1000:
            ratio_row("CPU at 1,000 game servers x %s lines/s" % _number(phase["rate_per_server"]),
                      _cpu(phase["targets"].get("tervan")), _cpu(phase["targets"].get("haproxy")), _ms_per_s, 1.0)
    for phase in results.get("scale", []):
        tervan, direct = phase["targets"].get("tervan"), phase["targets"].get("direct")
        if failed(tervan):
            continue
        relay, idle = tervan.get("relay") or {}, tervan.get("idle") or {}
        size = "%s game servers" % _count(phase["servers"])
        if relay.get("cpu_ms_per_s") is not None:
            rows.append(["CPU, %s at %s line/s each" % (size, _number(phase["rate_per_server"])),
                         _ms_per_s(relay["cpu_ms_per_s"]), "-", "-", "<= %s ms/s" % _number(TARGET_SCALE_CPU_MS),
                         _met(relay["cpu_ms_per_s"], TARGET_SCALE_CPU_MS)])
        if not failed(direct):
            ratio = tervan["login_seconds"] / direct["login_seconds"]
            rows.append(["Time until %s are logged in (direct: %.1f s)" % (size, direct["login_seconds"]),
                         "%.1f s" % tervan["login_seconds"], "-", "-",
                         "<= %sx direct (%.1fx)" % (_number(TARGET_SCALE_LOGIN_RATIO), ratio),
                         _met(ratio, TARGET_SCALE_LOGIN_RATIO)])
        if idle.get("cpu_ms_per_s") is not None:
            rows.append(["Idle CPU, %s silent" % size, "%.1f ms/s" % idle["cpu_ms_per_s"], "-", "-",
                         "<= %s ms/s" % _number(TARGET_IDLE_CPU_MS), _met(idle["cpu_ms_per_s"], TARGET_IDLE_CPU_MS)])
    for phase in results.get("channel", []):
        plain, mixed = phase["targets"].get("tervan"), phase["targets"].get("tervan_mix")
        if not failed(plain) and not failed(mixed) and plain.get("cpu_us_per_relayed_line"):
            ratio = mixed["cpu_us_per_relayed_line"] / plain["cpu_us_per_relayed_line"]
            rows.append(["CPU per relayed line, game-channel mix / load lines only",
                         "%s / %s" % (_us(mixed["cpu_us_per_relayed_line"]), _us(plain["cpu_us_per_relayed_line"])),
                         "-", "-", "<= %sx the load lines' (%.2fx)" % (_number(TARGET_CHANNEL_RATIO), ratio),
                         "yes" if ratio <= TARGET_CHANNEL_RATIO else "no"])
    for phase in results.get("crowd", []):
        entry = phase["targets"].get("tervan")
        if failed(entry):
            continue
        for key, word in (("arrive", "arriving"), ("leave", "leaving")):
            if entry.get(key):
                worst = entry[key]["worst_ms"]
                rows.append(["Bystander's worst round trip, %s %s at once" % (_count(phase["servers"]), word),
                             "%.1f ms" % worst, "-", "-", "<= %s ms" % _number(TARGET_BYSTANDER_MS),
                             "yes" if worst <= TARGET_BYSTANDER_MS else "no"])
    for reload in results.get("reload", []):
        entry = reload.get("tervan")
        if not failed(entry):
            worst = entry["large"]["worst_ms"]
            rows.append(["Bystander's worst round trip, reload of %s bytes" % _count(entry["bytes"]),
                         "%.1f ms" % worst, "-", "-", "<= %s ms" % _number(TARGET_RELOAD_MS),
                         "yes" if worst <= TARGET_RELOAD_MS else "no"])
    return _table(header, rows)


def _met(value, limit):
    if value is None:
        return "-"
    return "yes" if value <= limit else "no"


def _kib(value):
    return "-" if value is None else "%s KiB" % _count(value)


def scale_table(phase, settings):
    """One large fleet through Tervan (and direct, for the added latency): each figure beside its target."""
    direct, tervan = phase["targets"].get("direct"), phase["targets"].get("tervan")
    header = ["%s game servers" % _count(phase["servers"]), "Tervan", "Direct", "Target", "Met"]
    if failed(tervan):
        return _table(header, [["Tervan", "failed: %s" % (tervan or {}).get("error", "not run"), "-", "-", "-"]])
    relay, idle = tervan.get("relay") or {}, tervan.get("idle") or {}
    direct_relay = None if failed(direct) else direct.get("relay")
    whole = "-" if not relay else _count(relay["lost"] + relay["broken"] + relay["unknown"])

    def counts(entry):
        if not entry:
            return "-"
        return "%s sent, %s answered, %s lost, %s broken, %s out of turn" % tuple(
            _count(entry[key]) for key in ("sent", "answers", "lost", "broken", "unknown"))

    def trip(entry):
        return "-" if not entry else "%s / %s" % (_ms(entry["median_ms"]), _ms(entry["p99_ms"]))
    added_median = added(relay or None, direct_relay, "median_ms") if relay else None
    added_p99 = added(relay or None, direct_relay, "p99_ms") if relay else None
    rows = [
        ["Time until all logged in", "%.1f s" % tervan["login_seconds"],
         "-" if failed(direct) else "%.1f s" % direct["login_seconds"], "all logged in", "yes"],
        ["Lines at %s line/s each for %s s (after %s s of warm-up)"
         % (_number(phase["rate_per_server"]), _number(settings["scale_seconds"]),
            _number(settings["scale_warmup_seconds"])),
         counts(relay), counts(direct_relay), "none lost or broken",
         "-" if not relay else ("yes" if whole == "0" and relay["answers"] == relay["sent"] else "no")],
        ["Round trip median / p99, ms", trip(relay), trip(direct_relay), "-", "-"],
        ["Added latency median / p99, ms", "%s / %s" % (_ms(added_median), _ms(added_p99)), "-", "-", "-"],
        ["CPU under that load", "-" if relay.get("cpu_ms_per_s") is None else "%.0f ms/s" % relay["cpu_ms_per_s"],
         "-", "-", "-"],
        ["Idle CPU (all silent)", "-" if not idle else "%.1f ms/s" % idle["cpu_ms_per_s"], "-",
         "<= %s ms/s" % _number(TARGET_IDLE_CPU_MS), _met(idle.get("cpu_ms_per_s"), TARGET_IDLE_CPU_MS)],
        ["Frame passes (all silent)", "-" if not idle else "%.1f/s" % idle["passes_per_second"], "-",
         "<= %s/s" % _number(TARGET_IDLE_PASSES), _met(idle.get("passes_per_second"), TARGET_IDLE_PASSES)],
        ["VmRSS per connection", "-" if not idle else "%.1f KiB (%s in all)" % (idle["rss_kb_per_connection"],
                                                                               _kib(idle["rss_kb"])), "-",
         "<= %s KiB" % _number(TARGET_KIB_PER_CONNECTION),
         _met(idle.get("rss_kb_per_connection"), TARGET_KIB_PER_CONNECTION)],
        ["Threads (all silent)", "-" if not idle else _count(idle["threads"]), "-", "-", "-"],
        ["Other work on the CPUs (idle/relaying)", "%s/%s ms/s" % (
            "-" if idle.get("other_cpu_ms_per_s") is None else "%.0f" % idle["other_cpu_ms_per_s"],
            "-" if relay.get("other_cpu_ms_per_s") is None else "%.0f" % relay["other_cpu_ms_per_s"]), "-", "-", "-"],
    ]
    return _table(header, rows)


def storm_table(results):
    header = ["Game servers", "Links dropped", "Logged in again", "First login after the drop",
              "All logged in after the drop", "Tervan threads before / peak", "Tervan VmRSS before / peak",
              "Then one line each: sent / answered / lost or broken"]
    rows = []
    for storm in results["storm"]:
        entry = storm.get("tervan")
        if failed(entry):
            rows.append([_count(storm["servers"]), "failed: %s" % (entry or {}).get("error", "not run")] + ["-"] * 6)
            continue
        after = entry.get("after")
        rows.append([
            _count(storm["servers"]), _count(entry["dropped"]), _count(entry["logins"]),
            "-" if entry["first_login_seconds"] is None else "%.2f s" % entry["first_login_seconds"],
            "not all" if entry["all_logged_in_seconds"] is None else "%.2f s" % entry["all_logged_in_seconds"],
            "%s / %s" % (_count(entry["threads_before"]), _count(entry["peak_threads"])),
            "%s / %s" % (_kib(entry["rss_kb_before"]), _kib(entry["peak_rss_kb"])),
            "-" if not after else "%s / %s / %s" % (_count(after["sent"]), _count(after["answers"]),
                                                     _count(after["lost"] + after["broken"] + after["unknown"])),
        ])
    return _table(header, rows)


def scale_and_storm_warnings(results):
    notes = []
    for phase in results.get("scale", []):
        for name, entry in phase["targets"].items():
            if failed(entry):
                notes.append("Scale, %s, %s: failed (%s)." % (_many(phase["servers"], "game server"), name,
                                                              (entry or {}).get("error", "not run")))
                continue
            relay = entry.get("relay") or {}
            if relay and relay["latest_send_ms"] > LATE_SEND_MS:
                notes.append("Scale, %s, %s: the game-server process sent up to %.0f ms behind its schedule, so "
                             "it was short of CPU itself and the latency figures of this phase are doubtful."
                             % (_many(phase["servers"], "game server"), name, relay["latest_send_ms"]))
    wait = results["settings"].get("reconnect_seconds", 15)
    for storm in results.get("storm", []):
        entry = storm.get("tervan")
        if failed(entry):
            notes.append("Reconnect storm, %s: failed (%s)." % (_many(storm["servers"], "game server"),
                                                                (entry or {}).get("error", "not run")))
            continue
        if entry.get("broken"):
            notes.append("Reconnect storm, %s: %d broken lines reached the game servers."
                         % (_many(storm["servers"], "game server"), entry["broken"]))
        if entry["first_login_seconds"] is not None and entry["first_login_seconds"] < wait - 0.1:
            notes.append("Reconnect storm, %s: the first link logged in again %.2f s after the drop, sooner than "
                         "the %s s wait." % (_many(storm["servers"], "game server"), entry["first_login_seconds"],
                                             _number(wait)))
        after = entry.get("after")
        if after and (after["lost"] or after["broken"] or after["unknown"]):
            notes.append("Reconnect storm, %s: of the lines sent right after it, %d were lost (no answer within "
                         "%s s), %d broken, %d answered out of turn."
                         % (_many(storm["servers"], "game server"), after["lost"],
                            _number(results["settings"].get("after_storm_stall_seconds", 30)), after["broken"],
                            after["unknown"]))
    return notes


def warnings(results):
    """Data-driven remarks: anything that makes a figure less trustworthy."""
    notes = []
    cpus = results["machine"]["cpus"]
    if results["other_before_ms_per_s"] > BUSY_OTHER_MS:
        notes.append("The machine was busy when the run started (other work took %.0f ms of CPU time per second "
                     "on %d CPUs): it may have competed with the benchmark, which widens p99 figures most."
                     % (results["other_before_ms_per_s"], cpus))
    for phase in results["latency"]:
        for name, entry in phase["targets"].items():
            if not failed(entry) and (entry.get("other_cpu_ms_per_s") or 0) > BUSY_OTHER_MS:
                notes.append("Latency, %s, %s: other work took %.0f ms of CPU time per second meanwhile."
                             % (_many(phase["servers"], "game server"), name, entry["other_cpu_ms_per_s"]))
            if failed(entry):
                notes.append("Latency, %s, %s: failed (%s)." % (_many(phase["servers"], "game server"), name,
                                                                (entry or {}).get("error", "not run")))
                continue
            if entry["latest_send_ms"] > LATE_SEND_MS:
                notes.append("Latency, %s, %s: the game-server process sent up to %.0f ms behind its "
                             "schedule, so it was short of CPU itself and the figures of this row are doubtful."
                             % (_many(phase["servers"], "game server"), name, entry["latest_send_ms"]))
            if entry["lost"] or entry["broken"] or entry["unknown"]:
                notes.append("Latency, %s, %s: %d lines lost, %d broken, %d answered out of turn."
                             % (_many(phase["servers"], "game server"), name, entry["lost"], entry["broken"],
                                entry["unknown"]))
    for phase in results["throughput"]:
        for name, entry in phase["targets"].items():
            if failed(entry):
                notes.append("Throughput, %s, %s: failed (%s)." % (_many(phase["connections"], "connection"), name,
                                                                   (entry or {}).get("error", "not run")))
                continue
            point = best_point(entry)
            if point and (point.get("other_cpu_ms_per_s") or 0) > BUSY_OTHER_MS:
                notes.append("Throughput, %s, %s: other work took %.0f ms of CPU time per second at the best window."
                             % (_many(phase["connections"], "connection"), name, point["other_cpu_ms_per_s"]))
            if entry["lost"] or entry["broken"]:
                notes.append("Throughput, %s, %s: %d lines lost, %d broken."
                             % (_many(phase["connections"], "connection"), name, entry["lost"], entry["broken"]))
    direct_fastest = [phase for phase in results["throughput"]
                      if not failed(phase["targets"].get("direct")) and not failed(phase["targets"].get("socat"))
                      and phase["targets"]["socat"]["lines_per_second"]
                      >= 0.9 * phase["targets"]["direct"]["lines_per_second"]]
    for phase in direct_fastest:
        notes.append("Throughput, %s: socat reached %.0f%% of the direct figure, so the benchmark's own "
                     "game servers and chat server (Python) may be the limit there, not the relay."
                     % (_many(phase["connections"], "connection"), 100.0 * phase["targets"]["socat"]["lines_per_second"]
                        / phase["targets"]["direct"]["lines_per_second"]))
    return (notes + scale_and_storm_warnings(results) + later_phase_warnings(results)
            + rawechoreport.warnings(results))


def later_phase_warnings(results):
    """Failures and doubtful figures of the game-channel, crowd, outage and reload phases."""
    notes = []
    for phase in results.get("channel", []):
        for name, entry in phase["targets"].items():
            if failed(entry):
                notes.append("Game channel, %s: failed (%s)." % (name, (entry or {}).get("error", "not run")))
                continue
            if entry["latest_send_ms"] > LATE_SEND_MS:
                notes.append("Game channel, %s: the game-server process sent up to %.0f ms behind its schedule, so "
                             "it was short of CPU itself and the latency figures of this row are doubtful."
                             % (name, entry["latest_send_ms"]))
            if entry["lost"] or entry["broken"] or entry["unknown"]:
                notes.append("Game channel, %s: %d lines lost, %d broken, %d answered out of turn."
                             % (name, entry["lost"], entry["broken"], entry["unknown"]))
            if name.startswith("tervan") and entry["leaked"]:
                notes.append("Game channel, %s: %d lines that Tervan drops (PRIVMSG, NOTICE) reached the game "
                             "servers." % (name, entry["leaked"]))
    for key, title in (("crowd", "Crowd"), ("outage", "Outage"), ("reload", "Reload")):
        for phase in results.get(key, []):
            entries = phase["targets"].items() if "targets" in phase else [("tervan", phase.get("tervan"))]
            for name, entry in entries:
                if failed(entry):
                    notes.append("%s, %s: failed (%s)." % (title, name, (entry or {}).get("error", "not run")))
    for outage in results.get("outage", []):
        entry = outage.get("tervan")
        if not failed(entry) and entry["linked_seconds"] is None:
            notes.append("Outage, %s: only %s were linked through the backup within %s s."
                         % (_many(outage["servers"], "game server"), _count(entry["linked"]),
                            _number(entry["wait_limit_seconds"])))
    return notes


def tables(results):
    """The tables of the phases that ran."""
    parts = []
    if results["latency"] or results["throughput"] or results.get("channel") or results.get("crowd") \
            or results.get("reload"):
        parts.append("Targets: Tervan beside HAProxy in the same run, and its own bounds\n\n" + targets_table(results))
    if results["latency"]:
        parts += [
            "Added latency per relayed line, ms (round trip through the relay minus the same round trip direct)\n\n"
            + latency_table(results),
            "Added latency through Tervan with its status page on and a client reading /metrics every 100 ms, ms\n\n"
            + polled_latency_table(results),
            "Round trips, ms, and relay CPU time per second of wall time under that load\n\n"
            + round_trip_table(results)]
    if results["throughput"]:
        parts += [
            "Maximum sustained throughput, lines per second each way (the best window of the sweep below)\n\n"
            + throughput_table(results),
            "Throughput by window (lines in flight per connection), lines per second each way\n\n"
            + sweep_table(results),
            "Round trip of one batch sent in one piece, one connection, one batch in flight, ms\n\n"
            + batch_table(results)]
    if results["idle"]:
        parts.append("Idle cost (connected, logged in, silent) and memory\n\n" + idle_table(results))
    for phase in results.get("scale", []):
        parts.append("Scale: %s game servers through Tervan at once (socat left out at this size: it forks one "
                     "process per connection)\n\n" % _count(phase["servers"]) + scale_table(phase, results["settings"]))
    if results.get("storm"):
        parts.append("Reconnect storm: the chat server drops every link at once; Tervan links each again %s s later"
                     "\n\n" % _number(results["settings"].get("reconnect_seconds", 15)) + storm_table(results))
    if results.get("channel"):
        parts.append("Game channel: the chat server's ordinary traffic, which Tervan's filter looks at, beside the "
                     "load lines alone\n\n" + channel_table(results))
    if results.get("crowd"):
        parts.append("Crowds: game servers arriving at once, then leaving at once, while a bystander game server "
                     "times its round trip\n\n" + crowd_table(results))
    if results.get("outage"):
        parts.append("Outage: the chat server drops every connect; a backup chat server is live\n\n"
                     + outage_table(results))
    if results.get("reload"):
        parts.append("Reload of a Tervan.cfg near the size limit, and of a small one after it\n\n"
                     + reload_table(results))
    if results.get("echo_scale"):
        parts.append("Raw echo at scale: round trips, ms, of game servers sending 10 lines/s each to a chat server "
                     "that writes back every byte, through HAProxy and Tervan\n\n"
                     + rawechoreport.echo_scale_table(results))
    if results.get("lockstep"):
        parts.append("One line at a time: one game server sends the next line when the echo of the last one came; "
                     "round trips, ms\n\n" + rawechoreport.lockstep_table(results))
    longest = passreport.longest_pass_table(results)
    if longest:
        parts.append("Longest relay pass of each Tervan measurement (from its status server)\n\n" + longest)
    return "\n\n".join(parts)


def scale_and_storm_method(results):
    """How the scale phase and the reconnect storm are measured, for the page."""
    settings = results["settings"]
    lines = [
        "- Scale: %s game servers log in through Tervan (and, for the reference round trip, straight to the"
        % _count(settings["scale_servers"]),
        "  chat server), at most %s at a time (connecting or waiting for the welcome); the time until the"
        % _count(settings.get("connects_at_once", 0)),
        "  last welcome is the login time. After the connect",
        "  threads have ended, idle CPU, frame passes and memory are read as above with all of them silent;",
        "  then each sends %s"
        % _number(settings["scale_rate_per_server"]),
        "  line per second for %s s after %s s of warm-up. Every answer must be the whole line that this game"
        % (_number(settings["scale_seconds"]), _number(settings["scale_warmup_seconds"])),
        "  server sent (its number, its sequence number and the padding); anything else counts as broken, and",
        "  a line without an answer %s s after the window as lost. socat is left out at this size (it forks"
        % _number(settings.get("scale_stall_seconds", 2)),
        "  one process per connection).",
        "- Reconnect storm (%s game servers): the chat server closes every chat link at once and keeps"
        % " and ".join(_count(size) for size in settings["storm_sizes"]),
        "  listening; it counts the links that send a NICK line again (Tervan's login block), and the times",
        "  of the first and the last such login after the drop. Tervan's threads and VmRSS are read every",
        "  100 ms meanwhile (peaks in the table); the game servers keep reading and must stay connected.",
        "  Then every game server sends one line, which must come back whole within %s s."
        % _number(settings.get("after_storm_stall_seconds", 30)),
    ]
    if settings.get("storm_silence_seconds"):
        lines.append("  Before each drop the logged-in game servers stay silent for %s s."
                     % _number(settings["storm_silence_seconds"]))
    limit = settings.get("fleet_limit")
    if limit:
        lines += [
            "- This machine's open-file limit (%s, a hard limit this run could not raise) allows %s game servers"
            % (_count(limit["open_files"]), _count(limit["fleet"])),
            "  at most (Tervan holds two sockets per game server), so the scale and storm phases used %s instead"
            % _count(limit["fleet"]),
            "  of %s." % _count(limit["wanted"]),
        ]
    return lines


def later_phases_method(results):
    """How the game-channel, crowd, outage and reload phases are measured, for the page."""
    settings = results["settings"]
    lines = []
    if results.get("channel"):
        lines += [
            "- Game channel (%s game servers, through Tervan and direct): each game server joins a game channel"
            % _count(settings["channel_servers"]),
            "  of its own (JOINGAME) and sends its load lines as in the latency phase (%s a second). First with"
            % _number(settings["rate_per_server"]),
            "  that load alone and no IgnoreUsers (the unfiltered path); then a fresh Tervan with 50 made-up names",
            "  on IgnoreUsers, while the chat server also sends every game server %s round%s a second of a game"
            % (_number(settings["channel_mix_per_second"]), "" if settings["channel_mix_per_second"] == 1 else "s"),
            "  channel's traffic (`mix` in echowol.py), spread evenly over the second: another user's JOIN,",
            "  GAMEOPT and PART in the channel, a PRIVMSG to the channel and a NOTICE to the game server (both",
            "  dropped by Tervan), a TOPIC, a 372 line and, in one round in ten, a 379 line (which Tervan logs).",
            "  None of the senders is on IgnoreUsers, so every line is checked against all 50 names. Relayed lines",
            "  are the load lines (twice: there and back) and the mix lines that reached the game servers; CPU",
            "  per relayed line is Tervan's CPU time over them; per line handled also counts the dropped ones.",
            "  A PRIVMSG or NOTICE that reaches a game server through Tervan is reported. The direct runs (the",
            "  same traffic, without a relay) give the round trip that the added latency is taken from.",
        ]
    if results.get("crowd"):
        lines += [
            "- Crowds (%s game servers, through Tervan, and direct for reference): a bystander game server in a"
            % _count(settings["crowd_servers"]),
            "  process of its own (`tools/bench/bystander.py`) logs in first and keeps one load line in flight,",
            "  the next sent %s ms after the last one or when its answer came, whichever is later; its worst round"
            % _number(1000 * settings["bystander_interval_seconds"]),
            "  trip is how long the relay left it waiting. Then every game server of the crowd connects at once",
            "  (no limit on connects in flight: the listen queue's overflow is part of the figure) and logs in;",
            "  the time until the last welcome is the login time. After a second, every game server closes its",
            "  connection at once; the time until the relay holds no more descriptors than before the crowd came",
            "  (read in /proc/<pid>/fd) is the time until the last one is let go of. Threads and VmRSS are read",
            "  every 100 ms while the crowd arrives.",
        ]
    if results.get("outage"):
        lines += [
            "- Outage (%s game servers): Tervan's ServerIP is %s, where a listening socket with the shortest queue"
            % (_count(settings["outage_servers"]), settings["dropping_host"]),
            "  is filled by connects that are never accepted, so Linux drops every further SYN (the chat server",
            "  that drops connects); BackupServers lists the live echo chat server. All game servers connect at",
            "  once; the time until the last one has its welcome (its link made through the backup) is reported,",
            "  with Tervan's threads and VmRSS read every 100 ms (/proc/<pid>/status) meanwhile; the run waits at",
            "  most %s s." % _number(settings["outage_wait_seconds"]),
        ]
    if results.get("reload"):
        lines += [
            "- Reload: Tervan looks at Tervan.cfg once a minute (the first time at start). Right after the start",
            "  the file is replaced by one of about %s bytes (a long AllowFdsIP list; the limit is 1 MiB); a"
            % _count(settings["reload_bytes"]),
            "  bystander game server (as in the crowd phase) times its round trip every %s ms until a second after"
            % _number(1000 * settings["bystander_interval_seconds"]),
            "  the reload's summary is logged: its worst round trip is the stall of the relay's pass."
            + (" Then the" if settings.get("reload_small_after") else ""),
        ]
        if settings.get("reload_small_after"):
            lines += ["  small file comes back and, after the next reload, Tervan's VmRSS is read again."]
    return lines


def document(results, figure_name=None):
    machine = results["machine"]
    settings = results["settings"]
    base = results.get("tervan_base") or {}
    parts = [
        "# Benchmarks",
        "",
        "Produced by `%s` on %s. The script writes this page; run it again instead of editing the figures."
        % (results["command"], results["date"]),
        "",
        "## Machine",
        "",
        "- CPU: %s; %d CPUs (nproc); %.1f GiB memory; %s; Python %s."
        % (machine["cpu"], machine["cpus"], machine["memory_gib"], machine["kernel"], machine["python"]),
        "- Load average (1, 5, 15 minutes): %.2f %.2f %.2f before the run, %.2f %.2f %.2f after it."
        % (tuple(results["load_before"]) + tuple(results["load_after"])),
        "- Other work on the CPUs in the %.0f s before the run: %.0f ms of CPU time per second."
        % (results["settings"]["quiet_check_seconds"], results["other_before_ms_per_s"]),
        "- Tervan: %s, built by the script as Release." % results["source"],
        "- Total run time: %.0f s." % results["elapsed_seconds"],
        "",
        "## How it is measured",
        "",
        "Everything runs on loopback. One Python process plays every game server (selectors, one socket each);",
        "another is a chat server that answers each line at once (`tools/bench/echowol.py`): a load line",
        "`GETINFO <server> <sequence> x...` (%d bytes with its line feed) comes back as `:s 999 u :<line>`, which"
        % settings["line_bytes"],
        "Tervan relays unchanged in both directions. Each game server logs in (NICK, apgar, SERIAL, ...) and",
        "waits for the 379 welcome before anything is measured. The same game servers and chat server are",
        "measured four ways, one right after the other for each size: connected to the chat server directly,",
        "through HAProxy (Debian's `haproxy`, TCP mode, its default threads: one per CPU; one frontend on a",
        "loopback port and the chat server as its one backend, time-outs of an hour, `maxconn` from the",
        "open-file limit; the configuration is written to a scratch directory), through `socat` (a plain TCP",
        "relay, one forked process per connection) and through Tervan (a fresh process for each size).",
        "HAProxy and socat each run once for the whole benchmark.",
        "",
        "- Latency: each game server sends one line every %.0f ms in its own send, spread evenly over the fleet;"
        % (1000.0 / settings["rate_per_server"]),
        "  after %s s of warm-up the lines of the next %s s are timed to their answer (%s s for one game server)."
        % (_number(settings["warmup_seconds"]), _number(settings["paced_seconds"]),
           _number(settings["paced_seconds_single"])),
        "  Added latency is the relay's median (or p99) round trip minus the direct one; the ratios divide",
        "  Tervan's added latency by HAProxy's and by socat's. CPU is the relay's user and system time (all its",
        "  threads or processes) over the timed window.",
        "  The same step runs once more through a fresh Tervan while a client reads its /metrics every",
        "  100 ms (a new connection each time) for the whole timed window.",
        "- Throughput: each connection keeps up to a window of lines unanswered, sending a tenth of the window",
        "  (at least one line) per send as answers free room; the intact answers in %s s after %s s of warm-up"
        % (_number(settings["sweep_seconds"]), _number(settings["sweep_warmup_seconds"])),
        "  are counted. Windows of %s lines are tried for one connection,"
        % ", ".join(str(w) for w in settings["windows_single"]),
        "  %s for each of many connections; the best is each relay's throughput."
        % ", ".join(str(w) for w in settings["windows_many"]),
        "  A line not answered within 2 s counts as lost; an answer of the wrong length as broken.",
        "- Batches: one connection sends %s lines in one send and waits for all their answers before the next"
        % " or ".join(str(lines) for lines in settings["batch_lines"]),
        "  batch; the time per batch is the measured window over the batches answered in it.",
        "- Idle cost: CPU time per second of wall time over %s s while the game servers are connected and silent"
        % _number(settings["idle_seconds"]),
        "  (frame passes: voluntary context switches of Tervan's main thread per second, one per pass that waits);",
        "  memory is Tervan's VmRSS (/proc/<pid>/status) after the logins minus its VmRSS before the first",
        "  connection (%s KiB), per connection (HAProxy's the same way, from its VmRSS before the fleet came);"
        % _count(base.get("rss_kb")),
        "  for socat (many processes) the proportional set size (PSS) of all",
        "  its processes is used, since their shared pages would be counted once per process in VmRSS (with",
        "  one connection, the relay process still carries half of the library pages that it shares with the",
        "  listening one).",
        "- Other work on the CPUs: the CPU time of all processes on the machine (/proc/stat, user and system,",
        "  hypervisor steal included, interrupt time left out) minus that of the benchmark's own processes,",
        "  during each measurement; it shows which figures other work may have disturbed (the kernel's own",
        "  threads count here too, and with socat's thousand processes they carry part of the relaying).",
        "  The load averages above are read before and after the whole run; both lag by minutes, and the one",
        "  after also counts the benchmark's own processes (socat's thousand relay processes among them).",
        "",
    ]
    if results.get("scale") or results.get("storm"):
        parts[-1:-1] = scale_and_storm_method(results)
    parts[-1:-1] = later_phases_method(results) + rawechoreport.method(results) + passreport.method()
    parts += ["## Results", ""]
    if figure_name:
        parts += ["![Added latency against the number of game servers, and throughput, for Tervan, HAProxy, "
                  "socat and direct](%s)" % figure_name, "",
                  "Left and middle: what each relay (HAProxy, socat, Tervan) adds to the direct round trip (0 is "
                  "the direct line), by fleet size. Right: the best sustained throughput (log scale). The tables "
                  "below hold the same figures and more.", ""]
    parts += [tables(results), ""]
    notes = warnings(results)
    if notes:
        parts += ["## Remarks from this run", ""] + ["- " + note for note in notes] + [""]
    return "\n".join(parts)
