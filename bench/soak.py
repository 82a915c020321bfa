#!/usr/bin/env python3
"""Soak run: orveld under a steady mixed load for some minutes, watched from
/proc, every byte it hands out checked.

For --minutes (10) the script keeps, per family (IPv4 on 127.0.0.1, IPv6 on
::1), --sessions (60) FTP sessions busy in the backup view of the account
"admin": most of them Python ftplib sessions that log in, list, download,
upload, download back and delete in turn, --dialect of them (10) orvelftp
processes (get, put, sync down, sync up, ls). Beside them HTTP clients fetch
long-time share links with byte ranges, and hostile clients work from a
network namespace of the script's own (so the firewall blocks their
addresses, never loopback): wrong passwords until the FTP firewall refuses
the address, garbage FTP commands and HTTP requests, and slow HTTP heads.
SNAP runs once a minute. Every few seconds the server's RSS, threads and
descriptors are read from /proc.

Every downloaded file, range and uploaded file is compared by SHA-256 with
its source. The report gives bytes moved, operations, errors by kind (the
server's failures: these make the exit status 1), expected refusals by kind
(the session limit, the firewall blocking the hostile addresses), the /proc
figures over time and a growth verdict after the first minute.

Run as root (namespace, veth pair) with a release build:
    bench/run_soak.sh [--minutes 10] [--sessions 60] ...
or directly: bench/soak.py --bin-dir build/release
Everything it starts is stopped and its temporary folder removed at the end,
also on Ctrl-C."""
import argparse
import collections
import ftplib
import hashlib
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD_BYTES = 18
USER = "admin"
SAMPLES_PER_KIND = 3


class Stats:
    """Counters shared by all client threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.bytes = collections.Counter()
        self.ops = collections.Counter()
        self.errors = collections.Counter()
        self.expected = collections.Counter()
        self.samples = collections.defaultdict(list)
        self.verified = collections.Counter()  # kind -> files/ranges checked by SHA-256
        self.corrupt = collections.Counter()

    def add_bytes(self, kind, n):
        with self.lock:
            self.bytes[kind] += n

    def op(self, kind):
        with self.lock:
            self.ops[kind] += 1

    def error(self, kind, detail=""):
        with self.lock:
            self.errors[kind] += 1
            if detail and len(self.samples[kind]) < SAMPLES_PER_KIND:
                self.samples[kind].append("%.0fs %s" % (time.monotonic() - START, detail[:300]))

    def refusal(self, kind):
        with self.lock:
            self.expected[kind] += 1

    def check(self, kind, data_sha, want_sha, detail):
        """Counts a SHA-256 comparison; a mismatch is an error of its own."""
        with self.lock:
            self.verified[kind] += 1
        if data_sha != want_sha:
            with self.lock:
                self.corrupt[kind] += 1
            self.error("corrupt " + kind, detail)
            return False
        return True


START = time.monotonic()
STATS = Stats()
STOP = threading.Event()
CHILDREN = set()        # Popen objects started here and still running
CHILDREN_LOCK = threading.Lock()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def free_port():
    """A port free on 127.0.0.1 and ::1 right now, below the ephemeral range."""
    for _ in range(500):
        port = random.randint(20000, 32000)
        try:
            with socket.socket(socket.AF_INET6) as s6:
                s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s6.bind(("::1", port))
            with socket.socket() as s4:
                s4.bind(("0.0.0.0", port))
        except OSError:
            continue
        return port
    raise RuntimeError("no free port")


def run_child(cmd, timeout, **kw):
    """subprocess.run with the child registered, so that a stop kills it."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, **kw)
    with CHILDREN_LOCK:
        CHILDREN.add(p)
    try:
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out, err
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, out, err
    finally:
        with CHILDREN_LOCK:
            CHILDREN.discard(p)


# ----------------------------------------------------------------- the data

def make_source(root, rng):
    """The files every client reads: name -> (size, sha, bytes). Sizes from 0
    bytes to 4 MiB; folder a/ holds small files, b/ larger ones (the sync
    workloads copy one of them whole)."""
    sizes = {"empty.bin": 0, "one.bin": 1, "page.bin": 4095, "odd.bin": (1 << 20) + 7,
             "big.bin": 4 << 20, "mid.bin": 300001}
    for i in range(12):
        sizes["a/s%02d.bin" % i] = rng.randint(1, 64 << 10)
    for i in range(6):
        sizes["b/m%02d.bin" % i] = rng.randint(256 << 10, 2 << 20)
    files = {}
    for name, size in sizes.items():
        data = rng.randbytes(size)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files[name] = (size, sha(data), data)
    return files


# ------------------------------------------------------------ the server

