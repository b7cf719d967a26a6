"""Draws the benchmark's picture: added latency against the number of game servers, and throughput."""

from report import added, failed

# The latency axes are logarithmic above this many ms and linear below (added latency can be slightly negative).
LINEAR_BELOW_MS = 0.01
LOWEST_THROUGHPUT = 1000.0  # where the throughput bars start on their logarithmic axis
COLOURS = {"direct": "#7f7f7f", "haproxy": "#2ca02c", "socat": "#1f77b4", "tervan": "#d62728"}
NAMES = {"direct": "direct", "haproxy": "HAProxy", "socat": "socat", "tervan": "Tervan"}


def draw(results, path):
    """Writes the picture (PNG or SVG, by the file name) with matplotlib; returns False when matplotlib is
    missing (Debian package python3-matplotlib)."""
    try:
        import matplotlib
        matplotlib.use("Agg")  # no display needed
        import matplotlib.pyplot as pyplot
    except ImportError:
        return False
    figure, (median_axes, p99_axes, throughput_axes) = pyplot.subplots(1, 3, figsize=(15, 4.6))
    _latency(median_axes, results, "median_ms", "Added latency per line, median")
    _latency(p99_axes, results, "p99_ms", "Added latency per line, p99")
    _throughput(throughput_axes, results)
    figure.suptitle("Tervan beside HAProxy and socat on loopback (%s, %d CPUs, %s)"
                    % (results["machine"]["cpu"], results["machine"]["cpus"], results["date"]), fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    pyplot.close(figure)
    return True


def _latency(axes, results, key, title):
    """Each relay's round trip minus the direct one, at each fleet size (10 lines/s per game server); the
    scale phase adds Tervan's point at its fleet size (1 line/s per game server)."""
    values = []
    for name in ("haproxy", "socat", "tervan"):
        points = [(phase["servers"], added(phase["targets"].get(name), phase["targets"].get("direct"), key))
                  for phase in results["latency"]]
        points = [(servers, value) for servers, value in points if value is not None]
        values += [value for _, value in points]
        if points:
            axes.plot([servers for servers, _ in points], [value for _, value in points], marker="o",
                      color=COLOURS[name], label="%s, %g lines/s each" % (NAMES[name], _rate(results)))
    for phase in results.get("scale", []):
        tervan, direct = phase["targets"].get("tervan"), phase["targets"].get("direct")
        if failed(tervan) or failed(direct) or not tervan.get("relay") or not direct.get("relay"):
            continue
        value = added(tervan["relay"], direct["relay"], key)
        values.append(value)
        axes.plot([phase["servers"]], [value], marker="s", linestyle="none",
                  color=COLOURS["tervan"], markerfacecolor="white",
                  label="Tervan, %g line/s each" % phase["rate_per_server"])
    axes.axhline(0.0, color=COLOURS["direct"], linewidth=0.8)
    axes.set_xscale("log")
    axes.xaxis.set_major_formatter(_thousands())
    axes.set_yscale("symlog", linthresh=LINEAR_BELOW_MS)
    if values:
        axes.set_ylim(min(-LINEAR_BELOW_MS, 2.0 * min(values)), max(10.0 * LINEAR_BELOW_MS, 3.0 * max(values)))
    axes.yaxis.set_major_formatter(_plain())
    axes.set_xlabel("game servers (log scale)")
    axes.set_ylabel("ms added to the direct round trip (log scale)")
    axes.set_title(title, fontsize=10)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)


def _thousands():
    from matplotlib.ticker import FuncFormatter
    return FuncFormatter(lambda value, _: "{:,.0f}".format(value))


def _plain():
    from matplotlib.ticker import FuncFormatter
    return FuncFormatter(lambda value, _: "%g" % value)


def _rate(results):
    return results["latency"][0]["rate_per_server"] if results["latency"] else 0


def _throughput(axes, results):
    """Best sustained lines per second through each target, grouped by number of connections."""
    phases = results["throughput"]
    names = ("direct", "haproxy", "socat", "tervan")
    width = 0.2
    for offset, name in enumerate(names):
        heights, positions = [], []
        for index, phase in enumerate(phases):
            entry = phase["targets"].get(name)
            if not failed(entry):
                positions.append(index + (offset - (len(names) - 1) / 2.0) * width)
                heights.append(entry["lines_per_second"])
        bars = axes.bar(positions, heights, width, color=COLOURS[name], label=NAMES[name])
        axes.bar_label(bars, labels=["{:,.0f}".format(height) for height in heights], fontsize=7, rotation=90,
                       padding=2)
    axes.set_xticks(range(len(phases)))
    axes.set_xticklabels(["%d connection%s" % (phase["connections"], "" if phase["connections"] == 1 else "s")
                          for phase in phases])
    axes.set_yscale("log")
    tallest = max([phase["targets"][name]["lines_per_second"] for phase in phases for name in COLOURS
                   if not failed(phase["targets"].get(name))] + [LOWEST_THROUGHPUT])
    axes.set_ylim(LOWEST_THROUGHPUT, tallest * 8.0)  # room for the labels above the bars
    axes.yaxis.set_major_formatter(_thousands())
    axes.set_ylabel("lines per second each way (log scale)")
    axes.set_title("Throughput, best window", fontsize=10)
    axes.grid(True, axis="y", which="both", alpha=0.3)
    axes.legend(fontsize=8)
