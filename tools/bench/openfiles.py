"""The open-file limit that the largest fleet needs: Tervan, socat and the chat server inherit it."""

import resource

from benchlog import log
from benchsettings import OPEN_FILES_RESERVE


def open_files_needed(fleet):
    """Tervan holds two sockets per game server (its side and the chat link), the game servers and the chat
    server one each (every process has a limit of its own); the rest is headroom for the other files."""
    return 2 * fleet + OPEN_FILES_RESERVE


def largest_fleet_within(open_files):
    """The largest fleet, in hundreds, that an open-file limit allows."""
    return (open_files - OPEN_FILES_RESERVE) // 2 // 100 * 100


def raise_open_file_limit(needed):
    """Raises this process's open-file limit (inherited by Tervan, socat and the chat server) towards
    `needed`, the hard one too when allowed (root with CAP_SYS_RESOURCE); returns the limit reached."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))  # root may raise the hard limit
        except (ValueError, OSError):
            pass
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = needed if hard == resource.RLIM_INFINITY else min(hard, max(soft, needed))
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))  # inherited by Tervan and socat
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return needed if soft == resource.RLIM_INFINITY else soft


def fit_fleets_to_open_files(settings, latency_sizes):
    """Raises the open-file limit for the largest fleet; where the hard limit stays below it, the scale and
    storm fleets shrink to what fits (the page says so). Raises RuntimeError when not even the latency
    phases fit."""
    phases = settings["phases"]
    largest = max(list(latency_sizes) + ([settings["scale_servers"]] if "scale" in phases else [])
                  + (settings["storm_sizes"] if "storm" in phases else [])
                  + ([settings["crowd_servers"] + 1] if "crowd" in phases else [])
                  + ([settings["outage_servers"]] if "outage" in phases else [])
                  + (settings["echo_scale_sizes"] if "echo_scale" in phases else []))
    limit = raise_open_file_limit(open_files_needed(largest))
    if limit >= open_files_needed(largest):
        return
    fit = largest_fleet_within(limit)
    if fit < max(latency_sizes):
        raise RuntimeError("the open-file limit is %d; %d are needed (raise the hard limit)"
                           % (limit, open_files_needed(max(latency_sizes))))
    settings["fleet_limit"] = {"open_files": limit, "wanted": largest, "fleet": fit}
    settings["scale_servers"] = min(settings["scale_servers"], fit)
    settings["storm_sizes"] = sorted(set(min(size, fit) for size in settings["storm_sizes"]))
    settings["crowd_servers"] = min(settings["crowd_servers"], fit - 1)  # the bystander is one more
    settings["outage_servers"] = min(settings["outage_servers"], fit)
    settings["echo_scale_sizes"] = sorted(set(min(size, fit) for size in settings["echo_scale_sizes"]))
    log("the open-file limit is %d (hard limit; %d are needed for %d game servers): the scale and storm phases "
        "use at most %d game servers" % (limit, open_files_needed(largest), largest, fit))
