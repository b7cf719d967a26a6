"""Crowds: thousands of game servers arrive at once, then leave at once, beside a bystander game server."""

import time

import procstats
from benchlog import log
from benchsettings import BYSTANDER_INTERVAL, CROWD_GONE_SECONDS, SETTLE_SECONDS
from companions import BystanderProcess
from gameservers import Fleet
from watchers import ProcessSampler, open_descriptors


def run(rig):
    servers = rig.settings["crowd_servers"]
    phase = {"servers": servers, "targets": {}}
    for target in ("direct", "tervan"):
        phase["targets"][target] = rig.guarded(target, "crowd, %d game servers" % servers,
                                               crowd_step, rig, target, servers)
    rig.results["crowd"].append(phase)


def crowd_step(rig, target, servers):
    base = rig.start_tervan() if target == "tervan" else {}
    pid = rig.tervan.pid if target == "tervan" else rig.chat.process.pid
    bystander = BystanderProcess(*rig.address(target), interval=BYSTANDER_INTERVAL).start()
    fleet = None
    try:
        time.sleep(0.5)
        entry = {"base_fds": open_descriptors(pid)}
        with ProcessSampler(pid) as sampler:
            bystander.restart_window()
            fleet = Fleet(*rig.address(target))
            entry["login_seconds"] = fleet.connect(servers, timeout=60 + servers * 0.01)
            entry["arrive"] = bystander.report()
            entry["arrive"]["peak_threads"], entry["arrive"]["peak_rss_kb"] = (sampler.peak_threads,
                                                                             sampler.peak_rss_kb)
        log("  %d game servers logged in at once through %s in %.1f s; the bystander waited %.1f ms at worst"
            % (servers, target, entry["login_seconds"], entry["arrive"]["worst_ms"]))
        if target == "tervan":
            rig.wait_for_threads(base["threads"])
        time.sleep(SETTLE_SECONDS)
        entry["rss_kb_connected"] = procstats.rss_kb(pid)
        bystander.restart_window()
        left_at = time.monotonic()
        fleet.close()  # every game server leaves at once
        fleet = None
        deadline = left_at + CROWD_GONE_SECONDS
        while open_descriptors(pid) > entry["base_fds"] and time.monotonic() < deadline:
            time.sleep(0.05)
        gone = open_descriptors(pid) <= entry["base_fds"]
        entry["all_gone_seconds"] = time.monotonic() - left_at if gone else None
        time.sleep(SETTLE_SECONDS)
        entry["leave"] = bystander.report()
        entry["rss_kb_after"] = procstats.rss_kb(pid)
        log("  they left at once: %s; the bystander waited %.1f ms at worst"
            % ("all let go of after %.2f s" % entry["all_gone_seconds"] if gone else "not all let go of",
               entry["leave"]["worst_ms"]))
        return entry
    finally:
        if fleet is not None:
            fleet.close()
        bystander.stop()
