"""Turns the benchmark's results into Markdown tables and the docs/benchmarks.md page."""

# Below this, a reference's added latency is within timer noise and a ratio to it means nothing.
SMALLEST_REFERENCE_MS = 0.005
# A load generator this far behind its own schedule was itself short of CPU.
LATE_SEND_MS = 20.0
# Other work above this (a quarter of one CPU) during a measurement is named in the remarks.
BUSY_OTHER_MS = 250.0
# Targets printed beside the scale phase's figures.
TARGET_KIB_PER_CONNECTION = 32.0
TARGET_IDLE_CPU_MS = 5.0
TARGET_IDLE_PASSES = 20.0


def _ms(value):
    return "-" if value is None else "%.3f" % value


def _ratio(value, reference, smallest=0.0):
    if value is None or reference is None:
        return "-"
    if reference <= smallest:
        return "n/a"
    return "%.1fx" % (value / reference)


def _number(value):
    return "%g" % value


def _many(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "s")


def _other(entries):
    """The CPU time that work outside the benchmark took during each measurement, ms per second."""
    return "/".join("-" if failed(entry) or entry.get("other_cpu_ms_per_s") is None
                    else "%.0f" % entry["other_cpu_ms_per_s"] for entry in entries) + " ms/s"


def _count(value):
    return "-" if value is None else "{:,}".format(int(round(value)))


def failed(entry):
    """True for a measurement that did not run or ended in an error."""
    return entry is None or "error" in entry


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines.extend("| " + " | ".join(row) + " |" for row in rows)
    return "\n".join(lines)


def added(entry, reference, key):
    """The relay's round trip minus the direct round trip for one statistic (median or p99)."""
    if failed(entry) or failed(reference):
        return None
    return entry[key] - reference[key]


def latency_table(results):
    header = ["Game servers", "Lines/s offered", "socat added median", "Tervan added median", "Tervan / socat",
              "socat added p99", "Tervan added p99", "Tervan / socat", "Timed lines (direct/socat/Tervan)"]
    rows = []
    for phase in results["latency"]:
        direct, socat, tervan = (phase["targets"].get(name) for name in ("direct", "socat", "tervan"))
        socat_median, tervan_median = added(socat, direct, "median_ms"), added(tervan, direct, "median_ms")
        socat_p99, tervan_p99 = added(socat, direct, "p99_ms"), added(tervan, direct, "p99_ms")
        timed = "/".join(_count(None if failed(entry) else entry["samples"]) for entry in (direct, socat, tervan))
        rows.append([_count(phase["servers"]), _count(phase["servers"] * phase["rate_per_server"]),
                     _ms(socat_median), _ms(tervan_median), _ratio(tervan_median, socat_median, SMALLEST_REFERENCE_MS),
                     _ms(socat_p99), _ms(tervan_p99), _ratio(tervan_p99, socat_p99, SMALLEST_REFERENCE_MS), timed])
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
        cpu = "/".join("-" if failed(entry) or entry.get("cpu_ms_per_s") is None else "%.0f ms/s" % entry["cpu_ms_per_s"]
                       for entry in (tervan, polled))
        scrapes = "-" if failed(polled) else "%s (%s)" % (_count(polled["scrapes"]), _count(polled["scrape_errors"]))
        rows.append([_count(phase["servers"]), _ms(added(tervan, direct, "median_ms")),
                     _ms(added(polled, direct, "median_ms")), _ms(added(tervan, direct, "p99_ms")),
                     _ms(added(polled, direct, "p99_ms")), scrapes, cpu])
    return _table(header, rows)


def round_trip_table(results):
    header = ["Game servers", "Direct median / p99", "socat median / p99", "Tervan median / p99",
              "socat CPU under load", "Tervan CPU under load", "Tervan / socat CPU",
              "Other work on the CPUs (direct/socat/Tervan)"]
    rows = []
    for phase in results["latency"]:
        cells = [_count(phase["servers"])]
        for name in ("direct", "socat", "tervan"):
            entry = phase["targets"].get(name)
            cells.append("failed" if failed(entry) else "%s / %s" % (_ms(entry["median_ms"]), _ms(entry["p99_ms"])))
        socat, tervan = phase["targets"].get("socat"), phase["targets"].get("tervan")
        socat_cpu = None if failed(socat) else socat.get("cpu_ms_per_s")
        tervan_cpu = None if failed(tervan) else tervan.get("cpu_ms_per_s")
        cells.append("-" if socat_cpu is None else "%.0f ms/s" % socat_cpu)
        cells.append("-" if tervan_cpu is None else "%.0f ms/s" % tervan_cpu)
        cells.append(_ratio(tervan_cpu, socat_cpu, 0.5))
        cells.append(_other(phase["targets"].get(name) for name in ("direct", "socat", "tervan")))
        rows.append(cells)
    return _table(header, rows)


def throughput_table(results):
    header = ["Connections", "Direct", "socat", "Tervan", "Tervan / socat", "Tervan CPU at its best",
              "Best window (direct/socat/Tervan)", "Lost or broken (socat/Tervan)",
              "Other work on the CPUs at the best window"]
    rows = []
    for phase in results["throughput"]:
        entries = [phase["targets"].get(name) for name in ("direct", "socat", "tervan")]
        rates = [None if failed(entry) else entry["lines_per_second"] for entry in entries]
        socat, tervan = entries[1], entries[2]
        damage = "/".join("-" if failed(entry) else _count(entry["lost"] + entry["broken"])
                          for entry in (socat, tervan))
        windows = "/".join("-" if failed(entry) else _count(entry["window"]) for entry in entries)
        tervan_cpu = None if failed(tervan) else tervan.get("cpu_ms_per_s")
        rows.append([_count(phase["connections"])] + [_count(rate) if rate is not None else "failed" for rate in rates]
                    + [_ratio(rates[2], rates[1]), "-" if tervan_cpu is None else "%.0f ms/s" % tervan_cpu,
                       windows, damage, _other(best_point(entry) for entry in entries)])
    return _table(header, rows)


