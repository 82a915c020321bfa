"""Tree copies side by side: `orvelftp sync` against orveld (joint
transfers), `lftp mirror --parallel=4` and `rclone copy --transfers 4`
against vsftpd, each copying the small-file tree and the large files down
(server to a fresh local folder) and up (local tree to a fresh remote
folder), in interleaved rounds with the order of the clients rotating.
Every copy is checked (file count and bytes) before its time counts.

Targets: --orvel and --vsftpd PORT:USER:REMOTE_DATA:REMOTE_UP:LOCAL_UP, with
the passwords in ORVEL_BENCH_ORVEL_PASSWORD and ORVEL_BENCH_VSFTPD_PASSWORD
(they reach the clients through their environment or a file of mode 0600,
never a command line). --source is the local folder the servers serve
(small/ and large/ in it). orvelftp runs with --transfers (default 4, as
the other two clients move four files at once; only files of 4 MiB and more
use it). --before-orvelftp and --before-orvel add a fourth client, an
earlier build's orvelftp against that build's orveld ("before", with
--before-transfers, default 1), in the same interleaved rounds."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

WORKLOADS = ("small", "large")
DIRECTIONS = ("down", "up")
CLIENTS = ("orvelftp", "lftp", "rclone")
PEERS = ("lftp", "rclone")


def parse_target(text, password_env):
    port, user, remote, remote_up, local_up = text.split(":")
    return {"port": int(port), "user": user, "remote": remote.rstrip("/") or "",
            "remote_up": remote_up.rstrip("/"), "local_up": local_up,
            "password": os.environ[password_env]}


def tree_size(folder):
    files = total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            files += 1
            total += os.lstat(os.path.join(base, name)).st_size
    return files, total


def cpu_busy():
    """(busy, total) jiffies of the whole machine."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


