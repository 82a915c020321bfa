"""Standard clients against several FTP servers, side by side in the same
run: a tree of small files downloaded (and, where the server can make
folders, uploaded) with rclone, and a run of LIST commands over fresh data
connections with ftplib (the time from the last listing byte to "226" is
what a client that lists every folder waits for).

Targets: --target NAME=PORT:USER:PASSWORD:REMOTE_DIR[:UPLOAD_USER:UPLOAD_DIR]; the
password goes into rclone's environment (obscured), never onto a command
line. Prints one line per measurement and a summary per target."""
import argparse
import ftplib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def rclone_env(port, user, password):
    obscured = subprocess.run(["rclone", "obscure", "-"], input=password, text=True,
                              capture_output=True, check=True).stdout.strip()
    env = dict(os.environ)
    env.update({"RCLONE_CONFIG": "/dev/null", "RCLONE_CONFIG_T_TYPE": "ftp",
                "RCLONE_CONFIG_T_HOST": "127.0.0.1", "RCLONE_CONFIG_T_PORT": str(port),
                "RCLONE_CONFIG_T_USER": user, "RCLONE_CONFIG_T_PASS": obscured})
    return env


def timed(cmd, env):
    start = time.monotonic()
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=900)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        sys.stderr.write("%s failed (%d):\n%s\n" % (" ".join(cmd), r.returncode, r.stderr[-3000:]))
        return None
    return elapsed


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def list_run(port, user, password, folder, count):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login(user, password)
    ftp.cwd(folder)
    start = time.monotonic()
    for _ in range(count):
        ftp.retrlines("LIST", lambda line: None)
    elapsed = time.monotonic() - start
    ftp.quit()
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", action="append", required=True)
    ap.add_argument("--tree", required=True, help="local tree that the servers share")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--lists", type=int, default=200)
    ap.add_argument("--transfers", type=int, default=4, help="rclone --transfers")
    ap.add_argument("--json")
    args = ap.parse_args()
    targets = []
    for target in args.target:
        name, rest = target.split("=", 1)
        parts = rest.split(":")
        targets.append({"name": name, "port": int(parts[0]), "user": parts[1],
                        "password": parts[2], "remote": parts[3],
                        "upload_user": parts[4] if len(parts) > 5 else None,
                        "upload": parts[5] if len(parts) > 5 and parts[5] else None})
    files = count_files(args.tree)
    print("tree: %d files; rclone --transfers %d; %d LIST commands per run" %
          (files, args.transfers, args.lists))
    results = {t["name"]: {"download": [], "upload": [], "list": []} for t in targets}
    work = tempfile.mkdtemp(prefix="orvel_std_bench_")
    try:
        for rnd in range(1, args.rounds + 1):
            for t in targets:
                env = rclone_env(t["port"], t["user"], t["password"])
                r = results[t["name"]]
                dest = os.path.join(work, t["name"])
                shutil.rmtree(dest, ignore_errors=True)
                secs = timed(["rclone", "copy", "t:" + t["remote"], dest,
                              "--transfers", str(args.transfers)], env)
                got = count_files(dest) if secs is not None else 0
                if secs is not None and got == files:
                    r["download"].append(secs)
                print("round %d %-10s download %s (%d files)" %
                      (rnd, t["name"], "%.2f s" % secs if secs is not None else "failed", got))
                if t["upload"]:
                    remote = "t:%s/run%d" % (t["upload"].rstrip("/"), rnd)
                    up_env = rclone_env(t["port"], t["upload_user"], t["password"])
                    secs = timed(["rclone", "copy", args.tree, remote,
                                  "--transfers", str(args.transfers)], up_env)
                    if secs is not None:
                        r["upload"].append(secs)
                    print("round %d %-10s upload   %s" %
                          (rnd, t["name"], "%.2f s" % secs if secs is not None else "failed"))
                secs = list_run(t["port"], t["user"], t["password"], t["remote"], args.lists)
                r["list"].append(secs)
                print("round %d %-10s %d LIST  %.2f s (%.1f ms each)" %
                      (rnd, t["name"], args.lists, secs, secs * 1000 / args.lists))
        print()
        for t in targets:
            r = results[t["name"]]
            line = ["%-10s" % t["name"]]
            for key in ("download", "upload", "list"):
                if r[key]:
                    line.append("%s median %.2f s" % (key, statistics.median(r[key])))
                else:
                    line.append("%s -" % key)
            print("  ".join(line))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
