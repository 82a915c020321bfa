#!/usr/bin/python3
"""Login-session load generator: measures full FTP login sessions per second
(connect, greeting, USER, PASS, QUIT, reply, close) with a fixed number of
parallel clients against one or more servers, in interleaved timed rounds.

Python 3 standard library only. The clients are spread over several worker
processes, each running a non-blocking event loop, so that one interpreter
is not the bottleneck; the CPU time of the load and of each server is
reported per round so that the share of the two cores is visible.

Example:
  login_bench.py --target orvel=127.0.0.1:2121:admin:pw \
                 --target vsftpd=127.0.0.1:2122:orvelbench:pw \
                 --pid orvel=1234 --pid vsftpd=1240 --clients 60 --duration 10 --rounds 3
"""
import argparse
import collections
import errno
import json
import multiprocessing
import os
import selectors
import socket
import statistics
import sys
import time

from proc_stats import fmt, machine_busy_seconds, server_cpu_seconds

# Session steps: what the client waits for, and what it sends when it comes.
S_CONNECT, S_GREETING, S_USER, S_PASS, S_QUIT = range(5)
STEP_NAMES = ["connect", "greeting", "user", "pass", "quit"]
EXPECTED = {S_GREETING: b"2", S_USER: b"3", S_PASS: b"2", S_QUIT: b"2"}
SESSION_TIMEOUT_S = 10.0


class Target:
    def __init__(self, text):
        try:
            name, rest = text.split("=", 1)
            host, port, user, password = rest.split(":", 3)
            self.name, self.host, self.port = name, host, int(port)
            self.user, self.password = user, password
        except ValueError:
            raise argparse.ArgumentTypeError(
                "target must be NAME=HOST:PORT:USER:PASSWORD, got %r" % text)
        if not self.name or not (0 < self.port < 65536):
            raise argparse.ArgumentTypeError("bad target %r" % text)


def complete_reply(buf):
    """(reply_first_line, rest) when buf holds a whole reply, else (None, buf).

    A reply is a single "DDD text" line, or "DDD-" lines up to "DDD text"."""
    end = buf.find(b"\r\n")
    if end < 0:
        return None, buf
    first = buf[:end]
    if len(first) >= 4 and first[3:4] == b"-":
        code = first[:3] + b" "
        pos = end + 2
        while True:
            nxt = buf.find(b"\r\n", pos)
            if nxt < 0:
                return None, buf
            if buf.startswith(code, pos):
                return first, buf[nxt + 2:]
            pos = nxt + 2
    return first, buf[end + 2:]


class Client:
    __slots__ = ("sock", "step", "buf", "started", "got_bytes")

    def __init__(self):
        self.sock = None
        self.step = S_CONNECT
        self.buf = b""
        self.started = 0.0
        self.got_bytes = False


