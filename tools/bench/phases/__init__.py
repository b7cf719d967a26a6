"""The benchmark's phases, one module each, in the order they run:

    latency      round trips at 10 lines/s per game server, idle cost and memory, and /metrics read meanwhile
    throughput   saturating load at several windows, and batches sent in one piece
    scale        one large fleet through Tervan, relaying slowly, then silent
    storm        the chat server drops every link at once; Tervan links each again
    channel      a game channel's traffic through Tervan's filter
    crowd        thousands of game servers arrive and leave at once beside a bystander
    outage       the chat server drops connects; a backup is live
    reload       a Tervan.cfg near its size limit is loaded
    echo_scale   raw echo at scale: fleets of 100 to 1,000 at 10 lines/s each against a chat server that
                 writes back every byte, through HAProxy and Tervan
    lockstep     one line at a time: one game server, the next line sent when the echo came

Each module's run(rig) adds its results to rig.results.
"""

import importlib

PHASES = ("latency", "throughput", "scale", "storm", "channel", "crowd", "outage", "reload", "echo_scale",
          "lockstep")


def run_phases(rig):
    """Runs the chosen phases in their order; returns the results."""
    for name in PHASES:
        if name in rig.phases:
            importlib.import_module("phases." + name).run(rig)
    return rig.results