class Runner:
    def __init__(self, args):
        self.args = args
        self.orvel = parse_target(args.orvel, "ORVEL_BENCH_ORVEL_PASSWORD")
        self.vsftpd = parse_target(args.vsftpd, "ORVEL_BENCH_VSFTPD_PASSWORD")
        os.makedirs(args.work, exist_ok=True)
        obscured = subprocess.run(["rclone", "obscure", "-"], input=self.vsftpd["password"],
                                  text=True, capture_output=True, check=True).stdout.strip()
        self.rclone_env = dict(os.environ, RCLONE_CONFIG="/dev/null", RCLONE_CONFIG_T_TYPE="ftp",
                               RCLONE_CONFIG_T_HOST="127.0.0.1",
                               RCLONE_CONFIG_T_PORT=str(self.vsftpd["port"]),
                               RCLONE_CONFIG_T_USER=self.vsftpd["user"],
                               RCLONE_CONFIG_T_PASS=obscured)
        self.orvel_env = dict(os.environ, ORVELFTP_PASSWORD=self.orvel["password"])
        self.before = None
        if args.before_orvel:
            self.before = parse_target(args.before_orvel, "ORVEL_BENCH_ORVEL_PASSWORD")
        self.runs = 0

    def lftp_command(self, body):
        script = os.path.join(self.args.work, "lftp.script")
        fd = os.open(script, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("set net:max-retries 1\nset net:timeout 30\nset ftp:ssl-allow no\n"
                    "set cmd:fail-exit yes\n")
            f.write("open -u %s,%s ftp://127.0.0.1:%d\n" % (
                self.vsftpd["user"], self.vsftpd["password"], self.vsftpd["port"]))
            f.write(body + "\nbye\n")
        return ["lftp", "-f", script]

    def command(self, client, workload, direction, local, remote_name):
        """The command line and environment of one copy."""
        if client in ("orvelftp", "before"):
            t = self.orvel if client == "orvelftp" else self.before
            base = "ftp://%s@127.0.0.1:%d" % (t["user"], t["port"])
            if direction == "down":
                cmd = ["sync", "%s%s/%s" % (base, t["remote"], workload), local]
            else:
                cmd = ["sync", local, "%s%s/%s" % (base, t["remote_up"], remote_name)]
            program = self.args.orvelftp if client == "orvelftp" else self.args.before_orvelftp
            transfers = (self.args.transfers if client == "orvelftp"
                         else self.args.before_transfers)
            options = ["--transfers", str(transfers)] if transfers > 1 else []
            return [program, "-q"] + options + cmd, self.orvel_env
        t = self.vsftpd
        if client == "lftp":
            if direction == "down":
                body = "mirror --parallel=4 %s/%s %s" % (t["remote"], workload, local)
            else:
                body = "mirror -R --parallel=4 %s %s/%s" % (local, t["remote_up"], remote_name)
            return self.lftp_command(body), os.environ
        if direction == "down":
            cmd = ["rclone", "copy", "t:%s/%s" % (t["remote"], workload), local]
        else:
            cmd = ["rclone", "copy", local, "t:%s/%s" % (t["remote_up"], remote_name)]
        return cmd + ["--transfers", "4"], self.rclone_env

    def one(self, client, workload, direction, expected):
        """Seconds of one checked copy, or None when it failed."""
        self.runs += 1
        name = "%s_%s_%d" % (client, workload, self.runs)
        target = {"orvelftp": self.orvel, "before": self.before}.get(client, self.vsftpd)
        if direction == "down":
            local = os.path.join(self.args.work, name)
            check = local
        else:
            local = os.path.join(self.args.source, workload)
            check = os.path.join(target["local_up"], name)
        cmd, env = self.command(client, workload, direction, local, name)
        time.sleep(self.args.pause)
        load = os.getloadavg()[0]
        busy0, total0 = cpu_busy()
        start = time.monotonic()
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=3600,
                           stdin=subprocess.DEVNULL)
        secs = time.monotonic() - start
        busy1, total1 = cpu_busy()
        got = tree_size(check) if os.path.isdir(check) else (0, 0)
        shutil.rmtree(check, ignore_errors=True)
        busy = 100.0 * (busy1 - busy0) / max(1, total1 - total0)
        ok = r.returncode == 0 and got == expected
        if not ok:
            sys.stderr.write("%s %s %s failed (exit %d, %d files / %d bytes of %d / %d):\n%s\n" % (
                client, workload, direction, r.returncode, got[0], got[1], expected[0],
                expected[1], (r.stderr or r.stdout)[-2000:]))
        return (secs if ok else None), load, busy


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--orvelftp", required=True)
    ap.add_argument("--transfers", type=int, default=4)
    ap.add_argument("--before-orvelftp")
    ap.add_argument("--before-orvel")
    ap.add_argument("--before-transfers", type=int, default=1)
    ap.add_argument("--orvel", required=True)
    ap.add_argument("--vsftpd", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pause", type=float, default=1.0, help="seconds before each copy")
    ap.add_argument("--workloads", default=",".join(WORKLOADS))
    ap.add_argument("--json")
    args = ap.parse_args()
    workloads = [w for w in args.workloads.split(",") if w]
    runner = Runner(args)
    clients = CLIENTS + (("before",) if runner.before else ())
    expected = {w: tree_size(os.path.join(args.source, w)) for w in workloads}
    for w in workloads:
        print("%s: %d files, %.1f MB" % (w, expected[w][0], expected[w][1] / 1e6))
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    results = {c: {w: {d: [] for d in DIRECTIONS} for w in workloads} for c in clients}
    for rnd in range(1, args.rounds + 1):
        for w in workloads:
            for d in DIRECTIONS:
                k = (rnd - 1) % len(clients)
                for client in clients[k:] + clients[:k]:
                    secs, load, busy = runner.one(client, w, d, expected[w])
                    if secs is not None:
                        results[client][w][d].append(secs)
                    print("round %d %-5s %-4s %-8s %9s   load %5.2f  machine busy %3.0f%%" % (
                        rnd, w, d, client, "%.2f s" % secs if secs is not None else "failed",
                        load, busy), flush=True)
    print()
    print("medians (seconds):")
    columns = "%9s " * len(clients)
    print(("%-5s %-4s " + columns + "  %s") % ("tree", "dir", *clients,
                                              "best vsftpd client / orvelftp"))
    summary = {}
    for w in workloads:
        for d in DIRECTIONS:
            med = {c: statistics.median(results[c][w][d]) if results[c][w][d] else None
                   for c in clients}
            peers = [med[c] for c in PEERS if med[c] is not None]
            ratio = min(peers) / med["orvelftp"] if peers and med["orvelftp"] else None
            summary["%s_%s" % (w, d)] = {"median": med, "speedup": ratio}
            print(("%-5s %-4s " + columns + "  %s") % (
                w, d, *["%.2f" % med[c] if med[c] is not None else "-" for c in clients],
                "%.2fx" % ratio if ratio else "-"))
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": results, "summary": summary}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
