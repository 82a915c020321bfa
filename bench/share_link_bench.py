#!/usr/bin/python3
"""Share links against nginx, side by side in interleaved rounds: one large
file downloaded with curl to /dev/null over HTTP and HTTPS from both
servers (and over FTPS from orveld), and a small file fetched by wrk under
keep-alive; prints every measurement, the medians and the ratios to nginx.

Python 3 standard library only; curl and wrk do the work. Every download
must bring exactly --size bytes, else the run stops: a short transfer would
look fast. Each server's CPU time is read from /proc before and after a
download; `other cpu` is what the rest of the machine used meanwhile.

Targets (NAME=URL); the kind follows from the name:
  --download nginx-http=http://127.0.0.1:8080/big.bin
  --download orvel-https=https://127.0.0.1:8443/1f/fx_..bin
  --download orvel-ftps=ftp://127.0.0.1:2121/pub/big.bin   (with --netrc)
  --small nginx-http=http://127.0.0.1:8080/small.bin
Each name is "SERVER-PROTOCOL"; ratios divide by the nginx target of the
same protocol (FTPS by nginx's HTTPS).
"""
import argparse
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import time

from proc_stats import fmt, machine_busy_seconds, server_cpu_seconds


def named(text):
    name, sep, value = text.partition("=")
    if not sep or not name or not value:
        raise argparse.ArgumentTypeError("expected NAME=VALUE, got %r" % text)
    return name, value


def curl_command(url, args, extra=()):
    cmd = ["curl", "-sS", "--max-time", "600"]
    if url.startswith("https:") or url.startswith("ftp:"):
        cmd += ["-k"] + args.tls_args
    if url.startswith("ftp:"):
        # Explicit TLS (AUTH TLS) with protected data (PROT P).
        cmd += ["--ssl-reqd", "--netrc-file", args.netrc]
    return cmd + list(extra) + [url]


def negotiated_tls(url, args):
    r = subprocess.run(curl_command(url, args, ["-v", "-o", "/dev/null", "-r", "0-0"]),
                       capture_output=True, text=True, timeout=60)
    for line in r.stderr.splitlines():
        if "SSL connection using" in line:
            return line.split("SSL connection using", 1)[1].strip()
    return "unknown (curl exit %d)" % r.returncode


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def server_pid(name, pids):
    return pids.get(name.split("-", 1)[0])


def cpu_seconds(pids):
    """CPU seconds of a server's processes (nginx: master and workers)."""
    if not pids:
        return None
    total = 0.0
    for pid in pids:
        v = server_cpu_seconds(pid)
        if v is None:
            return None
        total += v
    return total


def download(name, url, args, pids):
    pid = server_pid(name, pids)
    cmd = curl_command(url, args, ["-o", "/dev/null", "-w",
                                   "%{size_download} %{time_total} %{time_starttransfer}"])
    srv0, busy0 = cpu_seconds(pid), machine_busy_seconds()
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=700)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    srv1, busy1 = cpu_seconds(pid), machine_busy_seconds()
    try:
        size_text, secs_text, first_text = r.stdout.split()
        size, secs, first = int(size_text), float(secs_text), float(first_text)
    except ValueError:
        size, secs, first = -1, 0.0, 0.0
    if r.returncode != 0 or size != args.size:
        sys.exit("%s: curl exit %d, %d of %d bytes: %s" %
                 (name, r.returncode, size, args.size, r.stderr.strip()))
    cli = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
    srv = None if srv0 is None or srv1 is None else srv1 - srv0
    other = None
    if busy0 is not None and busy1 is not None and srv is not None:
        other = max(0.0, (busy1 - busy0) - srv - cli)
    return {"name": name, "seconds": secs, "first_byte": first,
            "mb_s": size / secs / 1e6, "data_mb_s": size / max(secs - first, 1e-6) / 1e6,
            "srv_cpu": srv, "curl_cpu": cli, "other_cpu": other}


def run_wrk(name, url, args, pids):
    pid = server_pid(name, pids)
    cmd = ["wrk", "-t%d" % args.wrk_threads, "-c%d" % args.wrk_connections,
           "-d%ds" % args.wrk_seconds, url]
    # A "-close" target asks for a new connection per request.
    if name.endswith("-close"):
        cmd[1:1] = ["-H", "Connection: close"]
    srv0, busy0 = cpu_seconds(pid), machine_busy_seconds()
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=args.wrk_seconds + 60)
    srv1, busy1 = cpu_seconds(pid), machine_busy_seconds()
    m = re.search(r"Requests/sec:\s+([0-9.]+)", r.stdout)
    if r.returncode != 0 or m is None:
        sys.exit("%s: wrk exit %d: %s %s" % (name, r.returncode, r.stdout, r.stderr))
    errors = re.search(r"Socket errors: (.*)", r.stdout)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", r.stdout)
    srv = None if srv0 is None or srv1 is None else srv1 - srv0
    return {"name": name, "req_s": float(m.group(1)),
            "errors": (errors.group(1).strip() if errors else "") +
                      (" non-2xx %s" % non2xx.group(1) if non2xx else ""),
            "srv_cpu": srv,
            "busy": None if busy0 is None or busy1 is None else busy1 - busy0}