def run_worker(target, clients, duration, retry_delay, start_at, out):
    """Drives `clients` parallel sessions until start_at + duration; sends a
    result dict to `out`."""
    user_line = ("USER %s\r\n" % target.user).encode()
    pass_line = ("PASS %s\r\n" % target.password).encode()
    quit_line = b"QUIT\r\n"
    sel = selectors.DefaultSelector()
    addr = (target.host, target.port)
    family = socket.AF_INET6 if ":" in target.host else socket.AF_INET
    counts = collections.Counter()
    errors = collections.Counter()
    latencies = []
    waiting = collections.deque()  # (due, client) for retries after a refusal

    def start(c, now):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setblocking(False)
        c.sock, c.step, c.buf, c.started, c.got_bytes = s, S_CONNECT, b"", now, False
        rc = s.connect_ex(addr)
        if rc not in (0, errno.EINPROGRESS):
            s.close()
            c.sock = None
            counts["connect_error"] += 1
            waiting.append((now + max(retry_delay, 0.001), c))
            return
        sel.register(s, selectors.EVENT_WRITE, c)

    def finish(c, now, kind, detail=None):
        sel.unregister(c.sock)
        c.sock.close()
        c.sock = None
        if kind == "ok":
            counts["sessions"] += 1
            latencies.append(now - c.started)
            if now < end_at:
                start(c, now)
            return
        counts[kind] += 1
        if detail is not None:
            errors[detail] += 1
        if now < end_at:
            if retry_delay > 0:
                waiting.append((now + retry_delay, c))
            else:
                start(c, now)

    def send(c, data, now):
        try:
            n = c.sock.send(data)
        except OSError as e:
            finish(c, now, "error", "%s: send %s" % (STEP_NAMES[c.step], e.strerror))
            return False
        if n != len(data):
            finish(c, now, "error", "%s: short send" % STEP_NAMES[c.step])
            return False
        return True

    def on_reply(c, line, now):
        step = c.step
        if not line.startswith(EXPECTED[step]):
            text = line[:60].decode("latin-1")
            finish(c, now, "error", "%s: %s" % (STEP_NAMES[step], text))
            return False
        if step == S_GREETING:
            c.step = S_USER
            return send(c, user_line, now)
        if step == S_USER:
            c.step = S_PASS
            return send(c, pass_line, now)
        if step == S_PASS:
            c.step = S_QUIT
            return send(c, quit_line, now)
        finish(c, now, "ok")
        return False

    def on_event(c, mask, now):
        if c.step == S_CONNECT:
            err = c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                finish(c, now, "connect_error")
                return
            c.step = S_GREETING
            sel.modify(c.sock, selectors.EVENT_READ, c)
            return
        try:
            data = c.sock.recv(4096)
        except BlockingIOError:
            return
        except OSError as e:
            data = None
            err = e.strerror
        if not data:
            if c.step == S_GREETING and not c.got_bytes:
                # Closed (or reset) before the greeting: no room for us.
                finish(c, now, "refused")
            else:
                why = "closed" if data == b"" else err
                finish(c, now, "error", "%s: %s" % (STEP_NAMES[c.step], why))
            return
        c.got_bytes = True
        c.buf += data
        while c.sock is not None:
            line, c.buf = complete_reply(c.buf)
            if line is None or not on_reply(c, line, now):
                return

    # Wait for the common start time so that all workers begin together.
    delay = start_at - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    cpu0 = os.times()
    begin = time.monotonic()
    end_at = begin + duration
    pool = [Client() for _ in range(clients)]
    for c in pool:
        start(c, begin)
    next_sweep = begin + 0.5
    while True:
        now = time.monotonic()
        if now >= end_at:
            break
        timeout = end_at - now
        if waiting:
            timeout = min(timeout, max(0.0, waiting[0][0] - now))
        timeout = min(timeout, 0.1)
        for key, mask in sel.select(timeout):
            on_event(key.data, mask, time.monotonic())
        now = time.monotonic()
        while waiting and waiting[0][0] <= now:
            _, c = waiting.popleft()
            if now < end_at:
                start(c, now)
        if now >= next_sweep:
            next_sweep = now + 0.5
            for c in pool:
                if c.sock is not None and now - c.started > SESSION_TIMEOUT_S:
                    finish(c, now, "timeout", "%s: timeout" % STEP_NAMES[c.step])
    elapsed = time.monotonic() - begin
    in_flight = 0
    for c in pool:
        if c.sock is not None:
            in_flight += 1
            sel.unregister(c.sock)
            c.sock.close()
    sel.close()
    cpu1 = os.times()
    out.send({
        "elapsed": elapsed,
        "counts": dict(counts),
        "errors": dict(errors),
        "in_flight": in_flight,
        "latencies": latencies,
        "cpu": (cpu1.user - cpu0.user) + (cpu1.system - cpu0.system),
    })
    out.close()


