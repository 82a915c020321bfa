#!/usr/bin/python3
"""Slow-reader benchmark: how long a well-behaved client waits for its NOOP
replies, on its own and beside a client that pipelines commands and never
reads a reply, for one or more servers in interleaved rounds.

The well-behaved client logs in once per measurement and sends NOOP,
waits for the reply, pauses (--interval-ms) and so on (--noops times),
timing each round trip; the pauses spread the measurement over a span in
which the slow reader goes through many sessions.
The slow reader runs in a process of its own: it connects, sends FEAT lines
(a reply of about 130 bytes for 6 bytes sent) as fast as the server takes
them, and connects again as soon as the server has ended its session, for
the whole measurement. With --reader never (the default) it never reads a
reply; with --reader slow it reads 1 KiB every 20 ms, far less than it asks
for. It is started --settle seconds before the measurement.

Python 3 standard library only.

Example:
  slow_reader_bench.py --target orvel=127.0.0.1:2121:admin:pw \\
                       --target baseline=127.0.0.1:2122:admin:pw --noops 200 --rounds 3
"""
import argparse
import json
import multiprocessing
import socket
import statistics
import sys
import time

FEAT_BURST = b"FEAT\r\n" * 2000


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


class Control:
    """A blocking control connection that reads whole replies."""

    def __init__(self, host, port, timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("server closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def reply(self):
        first = self.line()
        if first[3:4] == b"-":
            while not (self.line()[:4] == first[:3] + b" "):
                pass
        return first

    def cmd(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


def slow_reader(host, port, reads, stop, sessions):
    """Pipelines FEAT until `stop` is set, reading 1 KiB every 20 ms when
    `reads`, else nothing; counts the sessions it went through."""
    while not stop.is_set():
        try:
            s = socket.create_connection((host, port), timeout=5)
        except OSError:
            time.sleep(0.01)
            continue
        with sessions.get_lock():
            sessions.value += 1
        s.setblocking(False)
        pending = memoryview(FEAT_BURST)
        next_read = time.monotonic()
        try:
            while not stop.is_set():
                try:
                    n = s.send(pending)
                    pending = pending[n:] if n < len(pending) else memoryview(FEAT_BURST)
                except BlockingIOError:
                    pass
                if reads and time.monotonic() >= next_read:
                    next_read += 0.02
                    try:
                        if not s.recv(1024):
                            break
                    except BlockingIOError:
                        pass
                time.sleep(0.001)
        except OSError:
            pass  # the server ended the session
        finally:
            s.close()


def measure(target, noops, interval):
    """Round-trip times in milliseconds of `noops` NOOPs on one session,
    `interval` seconds apart."""
    c = Control(target.host, target.port)
    try:
        if not c.reply().startswith(b"220"):
            raise RuntimeError("%s: no greeting" % target.name)
        if not c.cmd("USER " + target.user).startswith(b"331"):
            raise RuntimeError("%s: USER refused" % target.name)
        if not c.cmd("PASS " + target.password).startswith(b"230"):
            raise RuntimeError("%s: login failed" % target.name)
        times = []
        for _ in range(noops):
            t0 = time.perf_counter()
            reply = c.cmd("NOOP")
            times.append((time.perf_counter() - t0) * 1000.0)
            if not reply.startswith(b"200"):
                raise RuntimeError("%s: NOOP answered %r" % (target.name, reply))
            time.sleep(interval)
        c.cmd("QUIT")
        return times
    finally:
        c.close()


def run_case(target, noops, interval, reads, with_reader, settle):
    stop = multiprocessing.Event()
    sessions = multiprocessing.Value("i", 0)
    reader = None
    if with_reader:
        reader = multiprocessing.Process(target=slow_reader,
                                         args=(target.host, target.port, reads, stop, sessions))
        reader.start()
        time.sleep(settle)
    try:
        times = measure(target, noops, interval)
    finally:
        stop.set()
        if reader is not None:
            reader.join(10)
            if reader.is_alive():
                reader.terminate()
                reader.join()
    return {"median_ms": statistics.median(times), "p90_ms": statistics.quantiles(times, n=10)[-1],
            "worst_ms": max(times), "reader_sessions": sessions.value if with_reader else None,
            "times_ms": times}


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--target", type=Target, action="append", required=True,
                   help="NAME=HOST:PORT:USER:PASSWORD (repeat for more servers)")
    p.add_argument("--noops", type=int, default=200, help="NOOPs per measurement (default 200)")
    p.add_argument("--reader", choices=("never", "slow"), default="never",
                   help="the slow reader never reads (default), or reads slowly")
    p.add_argument("--interval-ms", type=float, default=10.0,
                   help="pause after each NOOP reply (default 10)")
    p.add_argument("--rounds", type=int, default=3, help="rounds (default 3)")
    p.add_argument("--settle", type=float, default=1.0,
                   help="seconds the slow reader runs before the measurement (default 1)")
    p.add_argument("--pause", type=float, default=1.0,
                   help="seconds between two measurements (default 1)")
    p.add_argument("--json", help="write every result and the medians to this file")
    a = p.parse_args()

    results = []
    print("%-3s %-10s %-12s %10s %10s %10s %16s" % ("rnd", "server", "slow reader", "median ms",
                                                   "p90 ms", "worst ms", "reader sessions"))
    for rnd in range(1, a.rounds + 1):
        for t in a.target:
            for with_reader in (False, True):
                r = run_case(t, a.noops, a.interval_ms / 1000.0, a.reader == "slow", with_reader,
                             a.settle)
                r.update(round=rnd, server=t.name, slow_reader=with_reader)
                results.append(r)
                print("%-3d %-10s %-12s %10.2f %10.2f %10.2f %16s" % (
                    rnd, t.name, "yes" if with_reader else "no", r["median_ms"], r["p90_ms"],
                    r["worst_ms"], r["reader_sessions"] if with_reader else "-"))
                sys.stdout.flush()
                time.sleep(a.pause)

    print("\nover all rounds (%d NOOPs per measurement, %g ms apart; the slow reader %s reads):"
          % (a.noops, a.interval_ms, "never" if a.reader == "never" else "slowly"))
    print("%-10s %-12s %10s %10s %10s" % ("server", "slow reader", "median ms", "p90 ms",
                                         "worst ms"))
    summary = []
    for t in a.target:
        for with_reader in (False, True):
            times = [x for r in results if r["server"] == t.name and
                     r["slow_reader"] == with_reader for x in r["times_ms"]]
            s = {"server": t.name, "slow_reader": with_reader,
                 "median_ms": statistics.median(times),
                 "p90_ms": statistics.quantiles(times, n=10)[-1], "worst_ms": max(times)}
            summary.append(s)
            print("%-10s %-12s %10.2f %10.2f %10.2f" % (t.name, "yes" if with_reader else "no",
                                                      s["median_ms"], s["p90_ms"], s["worst_ms"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"rounds": results, "summary": summary}, f, indent=1)


if __name__ == "__main__":
    main()