def rotate(items, k):
    if not items:  # a run of small-file rows only
        return items
    k %= len(items)
    return items[k:] + items[:k]


def ratio_base(name, names):
    server, _, proto = name.partition("-")
    if server == "nginx":
        return None
    want = "nginx-" + ("https" if proto in ("https", "ftps") else proto)
    return want if want in names else None


def summarize(title, results, key, unit, names):
    print("\n%s (median of %d rounds, %s):" % (title, len(next(iter(results.values()))), unit))
    medians = {n: statistics.median(results[n]) for n in names}
    for n in names:
        base = ratio_base(n, names)
        ratio = "" if base is None else "   %s/%s = %.2f" % (n, base, medians[n] / medians[base])
        spread = "min %.1f max %.1f" % (min(results[n]), max(results[n]))
        print("  %-13s %10.1f   (%s)%s" % (n, medians[n], spread, ratio))
    return medians


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--download", type=named, action="append", default=[],
                   help="NAME=URL of the large file")
    p.add_argument("--small", type=named, action="append", default=[],
                   help="NAME=URL of the small file, for wrk")
    p.add_argument("--pid", type=named, action="append", default=[],
                   help="SERVER=PID[,PID...], for CPU figures")
    p.add_argument("--netrc", help="netrc file for the FTPS login")
    p.add_argument("--compare", action="append", default=[],
                   help="A/B: the ratio of two download rows' medians, e.g. "
                        "orvel-ftps/orveltls-https (FTPS against our own HTTPS link)")
    p.add_argument("--size", type=int, required=True, help="bytes every download must bring")
    p.add_argument("--rounds", type=int, default=5, help="measured rounds (default 5)")
    p.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    p.add_argument("--wrk-seconds", type=int, default=8)
    p.add_argument("--wrk-threads", type=int, default=2)
    p.add_argument("--wrk-connections", type=int, default=60)
    p.add_argument("--tls-args", default="",
                   help="extra curl options for TLS, e.g. '--tls13-ciphers TLS_AES_128_GCM_SHA256'")
    p.add_argument("--pause", type=float, default=0.5, help="seconds between measurements")
    p.add_argument("--json", help="write all measurements here")
    args = p.parse_args()
    args.tls_args = args.tls_args.split()
    pids = {k: [int(x) for x in v.split(",")] for k, v in args.pid}
    downloads = args.download
    smalls = args.small

    for name, url in downloads:
        if not url.startswith("http:"):
            print("%-13s %s" % (name, negotiated_tls(url, args)))
    print("load average at start: %s" % load_average())

    dl = {n: [] for n, _ in downloads}
    rq = {n: [] for n, _ in smalls}
    all_rows = []
    print("\n%5s  %-13s  %9s  %9s  %7s  %7s  %7s  %7s  %s" % (
        "round", "target", "MB/s", "data MB/s", "seconds", "srv cpu", "curl cpu", "other",
        "load"))
    for rnd in range(-args.warmup + 1, args.rounds + 1):
        label = "warm" if rnd <= 0 else str(rnd)
        for name, url in rotate(downloads, rnd):
            time.sleep(args.pause)
            res = download(name, url, args, pids)
            res["round"] = rnd
            print("%5s  %-13s  %9.1f  %9.1f  %7.3f  %7s  %7s  %7s  %s" % (
                label, name, res["mb_s"], res["data_mb_s"], res["seconds"],
                fmt(res["srv_cpu"], ".2f"), fmt(res["curl_cpu"], ".2f"),
                fmt(res["other_cpu"], ".2f"), load_average()), flush=True)
            if rnd > 0:
                dl[name].append(res["mb_s"])
                all_rows.append(res)
        for name, url in rotate(smalls, rnd):
            time.sleep(args.pause)
            res = run_wrk(name, url, args, pids)
            res["round"] = rnd
            print("%5s  %-13s  %9.0f req/s  srv cpu %s  machine busy %s s  %s  load %s" % (
                label, name, res["req_s"], fmt(res["srv_cpu"], ".2f"), fmt(res["busy"], ".1f"),
                res["errors"] or "no errors", load_average()), flush=True)
            if rnd > 0:
                rq[name].append(res["req_s"])
                all_rows.append(res)

    print("\nload average at end: %s" % load_average())
    medians = {}
    if downloads:
        medians["download_mb_s"] = summarize(
            "Large file", dl, "mb_s", "MB/s = 10^6 bytes/s over curl's time_total",
            [n for n, _ in downloads])
        for pair in args.compare:
            a, _, b = pair.partition("/")
            m = medians["download_mb_s"]
            if a in m and b in m:
                print("  %s = %.2f" % (pair, m[a] / m[b]))
    if smalls:
        medians["small_req_s"] = summarize(
            "Small file under keep-alive (-close: a connection per request), "
            "wrk -t%d -c%d -d%ds" % (
                args.wrk_threads, args.wrk_connections, args.wrk_seconds),
            rq, "req_s", "requests/s", [n for n, _ in smalls])
        for pair in args.compare:
            a, _, b = pair.partition("/")
            m = medians["small_req_s"]
            if a in m and b in m:
                print("  %s = %.2f" % (pair, m[a] / m[b]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": all_rows, "medians": medians}, f, indent=1)


if __name__ == "__main__":
    main()