def run_round(target, args, pid):
    procs = max(1, min(args.procs, args.clients))
    share = [args.clients // procs + (1 if i < args.clients % procs else 0) for i in range(procs)]
    ctx = multiprocessing.get_context("fork")
    start_at = time.monotonic() + 0.3
    workers = []
    for n in share:
        rx, tx = ctx.Pipe(duplex=False)
        p = ctx.Process(target=run_worker,
                        args=(target, n, args.duration, args.retry_delay_ms / 1000.0,
                              start_at, tx))
        p.start()
        tx.close()
        workers.append((p, rx))
    cpu_before = server_cpu_seconds(pid)
    busy_before = machine_busy_seconds()
    results = []
    for p, rx in workers:
        try:
            results.append(rx.recv())
        except EOFError:
            results.append(None)
        p.join()
    cpu_after = server_cpu_seconds(pid)
    busy_after = machine_busy_seconds()
    if any(r is None for r in results):
        raise RuntimeError("a load worker died")
    counts = collections.Counter()
    errors = collections.Counter()
    latencies = []
    for r in results:
        counts.update(r["counts"])
        errors.update(r["errors"])
        latencies.extend(r["latencies"])
    elapsed = max(r["elapsed"] for r in results)
    sessions = counts.get("sessions", 0)
    latencies.sort()

    def pct(q):
        if not latencies:
            return None
        return latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000.0

    server_cpu = None
    if cpu_before is not None and cpu_after is not None:
        server_cpu = cpu_after - cpu_before
    other_cpu = None
    if busy_before is not None and busy_after is not None:
        # Everything else the machine did meanwhile (other programs, kernel
        # work not charged to a process); the pause before the start is small.
        other_cpu = max(0.0, (busy_after - busy_before) - sum(r["cpu"] for r in results)
                        - (server_cpu or 0.0))
    return {
        "target": target.name,
        "sessions": sessions,
        "elapsed_s": elapsed,
        "rate": sessions / elapsed if elapsed > 0 else 0.0,
        "refused": counts.get("refused", 0),
        "connect_errors": counts.get("connect_error", 0),
        "errors": counts.get("error", 0) + counts.get("timeout", 0),
        "error_samples": dict(errors.most_common(5)),
        "in_flight_at_end": sum(r["in_flight"] for r in results),
        "latency_ms_p50": pct(0.50),
        "latency_ms_p99": pct(0.99),
        "load_cpu_s": sum(r["cpu"] for r in results),
        "server_cpu_s": server_cpu,
        "other_cpu_s": other_cpu,
    }


def percent_of_round(seconds, res):
    return None if seconds is None else 100.0 * seconds / res["elapsed_s"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--target", action="append", type=Target, required=True,
                    help="NAME=HOST:PORT:USER:PASSWORD; several are run interleaved")
    ap.add_argument("--pid", action="append", default=[],
                    help="NAME=PID of a target's server process, for its CPU time")
    ap.add_argument("--clients", type=int, default=60, help="parallel clients (default 60)")
    ap.add_argument("--duration", type=float, default=10.0, help="seconds per round (default 10)")
    ap.add_argument("--rounds", type=int, default=3, help="rounds per target (default 3)")
    ap.add_argument("--procs", type=int, default=2,
                    help="load worker processes sharing the clients (default 2)")
    ap.add_argument("--retry-delay-ms", type=float, default=20.0,
                    help="pause before a client reconnects after a refusal or error (default 20)")
    ap.add_argument("--pause", type=float, default=2.0,
                    help="seconds of rest between rounds (default 2)")
    ap.add_argument("--json", help="also write all figures to this file")
    args = ap.parse_args()
    if args.clients < 1 or args.duration <= 0 or args.rounds < 1:
        ap.error("clients, duration and rounds must be positive")
    pids = {}
    for item in args.pid:
        name, _, pid = item.partition("=")
        pids[name] = int(pid) if pid.isdigit() else 0

    print("login sessions: connect, greeting, USER, PASS, QUIT, reply, close")
    print("%d clients in %d load processes, %.0f s per round, %d rounds per server, "
          "%d CPUs\n" % (args.clients, min(args.procs, args.clients), args.duration, args.rounds,
                         os.cpu_count() or 0))
    header = ("%-5s %-10s %9s %10s %8s %7s %8s %8s %9s %8s %9s" %
              ("round", "server", "sessions", "sessions/s", "refused", "errors", "p50 ms",
               "p99 ms", "load cpu", "srv cpu", "other cpu"))
    print(header)
    print("-" * len(header))
    rounds = []
    for r in range(args.rounds):
        for t in args.target:
            res = run_round(t, args, pids.get(t.name))
            res["round"] = r + 1
            rounds.append(res)
            print("%-5d %-10s %9d %10.1f %8d %7d %8s %8s %8s%% %7s%% %8s%%" % (
                r + 1, t.name, res["sessions"], res["rate"], res["refused"],
                res["errors"] + res["connect_errors"], fmt(res["latency_ms_p50"], ".1f"),
                fmt(res["latency_ms_p99"], ".1f"),
                fmt(percent_of_round(res["load_cpu_s"], res), ".0f"),
                fmt(percent_of_round(res["server_cpu_s"], res), ".0f"),
                fmt(percent_of_round(res["other_cpu_s"], res), ".0f")))
            for text, n in res["error_samples"].items():
                print("        %6d x %s" % (n, text))
            sys.stdout.flush()
            time.sleep(args.pause)

    print("\n(cpu columns: percent of one core over the round, the machine has %d; "
          "'other' is whatever else ran meanwhile, including interrupts and other programs)"
          % (os.cpu_count() or 0))
    medians = {}
    for t in args.target:
        rates = [x["rate"] for x in rounds if x["target"] == t.name]
        medians[t.name] = statistics.median(rates)
        print("median %-10s %10.1f sessions/s   (rounds: %s)" %
              (t.name, medians[t.name], ", ".join("%.1f" % x for x in rates)))
    names = [t.name for t in args.target]
    ratios = {}
    for other in names[1:]:
        if medians[other] > 0:
            ratios["%s/%s" % (names[0], other)] = medians[names[0]] / medians[other]
            print("ratio  %s/%s = %.2f" % (names[0], other, medians[names[0]] / medians[other]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"clients": args.clients, "duration": args.duration,
                       "procs": args.procs, "rounds": rounds, "medians": medians,
                       "ratios": ratios}, f, indent=1)
    failed = any(x["sessions"] == 0 for x in rounds)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
