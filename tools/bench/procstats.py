"""Readings from /proc: CPU time and memory of a process (or a process and its children), the machine."""

import os
import platform

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    with open("/proc/%d/stat" % pid) as handle:
        text = handle.read()
    # The command name may hold blanks; the fields after it are fixed.
    return text[text.rindex(")") + 2:].split()


def cpu_seconds(pid):
    """User plus system time of the process, all its threads (ended ones included), in seconds."""
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def children(pid):
    """The live direct children of a process."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(_stat_fields(int(entry))[1]) == pid:
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue  # the process ended while being looked at
    return found


def family(pid):
    return [pid] + children(pid)


def family_cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            total += cpu_seconds(pid)
        except OSError:
            pass
    return total


def _status_kb(pid, key):
    """The first number of a /proc/<pid>/status line (KiB for the memory lines)."""
    with open("/proc/%d/status" % pid) as handle:
        for line in handle:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    """VmRSS: resident memory of the process in KiB."""
    return _status_kb(pid, "VmRSS")


def voluntary_switches(pid):
    """Voluntary context switches of the process's main thread (each sleep or blocking wait is one)."""
    return _status_kb(pid, "voluntary_ctxt_switches")


def thread_count(pid):
    return _status_kb(pid, "Threads")


def pss_kb(pid):
    """Proportional set size in KiB: shared pages are split among the processes that map them, so the
    sum over many forked processes is not inflated by the pages they share."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def family_pss_kb(pids):
    return sum(pss_kb(pid) for pid in pids)


def machine_busy_seconds():
    """CPU time that processes took on the whole machine (all CPUs), plus the time the hypervisor gave
    to others (steal). Interrupt time is left out: the loopback traffic of whoever sends it lands there,
    and no process is charged for it."""
    with open("/proc/stat") as handle:
        fields = [int(value) for value in handle.readline().split()[1:]]
    user, nice, system, _idle, _iowait, _irq, _softirq, steal = (fields + [0] * 8)[:8]
    return (user + nice + system + steal) / CLOCK_TICKS


def load_average():
    with open("/proc/loadavg") as handle:
        return tuple(float(value) for value in handle.read().split()[:3])


def machine():
    """A short description of this machine."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as handle:
            for line in handle:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory_kb = 0
    try:
        with open("/proc/meminfo") as handle:
            for line in handle:
                if line.startswith("MemTotal:"):
                    memory_kb = int(line.split()[1])
                    break
    except OSError:
        pass
    return {
        "cpu": model,
        "cpus": len(os.sched_getaffinity(0)),  # what nproc prints
        "memory_gib": round(memory_kb / 1048576.0, 1),
        "kernel": "%s %s" % (platform.system(), platform.release()),
        "python": platform.python_version(),
    }
