"""Latency: each game server sends one line every 100 ms; the round trips through each relay beside the
direct ones, with the idle readings of the same fleets and Tervan once more while /metrics is read."""

import contextlib

from benchsettings import POLLED_TARGET, RATE_PER_SERVER, RELAYS, TARGETS
from pacedfigures import paced_entry
from watchers import CpuWindow, MetricsPoller


def run(rig):
    for servers in rig.latency_sizes:
        phase = {"servers": servers, "rate_per_server": RATE_PER_SERVER, "targets": {}}
        idle = {"servers": servers} if servers in rig.idle_sizes else None
        for target in TARGETS + (POLLED_TARGET,):
            phase["targets"][target] = rig.guarded(target, "latency, %d game servers" % servers,
                                                   latency_phase, rig, target, servers, idle)
        rig.results["latency"].append(phase)
        if idle is not None:
            rig.results["idle"].append(idle)


def latency_phase(rig, target, servers, idle):
    fleet, base = rig.connected_fleet(target, servers)
    try:
        if idle is not None and target in RELAYS + ("tervan",):
            idle[target] = rig.idle_readings(target, servers, base)
        window = CpuWindow(lambda: rig.relay_pids(target), rig.own_pids)
        seconds = rig.settings["paced_seconds_single" if servers == 1 else "paced_seconds"]
        poller = MetricsPoller(rig.tervan.status_port) if target == POLLED_TARGET else None
        with poller or contextlib.nullcontext():
            outcome = fleet.run_paced(RATE_PER_SERVER, rig.settings["warmup_seconds"], seconds, window.mark)
    finally:
        fleet.close()
    entry = paced_entry(target, outcome, window)
    if poller:
        entry.update({"scrapes": poller.scrapes, "scrape_errors": poller.errors})
    return entry
