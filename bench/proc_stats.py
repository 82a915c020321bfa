"""CPU figures read from /proc, shared by the benchmarks."""
import os


def server_cpu_seconds(pid):
    """User+system CPU seconds of a process, including its reaped children."""
    if not pid:
        return None
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # fields[0] is the state (field 3); utime..cstime are fields 14..17.
    ticks = sum(int(x) for x in fields[11:15])
    return ticks / os.sysconf("SC_CLK_TCK")


def machine_busy_seconds():
    """CPU seconds all CPUs spent busy since boot (not idle, not I/O wait)."""
    try:
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    return (sum(v[:8]) - v[3] - v[4]) / os.sysconf("SC_CLK_TCK")


def fmt(value, format_text):
    """A figure for a table cell; "-" when it could not be read."""
    return "-" if value is None else format(value, format_text)
