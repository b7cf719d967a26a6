"""Reconnect storm: the chat server drops every link at once; Tervan links each again."""

import time

import procstats
from benchlog import log
from benchsettings import AFTER_STORM_STALL_SECONDS, CONNECTS_AT_ONCE, RECONNECT_SECONDS, STORM_SAMPLE_SECONDS
from gameservers import Tally
from pacedfigures import log_paced
from passwatch import PassWatch


def run(rig):
    for servers in rig.settings["storm_sizes"]:
        if any(storm["servers"] == servers for storm in rig.results["storm"]):
            continue  # measured in the scale phase already
        entry = rig.guarded("tervan", "reconnect storm, %d game servers" % servers, storm_phase, rig, servers)
        rig.results["storm"].append({"servers": servers, "tervan": entry})


def storm_phase(rig, servers):
    fleet, base = rig.connected_fleet("tervan", servers, CONNECTS_AT_ONCE)
    try:
        rig.wait_for_threads(base["threads"])
        time.sleep(rig.settings["storm_silence_seconds"])
        return reconnect_storm(rig, fleet, base)
    finally:
        fleet.close()


def guarded_storm(rig, fleet, base):
    log("reconnect storm, %d game servers through tervan" % len(fleet.servers))
    try:
        watch = PassWatch(rig.tervan.status_port)
        entry = reconnect_storm(rig, fleet, base)
        entry["longest_pass"] = watch.finish()
        return entry
    except (RuntimeError, OSError, AssertionError) as error:
        log("reconnect storm failed: %s" % error)
        rig.log_tervan_lines_about(str(error))
        return {"error": str(error).splitlines()[0]}


def reconnect_storm(rig, fleet, base):
    """Drops every chat link at once and samples Tervan until every link has logged in again; then
    checks that each game server's lines are relayed again."""
    pid = rig.tervan.pid
    servers = len(fleet.servers)
    entry = {"threads_before": procstats.thread_count(pid), "rss_kb_before": procstats.rss_kb(pid),
             "base_rss_kb": base["rss_kb"]}
    peak_threads, peak_rss = entry["threads_before"], entry["rss_kb_before"]
    tally = Tally()
    entry["dropped"] = rig.chat.drop_all_links()
    dropped_at = time.monotonic()
    log("  dropped %d chat links" % entry["dropped"])
    deadline = dropped_at + RECONNECT_SECONDS + 60.0 + servers * 0.01
    logins, first, latest = 0, None, None
    while time.monotonic() < deadline:
        fleet.pump(STORM_SAMPLE_SECONDS, tally)  # the game servers keep reading (and must stay connected)
        peak_threads = max(peak_threads, procstats.thread_count(pid))
        peak_rss = max(peak_rss, procstats.rss_kb(pid))
        _, logins, first, latest = rig.chat.login_stats()
        if logins >= servers:
            break
    entry.update({"logins": logins, "first_login_seconds": first,
                  "all_logged_in_seconds": latest if logins >= servers else None,
                  "peak_threads": peak_threads, "peak_rss_kb": peak_rss, "broken": tally.broken})
    log("  %d of %d links logged in again; the last %s s after the drop; peak %d threads, %d KiB"
        % (logins, servers, "-" if latest is None else "%.1f" % latest, peak_threads, peak_rss))
    if logins >= servers:
        # One line from every game server: the relay works again on every link.
        outcome = fleet.run_paced(1.0, 0.0, 1.0, stall_seconds=AFTER_STORM_STALL_SECONDS)
        entry["after"] = {key: outcome[key] for key in ("sent", "answers", "lost", "broken", "unknown")}
        samples = sorted(outcome["samples"])
        entry["after"]["max_ms"] = 1000.0 * samples[-1] if samples else None
        log_paced(entry["after"])
    return entry
