"""The cells and tables that every part of the page is made of."""

# Below this, a reference's added latency is within timer noise and a ratio to it means nothing.
SMALLEST_REFERENCE_MS = 0.005
NAMES = {"direct": "Direct", "haproxy": "HAProxy", "socat": "socat", "tervan": "Tervan"}


def ms(value):
    return "-" if value is None else "%.3f" % value


def ratio(value, reference, smallest=0.0):
    if value is None or reference is None:
        return "-"
    if reference <= smallest:
        return "n/a"
    return "%.1fx" % (value / reference)


def count(value):
    return "-" if value is None else "{:,}".format(int(round(value)))


def failed(entry):
    """True for a measurement that did not run or ended in an error."""
    return entry is None or "error" in entry


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines.extend("| " + " | ".join(row) + " |" for row in rows)
    return "\n".join(lines)
