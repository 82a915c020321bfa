#!/usr/bin/env python3
"""Random command runs against the real server, for a developer to start by
hand (not part of the suite: a random run is not reproducible enough for CI).

Clients log in (share and backup view, IPv4 and IPv6), send random words of
the command table with hostile arguments, raw garbage and lines without CR
LF, sometimes open the passive data connection (with or without TLS, with
or without resuming the control session), send bytes into it and drop it,
and vanish. At the end the server must still be running and take a fresh
login. Run it against the ASan build and look for reports:

    ASAN_OPTIONS=log_path=/tmp/orvel_asan UBSAN_OPTIONS=log_path=/tmp/orvel_ubsan \\
        ORVEL_BIN_DIR=build/asan python3 tests/fuzz_commands.py --seconds 180 --tls
"""
import argparse
import os
import random
import re
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time

from orvel_harness import OrvelServer, make_certificate

HERE = os.path.dirname(os.path.abspath(__file__))
# Words that would end the run itself (server shutdown, power control).
SKIPPED_WORDS = {"SHUT", "POWR"}
ARGS = ["", "/", "..", "../../..", "/pub", "/pub/a.bin", "a.bin", "*", "?", "-la", "-R", "**x",
        "%2e%2e", "\\..\\", "//pub//", "x" * 300, "x" * 2100, "\xff\xfe", "0", "-1",
        "99999999999999999999", "127,0,0,1,4,1", "|1|127.0.0.1|1025|", "|2|::1|1025|", "I", "A",
        "TLS", "SSL", "P", "C", "UTF8 ON", "1 2 3", "sub", "/pub/sub/", "new.bin", "HELP",
        "CHMOD 777 x", "a\x00b"]
PASSIVE = re.compile(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)|\|\|\|(\d+)\|")


def table_words():
    with open(os.path.join(HERE, "..", "src", "ftp", "command_table.cc")) as f:
        words = re.findall(r'\{"([A-Z0-9]+)",', f.read())
    return [w for w in words if w not in SKIPPED_WORDS]


def client_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Run:
    def __init__(self, srv, words, use_tls):
        self.srv, self.words, self.use_tls = srv, words, use_tls
        self.sessions = 0
        self.lock = threading.Lock()

    def data_connection(self, rng, host, reply, control):
        m = PASSIVE.search(reply)
        if not m:
            return
        port = int(m.group(5)) * 256 + int(m.group(6)) if m.group(5) else int(m.group(7))
        ds = socket.create_connection((host, port), timeout=2)
        if control is not None and rng.random() < 0.6:
            session = control.session if rng.random() < 0.5 else None
            try:
                ds = client_context().wrap_socket(ds, session=session)
            except (OSError, ValueError):
                pass
        if rng.random() < 0.5:
            ds.sendall(os.urandom(rng.randint(0, 5000)))
        if rng.random() < 0.5:
            ds.close()
        else:
            threading.Timer(rng.random(), ds.close).start()

    def session(self, rng):
        family = rng.choice([4, 6])
        host, port = ("::1", self.srv.port6) if family == 6 else ("127.0.0.1", self.srv.port)
        s = socket.socket(socket.AF_INET6 if family == 6 else socket.AF_INET)
        s.settimeout(3)
        s.connect((host, port))
        tls = None
        try:
            s.recv(4096)
            if self.use_tls and rng.random() < 0.5:
                s.sendall(b"AUTH TLS\r\n")
                s.recv(4096)
                if rng.random() < 0.9:
                    s = tls = client_context().wrap_socket(s)
                else:
                    s.sendall(os.urandom(rng.randint(1, 3000)))
            user = rng.choice(["admin", "admin.BACK", "admin.back"])
            s.sendall(("USER %s\r\nPASS pw\r\n" % user).encode())
            for _ in range(rng.randint(1, 40)):
                if rng.random() < 0.05:
                    s.sendall(os.urandom(rng.randint(1, 600)))
                else:
                    word = rng.choice(self.words + ["PASV", "EPSV", "RETR", "LIST", "STOR"])
                    arg = rng.choice(ARGS)
                    line = word + (" " + arg if arg else "")
                    if rng.random() < 0.1:
                        line = word[:rng.randint(1, 5)]
                    end = "\r\n" if rng.random() < 0.97 else "\n"
                    s.sendall((line + end).encode("utf-8", "surrogateescape"))
                try:
                    reply = s.recv(65536).decode("latin-1")
                except socket.timeout:
                    reply = ""
                if rng.random() < 0.7:
                    self.data_connection(rng, host, reply, tls)
                if rng.random() < 0.02:
                    break
        finally:
            s.close()

    def worker(self, seed, until):
        rng = random.Random(seed)
        while time.time() < until:
            try:
                self.session(rng)
            except (OSError, ValueError):
                pass
            with self.lock:
                self.sessions += 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--clients", type=int, default=8)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--tls", action="store_true", help="offer TLS and use it at random")
    args = p.parse_args()

    work = tempfile.mkdtemp(prefix="orvel_fuzz_")
    share, backup = os.path.join(work, "pub"), os.path.join(work, "bk")
    os.makedirs(os.path.join(share, "sub"))
    os.makedirs(backup)
    with open(os.path.join(share, "a.bin"), "wb") as f:
        f.write(os.urandom(200000))
    with open(os.path.join(backup, "b.bin"), "wb") as f:
        f.write(os.urandom(50000))
    accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                               "Access_upload": 9, "User_Name": "admin", "Pass_Word": "pw",
                               "Backup_dir": backup + "/"}}
    settings = {"Log_Level": 100, "Ipv6_Enable": 1, "Mlsd_Enable": 1, "Ipwall_Maxtrytimes": 100000}
    extra = None
    if args.tls:
        cert, key = make_certificate(work)
        settings.update({"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1})
        extra = {"OrvSvrSetStr": {"TLS_certificatefile": cert, "TLS_privatekeyfile": key}}
    srv = OrvelServer(settings=settings, accounts=accounts, shares=["0:0*pub*%s/" % share],
                      extra_sections=extra)
    srv.start()
    ok = False
    try:
        run = Run(srv, table_words(), args.tls)
        until = time.time() + args.seconds
        threads = [threading.Thread(target=run.worker, args=(args.seed * 7919 + i, until))
                   for i in range(args.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        state = srv.status()
        with socket.create_connection(("127.0.0.1", srv.port), timeout=5) as s:
            f = s.makefile("rb")
            f.readline()
            s.sendall(b"USER admin\r\nPASS pw\r\n")
            f.readline()
            login = f.readline().decode(errors="replace").strip()
        ok = state == "running" and login.startswith("230 ")
        print("%d sessions; server %s; fresh login: %s" % (run.sessions, state, login))
    finally:
        srv.stop()
        srv.close()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
