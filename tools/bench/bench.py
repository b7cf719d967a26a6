#!/usr/bin/env python3
"""Benchmark of Tervan beside plain TCP relays (HAProxy, socat): added latency, throughput, idle cost and memory.

    python3 tools/bench/bench.py --binary build-bench/tervan --doc docs/benchmarks.md

Starts an answer-at-once chat server (echowol.py), HAProxy, socat, and Tervan against that chat server,
drives N game servers from this process (gameservers.py), prints the tables and writes the page and its
picture (figure.py). Each phase is a module of phases/ (see phases/__init__.py for the list and what each
measures); rig.py holds what they share. Loopback only; the whole run is bounded by --time-limit.
"""

import argparse
import datetime
import json
import os
import shlex
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import figure  # noqa: E402  (tools/bench and tests/e2e are added to the path above)
import procstats  # noqa: E402
import report  # noqa: E402
from benchlog import log  # noqa: E402
from benchsettings import (AFTER_STORM_STALL_SECONDS, BYSTANDER_INTERVAL, CONNECTS_AT_ONCE,  # noqa: E402
                           CROWD_GONE_SECONDS, DROPPING_HOST, FULL, IDLE_SIZES, LATENCY_SIZES, QUICK,
                           QUIET_CHECK_SECONDS, RATE_PER_SERVER, RECONNECT_SECONDS, RELAYS, SCALE_STALL_SECONDS,
                           THROUGHPUT_SIZES)
from gameservers import LINE_BYTES  # noqa: E402
from openfiles import fit_fleets_to_open_files  # noqa: E402
from phases import PHASES, run_phases  # noqa: E402
from relays import relay_program  # noqa: E402
from rig import Rig  # noqa: E402
from watchers import CpuWindow  # noqa: E402


class TimeLimit(Exception):
    pass


def source_description():
    def git(*args):
        try:
            return subprocess.run(["git", "-C", REPO] + list(args), capture_output=True, text=True,
                                  timeout=10).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            return ""
    commit = git("rev-parse", "--short", "HEAD")
    if not commit:
        return "source tree outside version control"
    changed = git("status", "--porcelain", "--untracked-files=no")
    return "commit %s%s" % (commit, " with local changes" if changed else "")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Benchmark Tervan beside HAProxy and socat on loopback.")
    parser.add_argument("--binary", default=os.path.join(REPO, "build-bench", "tervan"), help="the tervan program")
    parser.add_argument("--doc", default=None, help="write the Markdown page here")
    parser.add_argument("--json", default=None, help="write the raw results here")
    parser.add_argument("--command", default=None, help="the command to name in the page")
    parser.add_argument("--quick", action="store_true",
                        help="short windows, at most 100 game servers in the latency phases, 1,000 in the scale "
                             "and crowd phases, a storm of 100, 300 in the outage phase (at most 60 s), one reload, "
                             "100 and 300 in the raw echo phase")
    parser.add_argument("--time-limit", type=float, default=1800.0, help="seconds before the run gives up")
    parser.add_argument("--only", default=",".join(PHASES),
                        help="comma-separated phases to run, of: %s (default: all)" % ", ".join(PHASES))
    parser.add_argument("--scale-servers", type=int, default=None, help="game servers in the scale phase")
    parser.add_argument("--storm-sizes", default=None,
                        help="comma-separated fleet sizes for the reconnect storm (for example 1000,10000)")
    parser.add_argument("--outage-wait", type=float, default=None,
                        help="seconds that the outage phase waits for every game server to be linked")
    parser.add_argument("--storm-silence", type=float, default=0.0,
                        help="seconds that the game servers stay silent after their logins before a storm")
    options = parser.parse_args(argv)
    options.only = tuple(phase.strip() for phase in options.only.split(",") if phase.strip())
    unknown = [phase for phase in options.only if phase not in PHASES]
    if unknown:
        parser.error("unknown phase %s" % ", ".join(unknown))
    return options


def chosen_settings(options):
    settings = dict(QUICK if options.quick else FULL, rate_per_server=RATE_PER_SERVER, line_bytes=LINE_BYTES,
                    quiet_check_seconds=QUIET_CHECK_SECONDS, reconnect_seconds=RECONNECT_SECONDS,
                    connects_at_once=CONNECTS_AT_ONCE, scale_stall_seconds=SCALE_STALL_SECONDS,
                    after_storm_stall_seconds=AFTER_STORM_STALL_SECONDS,
                    bystander_interval_seconds=BYSTANDER_INTERVAL, dropping_host=DROPPING_HOST,
                    crowd_gone_seconds=CROWD_GONE_SECONDS)
    if options.scale_servers is not None:
        settings["scale_servers"] = options.scale_servers
    if options.storm_sizes is not None:
        settings["storm_sizes"] = [int(size) for size in options.storm_sizes.split(",") if size.strip()]
    if options.outage_wait is not None:
        settings["outage_wait_seconds"] = options.outage_wait
    settings["phases"] = list(options.only)
    settings["storm_silence_seconds"] = options.storm_silence
    return settings


def write_page(results, doc):
    """The Markdown page and, beside it under the same name, its picture (PNG)."""
    picture = os.path.splitext(doc)[0] + ".png"
    drawn = figure.draw(results, picture)
    if drawn:
        log("wrote %s" % picture)
    else:
        log("matplotlib is missing (Debian package python3-matplotlib): no picture")
    with open(doc, "w") as handle:
        handle.write(report.document(results, os.path.basename(picture) if drawn else None))
    log("wrote %s" % doc)


def main(argv=None):
    options = parse_arguments(argv)
    if not os.access(options.binary, os.X_OK):
        log("no tervan program at %s" % options.binary)
        return 2
    for tool in RELAYS:
        if relay_program(tool) is None:
            log("%s is not installed (Debian package %s)" % (tool, tool))
            return 2
    os.environ["TERVAN_BINARY"] = os.path.abspath(options.binary)
    settings = chosen_settings(options)
    sizes = ((1, 10, 100), (1, 100), THROUGHPUT_SIZES) if options.quick else (LATENCY_SIZES, IDLE_SIZES,
                                                                               THROUGHPUT_SIZES)
    try:
        fit_fleets_to_open_files(settings, sizes[0])
    except RuntimeError as error:
        log(str(error))
        return 2

    def out_of_time(*_):
        raise TimeLimit("the benchmark took longer than %.0f s" % options.time_limit)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, out_of_time)
    signal.alarm(int(options.time_limit))

    started = time.monotonic()
    load_before = procstats.load_average()
    quiet_check = CpuWindow(lambda: [])
    quiet_check.mark("start")
    time.sleep(QUIET_CHECK_SECONDS)
    quiet_check.mark("end")
    try:
        with Rig(settings, sizes, options.only) as rig:
            results = run_phases(rig)
    except TimeLimit as error:
        log(str(error))
        return 1
    finally:
        signal.alarm(0)
    results.update({
        "settings": settings,
        "machine": procstats.machine(),
        "load_before": load_before,
        "other_before_ms_per_s": quiet_check.other_ms_per_second(),
        "load_after": procstats.load_average(),
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "command": options.command or " ".join(shlex.quote(arg) for arg in [sys.argv[0]] + list(argv or sys.argv[1:])),
        "source": source_description(),
        "elapsed_seconds": time.monotonic() - started,
    })
    print(report.tables(results))
    notes = report.warnings(results)
    if notes:
        print("\n" + "\n".join("- " + note for note in notes))
    if options.json:
        with open(options.json, "w") as handle:
            json.dump(results, handle, indent=1)
    if options.doc:
        write_page(results, options.doc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
