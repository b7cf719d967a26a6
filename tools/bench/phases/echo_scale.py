"""Raw echo at scale: N game servers in one process log in and send each a line carrying its sequence
number 10 times a second, spread evenly over the fleet, to a chat server that writes back every byte as it
comes; the round trips through HAProxy and through Tervan, one after the other."""

from benchlog import log
from pacedfigures import round_trip_entry
from rawechorelays import RawEchoRelays
from rawfleet import RawFleet

TARGETS = ("haproxy", "tervan")


def run(rig):
    settings = rig.settings
    with RawEchoRelays() as relays:
        for servers in settings["echo_scale_sizes"]:
            phase = {"servers": servers, "rate_per_server": settings["echo_scale_rate_per_server"], "targets": {}}
            for target in TARGETS:
                phase["targets"][target] = rig.guarded(target, "raw echo, %d game servers" % servers,
                                                       echo_step, rig, relays, target, servers)
            rig.results["echo_scale"].append(phase)


def echo_step(rig, relays, target, servers):
    if target == "tervan":
        rig.start_tervan(list_port=relays.chat.list_port)
    fleet = RawFleet(*relays.address(target))
    try:
        login_seconds = fleet.connect(servers, timeout=30 + servers * 0.06)
        log("  %d game servers logged in through %s in %.1f s" % (servers, target, login_seconds))
        outcome = fleet.run_paced(rig.settings["echo_scale_rate_per_server"], rig.settings["echo_scale_warmup_seconds"],
                                  rig.settings["echo_scale_seconds"])
    finally:
        fleet.close()
    entry = round_trip_entry(outcome)
    entry["login_seconds"] = login_seconds
    return entry