def best_point(entry):
    """The sweep point that gave a throughput entry its figure."""
    if failed(entry):
        return None
    return next((point for point in entry["sweep"] if point["window"] == entry["window"]), None)


def sweep_table(results):
    """Lines per second at every window: where each relay peaks and what more lines in flight cost."""
    header = ["Connections", "Window per connection", "Direct", "socat", "Tervan", "Tervan / socat", "Tervan CPU"]
    rows = []
    for phase in results["throughput"]:
        sweeps = {}
        for name in ("direct", "socat", "tervan"):
            entry = phase["targets"].get(name)
            sweeps[name] = {} if failed(entry) else {point["window"]: point for point in entry["sweep"]}
        windows = sorted(set().union(*(set(points) for points in sweeps.values())))
        for window in windows:
            points = [sweeps[name].get(window) for name in ("direct", "socat", "tervan")]
            rates = [None if point is None else point["lines_per_second"] for point in points]
            tervan_cpu = None if points[2] is None else points[2]["cpu_ms_per_s"]
            rows.append([_count(phase["connections"]), _count(window)]
                        + ["-" if rate is None else _count(rate) for rate in rates]
                        + [_ratio(rates[2], rates[1]), "-" if tervan_cpu is None else "%.0f ms/s" % tervan_cpu])
    return _table(header, rows)


def batch_table(results):
    """One connection with one batch in flight: how the time for a batch grows with its size."""
    header = ["Lines per batch", "Direct", "socat", "Tervan", "Tervan / socat", "Tervan per line"]
    rows = []
    for phase in results["throughput"]:
        batches = {}
        for name in ("direct", "socat", "tervan"):
            entry = phase["targets"].get(name)
            batches[name] = {} if failed(entry) else {point["window"]: point for point in entry.get("batches", [])}
        for lines in sorted(set().union(*(set(points) for points in batches.values()))):
            times = [batches[name].get(lines, {}).get("batch_ms") for name in ("direct", "socat", "tervan")]
            rows.append([_count(lines)] + [_ms(value) for value in times]
                        + [_ratio(times[2], times[1]),
                           "-" if times[2] is None else "%.1f us" % (1000.0 * times[2] / lines)])
    return _table(header, rows)


def idle_table(results):
    header = ["Game servers (silent)", "Tervan CPU", "socat CPU", "Tervan / socat", "Tervan frame passes",
              "Tervan VmRSS", "Tervan VmRSS per connection", "socat PSS per connection", "Tervan threads",
              "Other work on the CPUs (socat/Tervan)"]
    rows = []
    for phase in results["idle"]:
        tervan, socat = phase.get("tervan"), phase.get("socat")
        if failed(tervan):
            rows.append([_count(phase["servers"]), "failed"] + ["-"] * 8)
            continue
        socat_cpu = None if failed(socat) else socat["cpu_ms_per_s"]
        per_connection = tervan.get("rss_kb_per_connection")
        socat_per_connection = None if failed(socat) else socat.get("pss_kb_per_connection")
        rows.append([
            _count(phase["servers"]),
            "%.1f ms/s" % tervan["cpu_ms_per_s"],
            "-" if socat_cpu is None else "%.1f ms/s" % socat_cpu,
            _ratio(tervan["cpu_ms_per_s"], socat_cpu, 0.5),
            "%s/s" % _count(tervan["passes_per_second"]),
            "%s KiB" % _count(tervan["rss_kb"]),
            "-" if per_connection is None else "%.1f KiB" % per_connection,
            "-" if socat_per_connection is None else "%.1f KiB" % socat_per_connection,
            _count(tervan["threads"]),
            _other([socat, tervan]),
        ])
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
    return notes + scale_and_storm_warnings(results)


def tables(results):
    """The tables of the phases that ran."""
    parts = []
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
        "measured three ways, one right after the other for each size: connected to the chat server directly,",
        "through `socat` (a plain TCP relay, one forked process per connection) and through Tervan (a fresh",
        "process for each size).",
        "",
        "- Latency: each game server sends one line every %.0f ms in its own send, spread evenly over the fleet;"
        % (1000.0 / settings["rate_per_server"]),
        "  after %s s of warm-up the lines of the next %s s are timed to their answer (%s s for one game server)."
        % (_number(settings["warmup_seconds"]), _number(settings["paced_seconds"]),
           _number(settings["paced_seconds_single"])),
        "  Added latency is the relay's median (or p99) round trip minus the direct one; the ratio divides",
        "  Tervan's added latency by socat's. CPU is the relay's user and system time over the timed window.",
        "  The same step runs once more through a fresh Tervan whose status page is on, while a client reads",
        "  its /metrics every 100 ms (a new connection each time) for the whole timed window.",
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
        "  connection (%s KiB), per connection; for socat (many processes) the proportional set size (PSS) of all"
        % _count(base.get("rss_kb")),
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
    parts += ["## Results", ""]
    if figure_name:
        parts += ["![Added latency against the number of game servers, and throughput, for Tervan, socat and "
                  "direct](%s)" % figure_name, "",
                  "Left and middle: what each relay adds to the direct round trip (0 is the direct line), by fleet "
                  "size. Right: the best sustained throughput (log scale). The tables below hold the same figures "
                  "and more.", ""]
    parts += [tables(results), ""]
    notes = warnings(results)
    if notes:
        parts += ["## Remarks from this run", ""] + ["- " + note for note in notes] + [""]
    return "\n".join(parts)
