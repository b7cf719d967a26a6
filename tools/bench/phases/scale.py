"""Scale: one large fleet logged in through Tervan, relaying slowly, then silent."""

from benchsettings import CONNECTS_AT_ONCE, SCALE_STALL_SECONDS
from pacedfigures import log_paced, paced_entry
from phases import storm
from watchers import CpuWindow


def run(rig):
    servers = rig.settings["scale_servers"]
    phase = {"servers": servers, "rate_per_server": rig.settings["scale_rate_per_server"], "targets": {}}
    # socat is left out at this size: it forks one process per connection.
    for target in ("direct", "tervan"):
        phase["targets"][target] = rig.guarded(target, "scale, %d game servers" % servers,
                                               scale_phase, rig, target, servers)
    rig.results["scale"].append(phase)


def scale_phase(rig, target, servers):
    fleet, base = rig.connected_fleet(target, servers, CONNECTS_AT_ONCE)
    entry = {"login_seconds": base["login_seconds"]}
    try:
        if target == "tervan":
            rig.wait_for_threads(base["threads"])
            entry["idle"] = rig.idle_readings(target, servers, base)
        window = CpuWindow(lambda: rig.relay_pids(target), rig.own_pids)
        outcome = fleet.run_paced(rig.settings["scale_rate_per_server"], rig.settings["scale_warmup_seconds"],
                                  rig.settings["scale_seconds"], window.mark, SCALE_STALL_SECONDS)
        entry["relay"] = paced_entry(target, outcome, window)
        log_paced(entry["relay"])
        if target == "tervan" and servers in rig.settings["storm_sizes"]:
            # The storm at this size reuses the fleet that is logged in already.
            rig.results["storm"].append({"servers": servers, "tervan": storm.guarded_storm(rig, fleet, base)})
    finally:
        fleet.close()
    return entry
