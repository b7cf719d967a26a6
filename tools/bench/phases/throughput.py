"""Throughput: saturating load at several windows (lines in flight per connection), and batches sent in one
piece."""

from benchlog import log
from benchsettings import TARGETS
from watchers import CpuWindow


def run(rig):
    for connections in rig.throughput_sizes:
        phase = {"connections": connections, "targets": {}}
        for target in TARGETS:
            phase["targets"][target] = rig.guarded(target, "throughput, %d connections" % connections,
                                                   throughput_phase, rig, target, connections)
        rig.results["throughput"].append(phase)


def throughput_phase(rig, target, connections):
    """Saturating load at each window in turn; the best sustained rate is the throughput."""
    fleet, _ = rig.connected_fleet(target, connections)
    sweep, batches = [], []
    try:
        for window_lines in rig.settings["windows_single" if connections == 1 else "windows_many"]:
            sweep.append(saturate(rig, fleet, target, window_lines, max(1, window_lines // 10)))
        if connections == 1:
            # One whole batch at a time: the relay's cost for a batch of that many lines.
            for lines in rig.settings["batch_lines"]:
                point = saturate(rig, fleet, target, lines, lines)
                rate = point["lines_per_second"]
                point["batch_ms"] = 1000.0 * lines / rate if rate else None
                batches.append(point)
    finally:
        fleet.close()
    best = max(sweep, key=lambda point: point["lines_per_second"])
    every = sweep + batches
    return {"lines_per_second": best["lines_per_second"], "window": best["window"],
            "cpu_ms_per_s": best["cpu_ms_per_s"], "lost": sum(point["lost"] for point in every),
            "broken": sum(point["broken"] for point in every), "sweep": sweep, "batches": batches}


def saturate(rig, fleet, target, window_lines, chunk):
    cpu = CpuWindow(lambda: rig.relay_pids(target), rig.own_pids)
    outcome = fleet.run_saturated(window_lines, chunk, rig.settings["sweep_warmup_seconds"],
                                  rig.settings["sweep_seconds"], cpu.mark)
    point = {key: outcome[key] for key in ("window", "chunk", "lines_per_second", "lost", "broken")}
    point["cpu_ms_per_s"] = cpu.ms_per_second() if target != "direct" else None
    point["other_cpu_ms_per_s"] = cpu.other_ms_per_second()
    log("  window %d, %d per send: %.0f lines/s" % (window_lines, chunk, point["lines_per_second"]))
    return point

