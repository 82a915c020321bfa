#!/usr/bin/python3
"""Download benchmark: one large file fetched with curl to /dev/null from
several FTP servers, over plain FTP and over FTPS with protected data, in
interleaved rounds; prints the rate of every download, the median per server
and mode, and the ratio of each median to the reference server's (the last
target unless --reference says otherwise).

Python 3 standard library only; curl does the transfers. Every download must
bring exactly --size bytes, else the run stops: a short transfer would look
fast. Each server's CPU time is read from /proc before and after a download
(for a forking server, its listener with the reaped session processes), and
curl's from the children's resource usage.

Example:
  transfer_bench.py --target orvel=127.0.0.1:2121:pub/big.bin:/tmp/x/orvel.netrc \
                    --target vsftpd=127.0.0.1:2122:big.bin:/tmp/x/vsftpd.netrc \
                    --pid orvel=1234 --pid vsftpd=1240 --size 1073741824 --rounds 5
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

from proc_stats import fmt, machine_busy_seconds, server_cpu_seconds

MODES = ("plain", "tls")


class Target:
    def __init__(self, text):
        try:
            name, rest = text.split("=", 1)
            host, port, path, netrc = rest.split(":", 3)
            self.name, self.host, self.port = name, host, int(port)
            self.path, self.netrc = path.lstrip("/"), netrc
        except ValueError:
            raise argparse.ArgumentTypeError(
                "target must be NAME=HOST:PORT:PATH:NETRC_FILE, got %r" % text)
        if not self.name or not (0 < self.port < 65536):
            raise argparse.ArgumentTypeError("bad target %r" % text)

    def url(self):
        return "ftp://%s:%d/%s" % (self.host, self.port, self.path)


def curl_command(target, mode, extra=()):
    cmd = ["curl", "-sS", "--netrc-file", target.netrc, "--max-time", "600"]
    if mode == "tls":
        # Explicit TLS (AUTH TLS) with protected data (PROT P); the
        # certificate is self-signed.
        cmd += ["--ssl-reqd", "-k"]
    return cmd + list(extra) + [target.url()]


def wait_children_reaped(pid, limit_s=5.0):
    """Waits until no process has `pid` as its parent (a forking server's
    session processes have ended and been reaped, so their CPU time is in
    the parent's), at most `limit_s` seconds."""
    if not pid:
        return
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        found = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if ppid == pid:
                found = True
                break
        if not found:
            return
        time.sleep(0.05)


def wait_quiet(limit_s=5.0, window_s=0.2, busy_share=0.15):
    """Waits until the machine has been nearly idle for a short window (less
    than `busy_share` of one CPU busy), at most `limit_s` seconds: work a
    server left behind (vsftpd's session namespaces are torn down later by
    a kernel worker) then does not slow the next download."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        b0 = machine_busy_seconds()
        time.sleep(window_s)
        b1 = machine_busy_seconds()
        if b0 is None or b1 is None or (b1 - b0) < busy_share * window_s:
            return


def children_usage():
    """CPU seconds and voluntary context switches of the reaped children."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime, r.ru_nvcsw


def negotiated_tls(target):
    """The protocol and cipher curl reports for the control connection
    (the data connections are made from the same settings)."""
    r = subprocess.run(curl_command(target, "tls", ["-v", "-I"]), capture_output=True,
                       text=True, timeout=60)
    for line in r.stderr.splitlines():
        if "SSL connection using" in line:
            return line.split("SSL connection using", 1)[1].strip()
    return "unknown (curl exit %d)" % r.returncode


def download(target, mode, args, pid):
    """One timed download; returns a result dict or raises SystemExit."""
    cmd = curl_command(target, mode, ["-o", "/dev/null", "-w",
                                      "%{size_download} %{time_total} %{time_starttransfer}"])
    wait_quiet()
    srv0, busy0 = server_cpu_seconds(pid), machine_busy_seconds()
    (cli0, csw0) = children_usage()
    t0 = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=700)
    wall = time.monotonic() - t0
    (cli1, csw1) = children_usage()
    # Lets a forking server's session processes end and be reaped before
    # its CPU time is read.
    wait_children_reaped(pid)
    time.sleep(args.pause)
    srv1, busy1 = server_cpu_seconds(pid), machine_busy_seconds()
    try:
        size_text, secs_text, first_text = r.stdout.split()
        size, secs, first = int(size_text), float(secs_text), float(first_text)
    except ValueError:
        size, secs, first = -1, wall, 0.0
    if r.returncode != 0 or size != args.size:
        sys.exit("%s %s: curl exit %d, %d of %d bytes: %s" %
                 (target.name, mode, r.returncode, size, args.size, r.stderr.strip()))
    srv = None if srv0 is None or srv1 is None else srv1 - srv0
    cli = cli1 - cli0
    other = None
    if busy0 is not None and busy1 is not None and srv is not None:
        other = max(0.0, (busy1 - busy0) - srv - cli)
    return {"server": target.name, "mode": mode, "seconds": secs, "first_byte": first,
            "mb_s": size / secs / 1e6, "data_mb_s": size / max(secs - first, 1e-6) / 1e6, "srv_cpu": srv, "curl_cpu": cli, "other_cpu": other,
            "curl_waits": csw1 - csw0}


