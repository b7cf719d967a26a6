"""Outage: the chat server drops connects; a backup chat server is live."""

import procstats
from benchlog import log
from benchsettings import CHAT_HOST, DROPPING_HOST, RELAY_HOST
from companions import SynDropper
from gameservers import Fleet
from watchers import ProcessSampler


def run(rig):
    servers = rig.settings["outage_servers"]
    rig.results["outage"].append({"servers": servers, "tervan": rig.guarded(
        "tervan", "outage, %d game servers" % servers, outage_step, rig, servers)})


def outage_step(rig, servers):
    dropper = SynDropper(DROPPING_HOST, rig.chat.chat_port).start()
    fleet = None
    try:
        base = rig.start_tervan(server_ip=DROPPING_HOST,
                                extra_lines=["    BackupServers {", "        %s" % CHAT_HOST, "    };"])
        entry = {"threads_before": base["threads"], "rss_kb_before": base["rss_kb"],
                 "wait_limit_seconds": rig.settings["outage_wait_seconds"]}
        with ProcessSampler(rig.tervan.pid) as sampler:
            fleet = Fleet(RELAY_HOST, rig.chat.chat_port)
            try:
                entry["linked_seconds"] = fleet.connect(servers, timeout=rig.settings["outage_wait_seconds"])
            except RuntimeError as error:
                log("  %s" % error)
                entry["linked_seconds"] = None
            entry["linked"] = sum(1 for server in fleet.servers if server.welcomed)
        entry.update({"peak_threads": sampler.peak_threads, "peak_rss_kb": sampler.peak_rss_kb,
                      "rss_kb_linked": procstats.rss_kb(rig.tervan.pid),
                      "threads_linked": procstats.thread_count(rig.tervan.pid)})
        log("  %d of %d game servers linked through the backup%s; peak %d threads, %d KiB"
            % (entry["linked"], servers, "" if entry["linked_seconds"] is None
               else " after %.1f s" % entry["linked_seconds"], entry["peak_threads"], entry["peak_rss_kb"]))
        return entry
    finally:
        if fleet is not None:
            fleet.close()
        dropper.stop()
