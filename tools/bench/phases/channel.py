"""Game channel: the chat server's ordinary traffic, which Tervan's filter looks at, beside the load lines
alone."""

from benchlog import log
from benchsettings import DROPPED_PER_ROUND, IGNORED_NAMES, RATE_PER_SERVER
from gameservers import Tally
from pacedfigures import paced_entry
from watchers import CpuWindow


def run(rig):
    servers = rig.settings["channel_servers"]
    phase = {"servers": servers, "rate_per_server": RATE_PER_SERVER,
             "mix_per_second": rig.settings["channel_mix_per_second"], "ignored_names": IGNORED_NAMES,
             "targets": {}}
    # Without the mix first (the unfiltered path), then with it; each against the direct line under the
    # same traffic.
    for target, mix in (("direct", False), ("tervan", False), ("direct_mix", True), ("tervan_mix", True)):
        relay = "tervan" if target.startswith("tervan") else "direct"
        phase["targets"][target] = rig.guarded(
            relay, "game channel%s, %d game servers" % (" with the mix" if mix else "", servers),
            channel_step, rig, relay, servers, mix)
    rig.results["channel"].append(phase)


def channel_step(rig, target, servers, mix):
    extra = []
    if mix and target == "tervan":
        extra = ["    IgnoreUsers {"] + ["        %s" % name for name in ignored_names()] + ["    };"]
    fleet, _ = rig.connected_fleet(target, servers, extra_lines=extra)
    tally = Tally()
    counts = {}
    window = CpuWindow(lambda: rig.relay_pids(target), rig.own_pids)

    def mark(event):
        window.mark(event)
        counts[event] = (tally.chat_lines, tally.rounds)
    try:
        fleet.send_each("JOINGAME #%(nick)s 1 8 21 3 1 0 0")  # each game server hosts its own game channel
        fleet.pump(0.5, tally)
        if mix:
            rig.chat.command("mix %g" % rig.settings["channel_mix_per_second"])
        outcome = fleet.run_paced(RATE_PER_SERVER, rig.settings["warmup_seconds"],
                                  rig.settings["paced_seconds"], mark, tally=tally)
    finally:
        if mix:
            rig.chat.command("mix 0")
        fleet.close()
    entry = paced_entry(target, outcome, window)
    chat_lines = counts["end"][0] - counts["start"][0]
    rounds = counts["end"][1] - counts["start"][1]
    seconds = window.wall
    # Each load line is relayed twice (there and back); the mix lines once; each round's PRIVMSG and
    # NOTICE are dropped on the way.
    entry["relayed_per_second"] = 2.0 * outcome["timed"] / rig.settings["paced_seconds"] + chat_lines / seconds
    entry["mix_lines_per_second"] = chat_lines / seconds
    entry["dropped_per_second"] = DROPPED_PER_ROUND * rounds / seconds if target == "tervan" else 0.0
    entry["leaked"] = tally.leaked
    if entry.get("cpu_ms_per_s") is not None:
        entry["cpu_us_per_relayed_line"] = 1000.0 * entry["cpu_ms_per_s"] / entry["relayed_per_second"]
        handled = entry["relayed_per_second"] + entry["dropped_per_second"]
        entry["cpu_us_per_handled_line"] = 1000.0 * entry["cpu_ms_per_s"] / handled
    log("  %.0f lines/s relayed (%.0f of the mix), %.0f dropped, %d that should have been dropped came "
        "through; %s" % (entry["relayed_per_second"], entry["mix_lines_per_second"], entry["dropped_per_second"],
                        entry["leaked"], "-" if entry.get("cpu_us_per_relayed_line") is None
                        else "%.2f us of CPU per relayed line" % entry["cpu_us_per_relayed_line"]))
    return entry


def ignored_names():
    """The made-up nicknames on IgnoreUsers in the game-channel phase (none of them speaks in the mix)."""
    return ["Hush%02d" % number for number in range(1, IGNORED_NAMES + 1)]