def print_row(rnd, res):
    print("%5s  %-5s  %-8s  %9.1f  %7.3f  %10.3f  %8s  %8s  %9s  %10d" % (
        rnd, res["mode"], res["server"], res["mb_s"], res["seconds"], res["first_byte"],
        fmt(res["srv_cpu"], ".2f"), fmt(res["curl_cpu"], ".2f"), fmt(res["other_cpu"], ".2f"),
        res["curl_waits"]), flush=True)


def run_hyperfine(targets, modes, args):
    """A cross-check with hyperfine: each command's runs back to back (not
    interleaved), wall time of the whole curl process."""
    if shutil.which("hyperfine") is None:
        print("hyperfine is not installed; skipped")
        return None
    export = args.hyperfine_json or os.path.join(os.path.dirname(targets[0].netrc),
                                                 "hyperfine.json")
    cmd = ["hyperfine", "-N", "--warmup", "1", "--runs", str(args.rounds),
           "--export-json", export]
    for mode in modes:
        for t in targets:
            cmd += ["-n", "%s %s" % (t.name, mode),
                    " ".join(curl_command(t, mode, ["-o", "/dev/null"]))]
    subprocess.run(cmd, check=True)
    with open(export) as f:
        data = json.load(f)
    rates = {}
    for entry in data["results"]:
        name, mode = entry["command"].rsplit(" ", 1)
        rates[(name, mode)] = args.size / entry["median"] / 1e6
    print("\nhyperfine medians (whole curl process, MB/s):")
    for mode in modes:
        ref = rates.get((args.reference, mode))
        for t in targets:
            v = rates.get((t.name, mode))
            ratio = "" if t.name == args.reference else "  %s/%s = %.2f" % (
                t.name, args.reference, v / ref)
            print("  %-5s %-8s %9.1f%s" % (mode, t.name, v, ratio))
    return rates


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--target", type=Target, action="append", required=True,
                   help="NAME=HOST:PORT:PATH:NETRC_FILE; the first one is compared "
                        "with the others")
    p.add_argument("--pid", action="append", default=[],
                   help="NAME=PID of a server, for its CPU time")
    p.add_argument("--size", type=int, required=True, help="bytes every download must bring")
    p.add_argument("--rounds", type=int, default=5, help="measured rounds (default 5)")
    p.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    p.add_argument("--modes", default="plain,tls", help="plain,tls (default both)")
    p.add_argument("--pause", type=float, default=0.5,
                   help="seconds after each download (default 0.5)")
    p.add_argument("--hyperfine", action="store_true",
                   help="afterwards, the same downloads timed by hyperfine (not interleaved)")
    p.add_argument("--hyperfine-json", help="where hyperfine writes its JSON")
    p.add_argument("--reference", help="the server the ratios divide by (default: the last "
                                       "target)")
    p.add_argument("--json", help="write every result and the medians to this file")
    args = p.parse_args()
    if args.reference is None:
        args.reference = args.target[-1].name
    if args.reference not in [t.name for t in args.target]:
        p.error("--reference names no target")
    modes = [m for m in args.modes.split(",") if m]
    if not modes or any(m not in MODES for m in modes):
        p.error("--modes takes plain and/or tls")
    pids = {}
    for item in args.pid:
        name, _, pid = item.partition("=")
        pids[name] = int(pid)
    targets = args.target

    if "tls" in modes:
        for t in targets:
            print("%-8s TLS: %s" % (t.name, negotiated_tls(t)))
    print("round  mode   server         MB/s  seconds  first byte  srv cpu  curl cpu  other cpu"
          "  curl waits", flush=True)
    results = []
    for rnd in range(-args.warmup, args.rounds):
        # The order rotates every round, so that each server takes each
        # place (and follows each other one) equally often.
        shift = rnd % len(targets)
        order = targets[shift:] + targets[:shift]
        for mode in modes:
            for t in order:
                res = download(t, mode, args, pids.get(t.name))
                label = "w" if rnd < 0 else str(rnd + 1)
                print_row(label, res)
                if rnd >= 0:
                    res["round"] = rnd + 1
                    results.append(res)

    summary = {}
    ref = next(t for t in targets if t.name == args.reference)
    print("\nmedians over %d rounds (MB/s = 10^6 bytes/s; cpu in seconds per download)"
          % args.rounds)
    print("mode   server      median MB/s   min     max     data MB/s  srv cpu  curl cpu  ratio")
    for mode in modes:
        meds = {}
        for t in targets:
            rs = [r for r in results if r["server"] == t.name and r["mode"] == mode]
            meds[t.name] = statistics.median(r["mb_s"] for r in rs)
        for t in targets:
            rs = [r for r in results if r["server"] == t.name and r["mode"] == mode]
            srv = [r["srv_cpu"] for r in rs if r["srv_cpu"] is not None]
            entry = {
                "median_mb_s": meds[t.name], "min_mb_s": min(r["mb_s"] for r in rs),
                "max_mb_s": max(r["mb_s"] for r in rs),
                "median_data_mb_s": statistics.median(r["data_mb_s"] for r in rs),
                "srv_cpu": statistics.median(srv) if srv else None,
                "curl_cpu": statistics.median(r["curl_cpu"] for r in rs)}
            summary["%s %s" % (t.name, mode)] = entry
            ratio = "" if t is ref else "%s/%s = %.2f" % (t.name, ref.name,
                                                          meds[t.name] / meds[ref.name])
            print("%-5s  %-10s %10.1f  %7.1f %7.1f  %9.1f  %8s  %8s  %s" % (
                mode, t.name, entry["median_mb_s"], entry["min_mb_s"], entry["max_mb_s"],
                entry["median_data_mb_s"], fmt(entry["srv_cpu"], ".2f"),
                fmt(entry["curl_cpu"], ".2f"), ratio))
        others = [t for t in targets if t is not ref and t is not targets[0]]
        for t in others:
            print("%-5s  %s/%s = %.2f" % (mode, targets[0].name, t.name,
                                           meds[targets[0].name] / meds[t.name]))
    hyper = run_hyperfine(targets, modes, args) if args.hyperfine else None
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"results": results, "medians": summary,
                       "hyperfine_mb_s": {"%s %s" % k: v for k, v in (hyper or {}).items()}},
                      f, indent=1)


if __name__ == "__main__":
    main()
