"""Reload: Tervan loads a Tervan.cfg near its size limit while a bystander game server times its round trip."""

import time

import procstats
from benchlog import log
from benchsettings import BYSTANDER_INTERVAL, RELAY_HOST, RELOAD_INTERVAL_SECONDS, SETTLE_SECONDS
from companions import BystanderProcess


def run(rig):
    rig.results["reload"].append({"bytes": rig.settings["reload_bytes"], "tervan": rig.guarded(
        "tervan", "reload of a %d-byte Tervan.cfg" % rig.settings["reload_bytes"], reload_step, rig)})


def reload_step(rig):
    """Tervan looks at its file once a minute (the first time at start): the large file is written
    right after the start, the small one right after the large one was loaded."""
    base = rig.start_tervan()
    started = time.monotonic()
    bystander = BystanderProcess(RELAY_HOST, rig.chat.chat_port, BYSTANDER_INTERVAL).start()
    try:
        entry = {"rss_kb_before": procstats.rss_kb(rig.tervan.pid), "base_rss_kb": base["rss_kb"]}
        large = rig.tervan.config_text(large_config_lines(rig.settings["reload_bytes"]))
        rig.tervan.write_config(large)
        entry["bytes"] = len(large)
        bystander.restart_window()
        index = wait_for_reload(rig, started, 0)
        time.sleep(SETTLE_SECONDS)
        entry["large"] = bystander.report()
        entry["rss_kb_large"] = procstats.rss_kb(rig.tervan.pid)
        log("  the %d-byte file was loaded; the bystander waited %.1f ms at worst; VmRSS %d KiB"
            % (entry["bytes"], entry["large"]["worst_ms"], entry["rss_kb_large"]))
        if rig.settings["reload_small_after"]:
            rig.tervan.write_config(rig.tervan.config_text())
            bystander.restart_window()
            wait_for_reload(rig, started, index + 1)
            time.sleep(SETTLE_SECONDS)
            entry["small"] = bystander.report()
            entry["rss_kb_small"] = procstats.rss_kb(rig.tervan.pid)
            log("  a small file replaced it; VmRSS %d KiB" % entry["rss_kb_small"])
        return entry
    finally:
        bystander.stop()


def wait_for_reload(rig, started, after):
    """Waits for the reload's summary (its last line); returns where it is in the console lines."""
    timeout = RELOAD_INTERVAL_SECONDS * 2 + 30 - (time.monotonic() - started) % RELOAD_INTERVAL_SECONDS
    index, _ = rig.tervan.process.wait_for(r"^Settings have been changed\. Reloading", timeout, after)
    index, _ = rig.tervan.process.wait_for(r"^Allowed IP items: ", 30, index)
    return index


# Tervan refuses a file of more than 16,384 entries unread; the large file stays below that.
LARGE_CONFIG_ENTRIES = 16000


def large_config_lines(size):
    """Lines for the Tervan section that make Tervan.cfg about `size` bytes, the largest file Tervan
    loads: a long AllowFdsIP list (the benchmark's own address first, so that game servers can still
    come), each entry followed by a comment line that brings the file to its size."""
    lines = ["    AllowFdsIP {", "        %s" % RELAY_HOST]
    total = 512  # the rest of the file, roughly
    per_entry = max(0, (size - total) // LARGE_CONFIG_ENTRIES)
    for number in range(LARGE_CONFIG_ENTRIES):
        line = "        10.%d.%d.*" % (number // 256 % 256, number % 256)
        padding = per_entry - len(line) - 1 - len("        // ") - 1
        lines.append(line)
        lines.append("        // " + "x" * max(0, padding))
        total += per_entry
    return lines + ["    };"]