class Server:
    def __init__(self, tmp, bin_dir, args):
        self.tmp, self.bin_dir = tmp, bin_dir
        self.base = os.path.join(tmp, "base")
        self.config = os.path.join(self.base, "config")
        self.backup = os.path.join(tmp, "backup")
        self.src = os.path.join(self.backup, "src")
        self.up = os.path.join(self.backup, "up")
        os.makedirs(self.config)
        os.makedirs(self.up)
        self.password = os.urandom(PASSWORD_BYTES).hex()
        self.env = dict(os.environ)
        self.env["ORVEL_SERVICE_DIR"] = os.path.join(tmp, "services")
        # Power requests (a timed shutdown, keep-awake) are only written down.
        self.env["ORVEL_POWER_RECORD"] = os.path.join(tmp, "power_record")
        self.orvelcfg = os.path.join(bin_dir, "orvelcfg")
        self.pid = 0
        self.installed = False
        self.args = args

    def configure(self):
        self.port, self.port6, self.http_port, self.fix_port = (free_port() for _ in range(4))
        encoded = subprocess.run([self.orvelcfg, "password", "encode"], input=self.password,
                                 capture_output=True, text=True, check=True).stdout.strip()
        settings = {
            "Ipv4_Enable": 1, "Ipv6_Enable": 1,
            "Port_Service": self.port, "Port_Serviceipv6": self.port6,
            "Http_serviceport": self.http_port, "Http_serviceportipv6": self.http_port,
            "Port_FixDataConnect": self.fix_port, "Port_FixDataConnectIPV6": self.fix_port,
            "Log_Level": 1, "Report_Disable": 1, "User_Max": 63,
            "Ftp_StdClients": 1, "Mlsd_Enable": 1, "Disable_Autodelmapfile": 1,
            # The hostile addresses are blocked after 10 wrong passwords
            # (HTTP: 9 failures) and let go 30 s after their last failure,
            # so the soak sees several rounds of blocking.
            "Ipwall_Maxtrytimes": 3, "Ipwall_Maxrecordsec": 30, "Ipwall_Loopgapsec": 3,
        }
        with open(os.path.join(self.config, "set.ini"), "w") as f:
            f.write("[OrvSvrSet]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))
        with open(os.path.join(self.config, "myaccount.ini"), "w") as f:
            f.write("[User_admin]\nActive_Mode=1\nAccess_Level=9\nAccess_OutLevel=9\n"
                    "User_Name=%s\nSPass_Word=%s\nBackup_dir=%s/\n" % (USER, encoded, self.backup))
        with open(os.path.join(self.config, "myshare.txt"), "w") as f:
            f.write("0:0*pub*%s\r\n" % self.src)

    def cfg(self, *args, check=True):
        r = subprocess.run([self.orvelcfg, "service", *args], env=self.env,
                           capture_output=True, text=True, timeout=120)
        if check and r.returncode != 0:
            raise RuntimeError("orvelcfg service %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r

    def start(self):
        self.cfg("install", "--base", self.base)
        self.installed = True
        for _ in range(3):
            r = self.cfg("start", check=False)
            if r.returncode == 0:
                break
            if "code 98" not in r.stderr:  # a port taken meanwhile: draw anew
                raise RuntimeError("orvelcfg service start: %s%s" % (r.stdout, r.stderr))
            self.configure()
        else:
            raise RuntimeError("no free ports for the server")
        with open(os.path.join(self.env["ORVEL_SERVICE_DIR"], "Home_file_service", "state",
                               "status")) as f:
            for line in f:
                if line.startswith("pid="):
                    self.pid = int(line[4:])
        if not self.pid:
            raise RuntimeError("no pid in the service status")

    def alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
        except (OSError, IndexError):
            return False

    def stop(self):
        """Stops and uninstalls; returns how the stop went (text)."""
        if not self.installed:
            return "not started"
        r = self.cfg("stop", check=False)
        deadline = time.time() + 15
        while self.pid and self.alive() and time.time() < deadline:
            time.sleep(0.1)
        outcome = "stopped (orvelcfg exit %d)" % r.returncode
        if self.pid and self.alive():
            os.kill(self.pid, signal.SIGKILL)
            outcome = "did not stop within 15 s, killed"
        self.cfg("uninstall", check=False)
        self.installed = False
        return outcome


# ------------------------------------------------------------ the namespace

class Namespace:
    """A second machine for the hostile clients: a namespace joined by a veth
    pair, with three addresses per family inside (wrong passwords, garbage,
    slow heads). Benchmark ranges (198.18.0.0/15, 2001:db8::/32) only."""

    def __init__(self):
        tag = os.getpid()
        self.name = "orvsoak%d" % tag
        self.out, self.inside = "orvso%d" % tag, "orvsi%d" % tag
        third = tag % 250 + 1
        self.host4 = "198.18.%d.1" % third
        self.host6 = "2001:db8:50a%x::1" % (tag % 16)
        self.addr4 = ["198.18.%d.%d" % (third, n) for n in (2, 3, 4)]
        self.addr6 = ["2001:db8:50a%x::%d" % (tag % 16, n) for n in (2, 3, 4)]
        self.made = []

    def ip(self, *args, inside=False):
        cmd = (["ip", "netns", "exec", self.name] if inside else []) + ["ip", *args]
        subprocess.run(cmd, check=True, capture_output=True)

    def create(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        self.made.append(["ip", "netns", "del", self.name])
        self.ip("link", "add", self.out, "type", "veth", "peer", "name", self.inside)
        self.made.append(["ip", "link", "del", self.out])
        self.ip("link", "set", self.inside, "netns", self.name)
        self.ip("addr", "add", self.host4 + "/24", "dev", self.out)
        self.ip("addr", "add", self.host6 + "/64", "dev", self.out, "nodad")
        self.ip("link", "set", self.out, "up")
        self.ip("link", "set", "lo", "up", inside=True)
        for a in self.addr4:
            self.ip("addr", "add", a + "/24", "dev", self.inside, inside=True)
        for a in self.addr6:
            self.ip("addr", "add", a + "/64", "dev", self.inside, "nodad", inside=True)
        self.ip("link", "set", self.inside, "up", inside=True)

    def remove(self):
        for cmd in reversed(self.made):
            subprocess.run(cmd, capture_output=True)
        self.made = []


# --------------------------------------------------------------- the clients

def classify(exc):
    if isinstance(exc, (socket.timeout, TimeoutError)):
        return "timeout"
    if isinstance(exc, ftplib.Error):
        return "reply " + str(exc)[:3]
    if isinstance(exc, EOFError):
        return "closed by server"
    return type(exc).__name__


class FtpWorker(threading.Thread):
    """One ftplib session after another in the backup view: log in, then a
    few steps (list, download, upload with checks), then QUIT."""

    def __init__(self, srv, files, family, index, pause):
        super().__init__(daemon=True)
        self.srv, self.files, self.family, self.index = srv, files, family, index
        self.host = "127.0.0.1" if family == 4 else "::1"
        self.port = srv.port if family == 4 else srv.port6
        self.rng = random.Random(family * 1000 + index)
        self.pause = pause
        self.folder = "v%d-%02d" % (family, index)
        os.makedirs(os.path.join(srv.up, self.folder), exist_ok=True)
        self.kind = "ftplib v%d" % family

    def connect(self):
        ftp = ftplib.FTP()
        try:
            ftp.connect(self.host, self.port, timeout=30)
        except (EOFError, ConnectionResetError):
            # The session table is full: closed before the greeting.
            STATS.refusal("ftp session limit (closed before greeting) v%d" % self.family)
            return None
        ftp.login(USER + ".back", self.srv.password)
        STATS.op(self.kind + " login")
        return ftp

    def run(self):
        while not STOP.is_set():
            step = "connect"
            ftp = None
            try:
                ftp = self.connect()
                if ftp is None:
                    STOP.wait(0.2 + self.rng.random() * 0.3)
                    continue
                for _ in range(self.rng.randint(3, 10)):
                    if STOP.is_set():
                        break
                    step = self.rng.choice(("list", "download", "download", "upload"))
                    getattr(self, step)(ftp)
                    STOP.wait(self.pause * self.rng.random() * 2)
                step = "quit"
                ftp.quit()
            except Exception as e:  # noqa: BLE001 - every failure is counted by kind
                if not STOP.is_set():
                    STATS.error("%s %s: %s" % (self.kind, step, classify(e)), repr(e))
                    STOP.wait(1)
            finally:
                if ftp is not None:
                    ftp.close()

    def list(self, ftp):
        folder = self.rng.choice(("/src", "/src/a", "/src/b", "/up/" + self.folder))
        lines = []
        how = self.rng.choice(("LIST", "NLST", "MLSD"))
        ftp.cwd(folder)
        ftp.retrlines(how, lines.append)
        ftp.cwd("/")
        if folder == "/src/a" and not any("s00.bin" in line for line in lines):
            STATS.error("%s %s listing lacks a file" % (self.kind, how), repr(lines[:3]))
        STATS.op("%s %s" % (self.kind, how))

    def download(self, ftp):
        name = self.rng.choice(sorted(self.files))
        size, want, _ = self.files[name]
        h = hashlib.sha256()
        got = [0]

        def take(block):
            h.update(block)
            got[0] += len(block)
        ftp.retrbinary("RETR /src/" + name, take, blocksize=1 << 16)
        STATS.add_bytes("ftp download", got[0])
        STATS.check("ftp download", h.hexdigest(), want, "%s: %d of %d bytes" % (name, got[0], size))
        STATS.op(self.kind + " RETR")

    def upload(self, ftp):
        data = self.rng.randbytes(self.rng.choice((0, 1, 1000, 65536, 700001, 2 << 20)))
        name = "u%d.bin" % self.rng.randint(0, 3)
        remote = "/up/%s/%s" % (self.folder, name)
        ftp.storbinary("STOR " + remote, io.BytesIO(data), blocksize=1 << 16)
        STATS.add_bytes("ftp upload", len(data))
        STATS.op(self.kind + " STOR")
        path = os.path.join(self.srv.up, self.folder, name)
        STATS.check("upload on disk", file_sha(path), sha(data), remote)
        back = io.BytesIO()
        ftp.retrbinary("RETR " + remote, back.write, blocksize=1 << 16)
        STATS.add_bytes("ftp download", len(back.getvalue()))
        STATS.check("ftp download", sha(back.getvalue()), sha(data), remote + " read back")
        ftp.delete(remote)
        STATS.op(self.kind + " DELE")
        if os.path.exists(path):
            STATS.error("%s DELE" % self.kind, remote + " still on disk")


class DialectWorker(threading.Thread):
    """orvelftp runs, one after another: get, put, sync down, sync up, ls."""

    def __init__(self, srv, files, family, index, pause, work):
        super().__init__(daemon=True)
        self.srv, self.files, self.family, self.index = srv, files, family, index
        self.rng = random.Random(family * 1000 + 500 + index)
        self.pause = pause
        self.folder = "o%d-%02d" % (family, index)
        os.makedirs(os.path.join(srv.up, self.folder), exist_ok=True)
        self.work = os.path.join(work, self.folder)
        host = "127.0.0.1" if family == 4 else "[::1]"
        port = srv.port if family == 4 else srv.port6
        self.url = "ftp://%s.back@%s:%d" % (USER, host, port)
        self.env = dict(os.environ, ORVELFTP_PASSWORD=srv.password)
        self.exe = os.path.join(srv.bin_dir, "orvelftp")
        self.kind = "orvelftp v%d" % family

    def orvelftp(self, what, *args):
        code, out, err = run_child([self.exe, "-q", "--timeout-ms", "30000", *args], 180,
                                   env=self.env)
        if STOP.is_set():
            return None
        if code == 0:
            STATS.op("%s %s" % (self.kind, what))
            return out.decode(errors="replace")
        text = err.decode(errors="replace").strip().replace("\n", " | ")
        if code == 102 and ("closed" in text or "greeting" in text):
            STATS.refusal("ftp session limit (orvelftp: %s) v%d" % (text[:60], self.family))
        elif code is None:
            STATS.error("%s %s: hung (killed after 180 s)" % (self.kind, what), text)
        else:
            STATS.error("%s %s: exit %d" % (self.kind, what, code), text)
        return None

    def run(self):
        while not STOP.is_set():
            shutil.rmtree(self.work, ignore_errors=True)
            os.makedirs(self.work)
            step = self.rng.choice(("get", "get", "put", "sync down", "sync up", "ls"))
            try:
                getattr(self, step.replace(" ", "_"))()
            except Exception as e:  # noqa: BLE001
                if not STOP.is_set():
                    STATS.error("%s %s: %s" % (self.kind, step, classify(e)), repr(e))
            STOP.wait(self.pause * self.rng.random() * 2)
        shutil.rmtree(self.work, ignore_errors=True)

    def get(self):
        name = self.rng.choice(sorted(self.files))
        local = os.path.join(self.work, "got.bin")
        if self.orvelftp("get", "get", "%s/src/%s" % (self.url, name), local) is None:
            return
        size, want, _ = self.files[name]
        STATS.add_bytes("orvelftp download", size)
        STATS.check("orvelftp download", file_sha(local), want, name)

    def put(self):
        data = self.rng.randbytes(self.rng.choice((1, 5000, 300000, 3 << 20)))
        local = os.path.join(self.work, "put%d.bin" % self.rng.randint(0, 3))
        with open(local, "wb") as f:
            f.write(data)
        if self.orvelftp("put", "put", local, "%s/up/%s/" % (self.url, self.folder)) is None:
            return
        STATS.add_bytes("orvelftp upload", len(data))
        path = os.path.join(self.srv.up, self.folder, os.path.basename(local))
        STATS.check("upload on disk", file_sha(path), sha(data), path)
        os.remove(path)

    def sync_down(self):
        folder = self.rng.choice(("a", "b"))
        local = os.path.join(self.work, folder)
        if self.orvelftp("sync down", "sync", "%s/src/%s" % (self.url, folder), local) is None:
            return
        names = [n for n in self.files if n.startswith(folder + "/")]
        for name in names:
            size, want, _ = self.files[name]
            path = os.path.join(self.work, name)
            got = file_sha(path) if os.path.exists(path) else "missing"
            STATS.add_bytes("orvelftp download", size if got == want else 0)
            STATS.check("orvelftp download", got, want, "sync " + name)

    def sync_up(self):
        tree = os.path.join(self.work, "tree")
        made = {}
        for i in range(self.rng.randint(3, 12)):
            data = self.rng.randbytes(self.rng.randint(0, 200000))
            rel = "d%d/f%02d.bin" % (i % 3, i)
            os.makedirs(os.path.join(tree, "d%d" % (i % 3)), exist_ok=True)
            with open(os.path.join(tree, rel), "wb") as f:
                f.write(data)
            made[rel] = sha(data)
        target = "sync%d" % self.rng.randint(0, 1)
        if self.orvelftp("sync up", "sync", tree,
                         "%s/up/%s/%s" % (self.url, self.folder, target)) is None:
            return
        root = os.path.join(self.srv.up, self.folder, target)
        for rel, want in made.items():
            path = os.path.join(root, rel)
            got = file_sha(path) if os.path.exists(path) else "missing"
            STATS.add_bytes("orvelftp upload", os.path.getsize(path) if got == want else 0)
            STATS.check("upload on disk", got, want, "sync up " + rel)
        shutil.rmtree(root, ignore_errors=True)

    def ls(self):
        out = self.orvelftp("ls", "ls", "%s/src/a/" % self.url)
        if out is not None and "s00.bin" not in out:
            STATS.error("%s ls: listing lacks a file" % self.kind, out[:200])


class HttpWorker(threading.Thread):
    """Fetches long-time share links with byte ranges, one request per
    connection, and checks every body against the source's bytes."""

    def __init__(self, srv, files, links, family, index, pause):
        super().__init__(daemon=True)
        self.srv, self.files, self.links = srv, files, links
        self.host = "127.0.0.1" if family == 4 else "::1"
        self.family = family
        self.rng = random.Random(family * 1000 + 800 + index)
        self.pause = pause
        self.kind = "http v%d" % family

    def run(self):
        while not STOP.is_set():
            try:
                self.fetch()
            except Exception as e:  # noqa: BLE001
                if not STOP.is_set():
                    STATS.error("%s: %s" % (self.kind, classify(e)), repr(e))
                    STOP.wait(1)
            STOP.wait(self.pause * self.rng.random() * 2)

    def fetch(self):
        name = self.rng.choice(sorted(self.links))
        size, _, data = self.files[name]
        shape = self.rng.choice(("whole", "range", "range", "open", "suffix"))
        first, last = 0, size - 1
        if shape == "range":
            first = self.rng.randrange(size)
            last = self.rng.randrange(first, size)
            extra = "Range: bytes=%d-%d\r\n" % (first, last)
        elif shape == "open":
            first = self.rng.randrange(size)
            extra = "Range: bytes=%d-\r\n" % first
        elif shape == "suffix":
            n = self.rng.randint(1, size)
            first = size - n
            extra = "Range: bytes=-%d\r\n" % n
        else:
            extra = ""
        request = ("GET /%s HTTP/1.1\r\nHost: soak\r\n%sConnection: close\r\n\r\n"
                   % (self.links[name], extra)).encode()
        family = socket.AF_INET6 if self.family == 6 else socket.AF_INET
        with socket.socket(family) as s:
            s.settimeout(30)
            s.connect((self.host, self.srv.http_port))
            s.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            head, _, body = got.partition(b"\r\n\r\n")
            status = head.split(b" ", 2)[1].decode(errors="replace") if head else "none"
            want_status = "200" if shape == "whole" else "206"
            if status != want_status:
                STATS.error("%s %s: status %s" % (self.kind, shape, status), head[:200].decode(
                    errors="replace"))
                return
            length = int(head.lower().split(b"content-length:", 1)[1].split(b"\r\n", 1)[0])
            h = hashlib.sha256(body)
            have = len(body)
            while have < length:
                chunk = s.recv(1 << 18)
                if not chunk:
                    break
                h.update(chunk)
                have += len(chunk)
        STATS.add_bytes("http", have)
        STATS.check("http range" if extra else "http whole", h.hexdigest(),
                    sha(data[first:last + 1]), "%s %s %d-%d: %d bytes" % (name, shape, first,
                                                                          last, have))
        STATS.op("%s %s" % (self.kind, shape))


def make_links(srv, files):
    """Long-time links (anyone, either family) for the non-empty top files."""
    links = {}
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", srv.port, timeout=30)
    ftp.login(USER, srv.password)
    for name, (size, _, _) in sorted(files.items()):
        if size == 0 or name.startswith("a/"):
            continue
        reply = ftp.sendcmd("LMPF /pub/" + name)
        links[name] = reply.split(" ", 1)[1].strip()
    ftp.quit()
    return links


class Snapper(threading.Thread):
    """SNAP once a minute through an administrator's session."""

    def __init__(self, srv):
        super().__init__(daemon=True)
        self.srv = srv
        self.sessions = []  # (t, IPv4 sessions, IPv6 sessions) from INFO

    def info(self, ftp):
        m = re.search(r"Server information \(Ipv4=(\d+) Ipv6=(\d+)", ftp.sendcmd("INFO"))
        if m:
            self.sessions.append((round(time.monotonic() - START), int(m.group(1)),
                                  int(m.group(2))))

    def run(self):
        while not STOP.wait(60):
            try:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.srv.port, timeout=30)
                ftp.login(USER, self.srv.password)
                reply = ftp.sendcmd("SNAP")
                self.info(ftp)
                ftp.quit()
                if reply.startswith("200 Success"):
                    STATS.op("SNAP")
                else:
                    STATS.error("SNAP: " + reply[:40], reply)
            except (EOFError, ConnectionResetError):
                STATS.refusal("ftp session limit (SNAP session)")
            except Exception as e:  # noqa: BLE001
                STATS.error("SNAP: " + classify(e), repr(e))


class Sampler(threading.Thread):
    """RSS, threads and descriptors of the server every few seconds."""

    def __init__(self, srv, every):
        super().__init__(daemon=True)
        self.srv, self.every = srv, every
        self.rows = []
        self.died_at = None

    def sample(self):
        pid = self.srv.pid
        with open("/proc/%d/status" % pid) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        fds = len(os.listdir("/proc/%d/fd" % pid))
        return {"t": round(time.monotonic() - START, 1),
                "rss_kb": int(status["VmRSS"].split()[0]),
                "threads": int(status["Threads"]), "fds": fds,
                "load": os.getloadavg()[0]}

    def run(self):
        while True:
            if not self.srv.alive():
                self.died_at = time.monotonic() - START
                STATS.error("server process ended", "at %.0f s" % self.died_at)
                STOP.set()
                return
            try:
                self.rows.append(self.sample())
            except (OSError, KeyError, ValueError):
                pass
            if STOP.wait(self.every):
                return


HOSTILE = r"""
import json, os, random, signal, socket, sys, threading, time
server4, server6, ftp4, ftp6, http, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), \
    int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
wrong4, garbage4, slow4, wrong6, garbage6, slow6 = sys.argv[7:13]
end = time.time() + seconds
lock = threading.Lock()
counts = {}
blocked_after = []
def count(key, n=1):
    with lock:
        counts[key] = counts.get(key, 0) + n

def conn(server, port, source, timeout=15):
    fam = socket.AF_INET6 if ":" in server else socket.AF_INET
    s = socket.socket(fam)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((server, port))
    return s

def line(s, buf):
    while b"\r\n" not in buf[0]:
        c = s.recv(4096)
        if not c:
            return ""
        buf[0] += c
    l, buf[0] = buf[0].split(b"\r\n", 1)
    return l.decode("latin-1")

def reply(s, buf):
    first = line(s, buf)
    if len(first) >= 4 and first[3] == "-":
        while True:
            l = line(s, buf)
            if not l or (l[:3] == first[:3] and l[3:4] == " "):
                break
    return first

def wrong_passwords(server, port, source, fam):
    tries = 0
    was_blocked = False
    while time.time() < end:
        try:
            s = conn(server, port, source)
            buf = [b""]
            greet = reply(s, buf)
            if not greet:
                count("%s ftp closed before greeting (session limit)" % fam)
                s.close(); time.sleep(0.5); continue
            s.sendall(b"USER admin\r\n")
            r = reply(s, buf)
            if r.startswith("550") and "firewall" in r:
                count("%s wrong password: refused by firewall" % fam)
                if not was_blocked:
                    blocked_after.append((fam, tries))
                    count("%s wrong password: times blocked" % fam)
                was_blocked = True
                tries = 0
                s.close(); time.sleep(1); continue
            was_blocked = False
            s.sendall(("PASS wrong-%d\r\n" % random.randint(0, 10**9)).encode())
            r = reply(s, buf)
            tries += 1
            if r.startswith("230"):
                count("ERROR %s wrong password accepted" % fam)
            elif r:
                count("%s wrong password: %s" % (fam, r[:3]))
            else:
                count("%s wrong password: closed" % fam)
            s.close()
        except OSError as e:
            count("%s wrong password: %s" % (fam, type(e).__name__))
            time.sleep(0.5)
        time.sleep(0.1)

JUNK = [b"\x00\x01\x02garbage\xff\xfe", b"X" * 5000, b"RETR ../../../../etc/passwd",
        b"PORT 1,2,3", b"EPRT |9|::1|x|", b"CWD " + b"../" * 200, b"\xc3\x28\xa0\xa1",
        b"USER", b"PASS", b"SITE \x00", b"LIST -" + b"R" * 300, b"TYPE Z", b"REST -5"]

def garbage_ftp(server, port, source, fam):
    while time.time() < end:
        try:
            s = conn(server, port, source)
            buf = [b""]
            if not reply(s, buf):
                count("%s ftp closed before greeting (session limit)" % fam)
                s.close(); time.sleep(0.5); continue
            for _ in range(random.randint(3, 20)):
                junk = random.choice(JUNK + [os.urandom(random.randint(1, 200))
                                             .replace(b"\r", b"").replace(b"\n", b"")])
                s.sendall(junk + b"\r\n")
                try:
                    r = reply(s, buf)
                except socket.timeout:
                    # The server looks at a line only once 4 bytes are in:
                    # a shorter one waits for more (until the login time-out).
                    count("%s garbage ftp: no reply to a line under 4 bytes (as meant)" % fam
                          if len(junk) < 2 else
                          "ERROR %s garbage ftp: no reply in 15 s to %r" % (fam, junk[:20]))
                    break
                if not r:
                    count("%s garbage ftp: closed by server" % fam)
                    break
                count("%s garbage ftp: reply %s" % (fam, r[:3]))
            s.close()
        except OSError as e:
            count("%s garbage ftp: %s" % (fam, type(e).__name__))
        time.sleep(0.2)

def http_exchange(server, port, source, data):
    s = conn(server, port, source)
    s.sendall(data)
    got = b""
    while True:
        c = s.recv(65536)
        if not c:
            break
        got += c
    s.close()
    return got

def garbage_http(server, port, source, fam):
    while time.time() < end:
        junk = random.choice([b"BLAH\r\n\r\n", os.urandom(300) + b"\r\n\r\n",
                              b"GET /no-such-link HTTP/1.1\r\nHost: x\r\n\r\n",
                              b"GET / HTTP/1.1\r\nRange: bytes=9-1\r\n\r\n",
                              b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\n\r\n"])
        try:
            got = http_exchange(server, port, source, junk)
            if not got:
                count("%s garbage http: closed at once (firewall)" % fam)
            else:
                count("%s garbage http: %s" % (fam, got.split(b"\r\n", 1)[0][:30].decode("latin-1")))
        except OSError as e:
            count("%s garbage http: %s" % (fam, type(e).__name__))
        time.sleep(0.3)

def slow_head(server, port, source, fam):
    while time.time() < end:
        try:
            s = conn(server, port, source, timeout=100)
            started = time.time()
            s.sendall(b"G")
            s.settimeout(2)  # one byte every 2 s
            result = None
            for b in b"ET /slow HTTP/1.1\r\nHost: slow\r\nX-Pad: " + b"p" * 40:
                try:
                    c = s.recv(4096)
                    result = "answered %s" % c.split(b"\r\n", 1)[0][:30].decode("latin-1") \
                        if c else "closed by server"
                    break
                except socket.timeout:
                    pass
                if time.time() > end:
                    result = "still open at the end"
                    break
                s.sendall(bytes([b]))
            if result is None:
                # The head never ends: the server has to time it out.
                s.settimeout(120)
                c = s.recv(4096)
                result = "closed by server" if not c else "answered %s" % c[:12]
            elapsed = time.time() - started
            if result == "closed by server" and elapsed < 1:
                result = "closed at once (firewall)"
            count("%s slow head: %s" % (fam, result))
            if result == "closed by server":
                count("%s slow head: seconds held" % fam, int(elapsed))
            s.close()
        except OSError as e:
            count("%s slow head: %s" % (fam, type(e).__name__))
            time.sleep(1)

threads = []
for fam, server, ftp, wrong, garbage, slow in (("v4", server4, ftp4, wrong4, garbage4, slow4),
                                               ("v6", server6, ftp6, wrong6, garbage6, slow6)):
    threads.append(threading.Thread(target=wrong_passwords, args=(server, ftp, wrong, fam)))
    threads.append(threading.Thread(target=garbage_ftp, args=(server, ftp, garbage, fam)))
    threads.append(threading.Thread(target=garbage_http, args=(server, http, garbage, fam)))
    for _ in range(4):
        threads.append(threading.Thread(target=slow_head, args=(server, http, slow, fam)))
for t in threads:
    t.daemon = True
    t.start()
def finish(*_):
    with lock:
        print(json.dumps({"counts": counts, "blocked_after": blocked_after}))
        sys.stdout.flush()
    os._exit(0)
signal.signal(signal.SIGTERM, finish)
for t in threads:
    t.join(max(0.0, end - time.time()) + 130)
finish()
"""


# --------------------------------------------------------------- the report

def minute_rows(rows, key):
    by = collections.defaultdict(list)
    for r in rows:
        by[int(r["t"] // 60)].append(r[key])
    return by


def growth(rows):
    """Per figure: the first minute's maximum, the range after it, the median
    of the second and the last minute, and a verdict. Growth means the last
    minute's median above everything the second minute reached (threads and
    descriptors) or more than 10 % + 4 MB above its median (RSS)."""
    out = {}
    for key in ("rss_kb", "threads", "fds"):
        by = minute_rows(rows, key)
        if len(by) < 3:
            out[key] = {"verdict": "too short to tell"}
            continue
        keys = sorted(by)
        first, second, last = by[keys[0]], by[keys[1]], by[keys[-1]]
        later = [v for k in keys[1:] for v in by[k]]
        med2, medl = statistics.median(second), statistics.median(last)
        if key == "rss_kb":
            grew = medl > med2 * 1.10 + 4096
        else:
            grew = medl > max(second)
        out[key] = {"first_minute_max": max(first), "after_min": min(later),
                    "after_max": max(later), "second_minute_median": med2,
                    "last_minute_median": medl, "verdict": "GROWTH" if grew else "flat"}
    return out


def report(args, srv, sampler, snapper, hostile, stop_outcome, elapsed, links):
    print("\n=== soak: %.1f minutes, %d FTP sessions per family (%d of them orvelftp), "
          "%d HTTP clients per family, hostile clients %s ===" % (
              elapsed / 60, args.sessions, args.dialect, args.http,
              "on" if hostile is not None else "off"))
    print("\nBytes moved:")
    for k, v in sorted(STATS.bytes.items()):
        print("  %-22s %10.1f MB" % (k, v / 1e6))
    print("  %-22s %10.1f MB" % ("total", sum(STATS.bytes.values()) / 1e6))
    print("\nSHA-256 checks (every file, range and upload):")
    for k, v in sorted(STATS.verified.items()):
        print("  %-22s %8d checked, %d wrong" % (k, v, STATS.corrupt[k]))
    print("\nOperations that succeeded:")
    for k, v in sorted(STATS.ops.items()):
        print("  %-30s %8d" % (k, v))
    print("\nErrors by kind (server failures):" + ("" if STATS.errors else " none"))
    for k, v in sorted(STATS.errors.items()):
        print("  %-50s %6d" % (k, v))
        for s in STATS.samples.get(k, []):
            print("      e.g. " + s)
    print("\nExpected refusals:" + ("" if STATS.expected else " none"))
    for k, v in sorted(STATS.expected.items()):
        print("  %-70s %6d" % (k, v))
    if hostile is not None:
        print("\nHostile clients (from the namespace):")
        for k, v in sorted(hostile.get("counts", {}).items()):
            print("  %-60s %6d" % (k, v))
        print("  blocked by the FTP firewall after (family, wrong passwords): %s"
              % hostile.get("blocked_after"))
    print("\nFTP sessions in use (INFO, once a minute, the asking session included): %s"
          % ", ".join("%d s: %d + %d" % s for s in snapper.sessions))
    print("\nServer over time (every %g s; one line per 30 s shown):" % args.sample)
    print("  %6s %9s %8s %5s %5s" % ("t s", "RSS MiB", "threads", "fds", "load"))
    last_shown = -30
    for r in sampler.rows:
        if r["t"] - last_shown >= 30 or r is sampler.rows[-1]:
            print("  %6.0f %9.1f %8d %5d %5.1f" % (r["t"], r["rss_kb"] / 1024, r["threads"],
                                                   r["fds"], r["load"]))
            last_shown = r["t"]
    g = growth(sampler.rows)
    print("\nAfter the first minute:")
    for key, v in g.items():
        if "first_minute_max" in v:
            print("  %-8s first minute max %s; after it %s..%s; median minute 2 %s, last "
                  "minute %s: %s" % (key, v["first_minute_max"], v["after_min"],
                                     v["after_max"], v["second_minute_median"],
                                     v["last_minute_median"], v["verdict"]))
        else:
            print("  %-8s %s" % (key, v["verdict"]))
    print("\nServer: %s during the run; %s" % (
        "alive" if sampler.died_at is None else "ENDED at %.0f s" % sampler.died_at,
        stop_outcome))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"bytes": STATS.bytes, "ops": STATS.ops, "errors": STATS.errors,
                       "samples": STATS.samples, "expected": STATS.expected,
                       "verified": STATS.verified, "corrupt": STATS.corrupt,
                       "hostile": hostile, "proc": sampler.rows, "growth": g,
                       "links": len(links), "stop": stop_outcome}, f, indent=1)
    bad = (STATS.errors or any(v.get("verdict") == "GROWTH" for v in g.values())
           or sampler.died_at is not None
           or any(k.startswith("ERROR") for k in (hostile or {}).get("counts", {})))
    print("\nVerdict: %s" % ("FAULTS FOUND" if bad else "clean"))
    return 1 if bad else 0


# -------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin-dir", default=os.path.join(here, "..", "build", "release"))
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--sessions", type=int, default=60, help="FTP sessions per family")
    ap.add_argument("--dialect", type=int, default=10,
                    help="of those, how many are orvelftp processes")
    ap.add_argument("--http", type=int, default=4, help="HTTP clients per family")
    ap.add_argument("--pause", type=float, default=0.5,
                    help="mean pause in seconds between one client's steps")
    ap.add_argument("--sample", type=float, default=5, help="seconds between /proc samples")
    ap.add_argument("--no-hostile", action="store_true")
    ap.add_argument("--json")
    args = ap.parse_args()
    if not 0 <= args.dialect <= args.sessions or args.sessions > 62:
        ap.error("--dialect within --sessions, --sessions at most 62 (63 slots per family)")
    bin_dir = os.path.abspath(args.bin_dir)
    for exe in ("orveld", "orvelcfg", "orvelftp"):
        if not os.access(os.path.join(bin_dir, exe), os.X_OK):
            ap.error("no %s in %s" % (exe, bin_dir))
    if not args.no_hostile and os.geteuid() != 0:
        ap.error("the hostile clients need root (network namespace); or --no-hostile")

    # SIGTERM ends the run as Ctrl-C does, through the same clean-up; SIGINT
    # too when the script was started in the background (where it comes ignored).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    tmp = tempfile.mkdtemp(prefix="orvel_soak_")
    os.chmod(tmp, 0o755)
    srv = Server(tmp, bin_dir, args)
    ns = Namespace()
    hostile_proc = None
    hostile = None
    threads = []
    sampler = None
    stop_outcome = "not stopped"
    links = {}
    snapper = None
    started = time.monotonic()
    code = 1
    try:
        files = make_source(srv.src, random.Random(24))
        srv.configure()
        srv.start()
        print("orveld %s: pid %d, FTP %d (IPv4) %d (IPv6), HTTP %d; folder %s" % (
            bin_dir, srv.pid, srv.port, srv.port6, srv.http_port, tmp), flush=True)
        links = make_links(srv, files)
        sampler = Sampler(srv, args.sample)
        sampler.start()
        if not args.no_hostile:
            ns.create()
            hostile_proc = subprocess.Popen(
                ["ip", "netns", "exec", ns.name, sys.executable, "-c", HOSTILE, ns.host4,
                 ns.host6, str(srv.port), str(srv.port6), str(srv.http_port),
                 str(args.minutes * 60), *ns.addr4, *ns.addr6],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        work = os.path.join(tmp, "clients")
        for family in (4, 6):
            for i in range(args.sessions - args.dialect):
                threads.append(FtpWorker(srv, files, family, i, args.pause))
            for i in range(args.dialect):
                threads.append(DialectWorker(srv, files, family, i, args.pause, work))
            for i in range(args.http):
                threads.append(HttpWorker(srv, files, links, family, i, args.pause))
        snapper = Snapper(srv)
        threads.append(snapper)
        for t in threads:
            t.start()
            time.sleep(0.02)  # not all at once: the listen queue is not the test
        deadline = started + args.minutes * 60
        while not STOP.is_set() and time.monotonic() < deadline:
            STOP.wait(min(30, max(0, deadline - time.monotonic())))
            if not STOP.is_set():
                print("  %4.0f s: %.0f MB moved, %d checks, %d errors, %d expected refusals"
                      % (time.monotonic() - started, sum(STATS.bytes.values()) / 1e6,
                         sum(STATS.verified.values()), sum(STATS.errors.values()),
                         sum(STATS.expected.values())), flush=True)
        STOP.set()
        code = 0
    except KeyboardInterrupt:
        print("\ninterrupted: stopping", flush=True)
        STOP.set()
        code = 130
    finally:
        STOP.set()
        elapsed = time.monotonic() - started
        end_by = time.monotonic() + 45
        for t in threads:
            t.join(max(0.1, end_by - time.monotonic()))
        with CHILDREN_LOCK:
            for p in list(CHILDREN):
                p.kill()
        if hostile_proc is not None:
            if hostile_proc.poll() is None:
                hostile_proc.terminate()
            try:
                out, err = hostile_proc.communicate(timeout=20)
                hostile = json.loads(out.decode().strip().splitlines()[-1])
            except (subprocess.TimeoutExpired, ValueError, IndexError) as e:
                hostile_proc.kill()
                hostile_proc.communicate()
                hostile = {"counts": {"ERROR hostile script gave no figures: %r" % e: 1}}
        if sampler is not None:
            sampler.join(args.sample + 5)
        stop_outcome = srv.stop() if srv.installed else stop_outcome
        ns.remove()
        if code != 130 and sampler is not None:
            code = report(args, srv, sampler, snapper, hostile, stop_outcome, elapsed, links)
        shutil.rmtree(tmp, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
