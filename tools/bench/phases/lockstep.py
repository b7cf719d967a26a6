"""One line at a time: one game server sends a line and the next only when the echo came, through HAProxy,
socat and Tervan to a chat server that writes back every byte as it comes (and directly, for reference)."""

from pacedfigures import round_trip_entry
from rawechorelays import RawEchoRelays
from rawfleet import RawFleet

TARGETS = ("direct", "haproxy", "socat", "tervan")


def run(rig):
    settings = rig.settings
    phase = {"trips": settings["lockstep_trips"], "warmup_trips": settings["lockstep_warmup_trips"], "targets": {}}
    with RawEchoRelays(with_socat=True) as relays:
        for target in TARGETS:
            phase["targets"][target] = rig.guarded(target, "one line at a time", lockstep_step, rig, relays, target)
    rig.results["lockstep"].append(phase)


def lockstep_step(rig, relays, target):
    if target == "tervan":
        rig.start_tervan(list_port=relays.chat.list_port)
    fleet = RawFleet(*relays.address(target))
    try:
        fleet.connect(1, timeout=30)
        outcome = fleet.run_lockstep(rig.settings["lockstep_warmup_trips"], rig.settings["lockstep_trips"])
    finally:
        fleet.close()
    return round_trip_entry(outcome)
