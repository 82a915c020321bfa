"""orvelftp sync against the real server: a tree of a few hundred files
(empty files, files across several blocks, nested empty folders) goes up
with STOM and comes back down with RETM, over plain FTP and explicit TLS,
in the backup view and the share view, through passive data connections
and through the fixed data port (--fixed-port); every file's SHA-256 and
time match, a second run moves nothing, a changed file moves alone, --delete
removes what the source lost. A proxy on the data connection flips one byte
in flight: the block checksum catches it in both directions and the damaged
file never stands under its name. The joint protocol's own answers (wrong
keys, verbs in the wrong direction, bad names) are driven with raw
sockets."""
import hashlib
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, make_certificate

BIN_DIR = os.environ.get("ORVEL_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "asan"))
ORVELFTP = os.path.join(BIN_DIR, "orvelftp")
PASSWORD = "Secret-1"
TIMEOUT = 300


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def tree_state(root):
    """{relative path: (sha, mtime)} of files and {relative path: None} of
    folders, without temporary names."""
    state = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        for d in dirs:
            state[os.path.normpath(os.path.join(rel_folder, d))] = None
        for f in files:
            path = os.path.join(folder, f)
            state[os.path.normpath(os.path.join(rel_folder, f))] = (
                file_sha(path), int(os.stat(path).st_mtime))
    return state


def make_tree(root, seed=7):
    rnd = random.Random(seed)
    sizes = [0, 1, 17, 4096, 65536, 70001, 512000, 512001, 1200003]
    base_time = 1600000000
    n = 0
    for top in range(4):
        for sub in range(3):
            folder = os.path.join(root, "d%d" % top, "s%d" % sub)
            os.makedirs(folder, exist_ok=True)
            for _ in range(25):
                size = rnd.choice(sizes[:6]) if n % 40 else rnd.choice(sizes)
                path = os.path.join(folder, "f%03d.bin" % n)
                with open(path, "wb") as f:
                    f.write(rnd.randbytes(size))
                os.utime(path, (base_time + n * 37, base_time + n * 37))
                n += 1
    for i in range(20):
        path = os.path.join(root, "top%02d.txt" % i)
        with open(path, "wb") as f:
            f.write(b"line %d\n" % i * (i + 1))
        os.utime(path, (base_time - i, base_time - i))
    os.makedirs(os.path.join(root, "empty", "deeper", "deepest"))
    os.makedirs(os.path.join(root, "d0", "nothing"))
    return n + 20


class SyncFixture:
    def __init__(self, tls=False, fixed_port=False):
        self.dir = tempfile.mkdtemp(prefix="orvel_joint_")
        self.backup = os.path.join(self.dir, "backup")
        os.makedirs(self.backup)
        self.local = os.path.join(self.dir, "local")
        os.makedirs(self.local)
        self.count = make_tree(self.local)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {"User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                                       Backup_dir=self.backup + "/")}
        settings = {"Log_Level": 11, "DebugMode_Enable": 1, "BackupHash_Mode": 2,
                    "FtpHash_Mode": 2, "FixDataLog_Enable": 1}
        self.fixed_port = fixed_port
        extra = None
        self.cert = None
        if tls:
            self.cert, key = make_certificate(self.dir)
            settings.update({"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1, "TLS_RequireReuse": 1})
            extra = {"OrvSvrSetStr": {"TLS_certificatefile": self.cert, "TLS_privatekeyfile": key}}
        self.srv = OrvelServer(settings=settings, accounts=accounts,
                               shares=["0:0*pub*%s/" % self.backup], extra_sections=extra)
        self.srv.start()
        self.scheme = "ftps" if tls else "ftp"
        # The certificate names localhost.
        self.host = "localhost" if tls else "127.0.0.1"

    def url(self, path, user="admin.back", port=None):
        return "%s://%s@%s:%d%s" % (self.scheme, user, self.host, port or self.srv.port, path)

    def run(self, *args, check=None):
        env = dict(os.environ, ORVELFTP_PASSWORD=PASSWORD)
        extra = ["--cacert", self.cert] if self.cert else []
        if self.fixed_port:
            extra.append("--fixed-port")
        done = subprocess.run([ORVELFTP, *extra, *args], env=env, capture_output=True,
                              text=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        if check is not None:
            assert done.returncode == check, (done.returncode, done.stdout, done.stderr)
        return done

    def close(self):
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def moved(summary):
    m = re.search(r"(\d+) files moved", summary)
    return int(m.group(1)) if m else -1


class SyncRoundTrip:
    """The round trip, shared by the plain and the TLS server, through
    passive data connections or the fixed data port."""
    TLS = False
    FIXED_PORT = False

    @classmethod
    def setUpClass(cls):
        cls.fx = SyncFixture(tls=cls.TLS, fixed_port=cls.FIXED_PORT)

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def test_round_trip_second_run_and_single_change(self):
        fx = self.fx
        up = fx.run("sync", fx.local, fx.url("/tree"), check=0)
        self.assertEqual(moved(up.stdout), fx.count, up.stdout)
        self.assertIn("[joint]", up.stdout)
        remote = os.path.join(fx.backup, "tree")
        self.assertEqual(tree_state(remote), tree_state(fx.local))

        again = fx.run("sync", fx.local, fx.url("/tree"), check=0)
        self.assertEqual(moved(again.stdout), 0, again.stdout)
        # Every data connection went where it was meant to.
        elog = fx.srv.log("elog.txt") or ""
        if self.FIXED_PORT:
            self.assertRegex(elog, r"V[46] response: %s [0-9a-f]{4}" % ("234" if self.TLS else "200"))
            self.assertNotIn("denied", elog)
        else:
            self.assertNotIn("Add new entry", elog)

        # Down from the backup view and from the share view.
        for user, path, name in (("admin.back", "/tree", "down_backup"),
                                 ("admin", "/pub/tree", "down_share")):
            target = os.path.join(fx.dir, name)
            down = fx.run("sync", fx.url(path, user=user), target, check=0)
            self.assertEqual(moved(down.stdout), fx.count, down.stdout)
            self.assertEqual(tree_state(target), tree_state(fx.local), name)
            quiet = fx.run("-q", "sync", fx.url(path, user=user), target, check=0)
            self.assertEqual(quiet.stdout, "")

        # One changed file moves alone, both ways.
        changed = os.path.join(fx.local, "d1", "s2", sorted(os.listdir(
            os.path.join(fx.local, "d1", "s2")))[3])
        with open(changed, "ab") as f:
            f.write(b"changed")
        up = fx.run("sync", fx.local, fx.url("/tree"), check=0)
        self.assertEqual(moved(up.stdout), 1, up.stdout)
        self.assertEqual(tree_state(remote), tree_state(fx.local))
        target = os.path.join(fx.dir, "down_backup")
        down = fx.run("sync", fx.url("/tree"), target, check=0)
        self.assertEqual(moved(down.stdout), 1, down.stdout)
        self.assertEqual(tree_state(target), tree_state(fx.local))

    def test_delete_and_checksum(self):
        fx = self.fx
        src = os.path.join(fx.dir, "small")
        os.makedirs(os.path.join(src, "gone_folder", "inner"))
        for name, data in (("keep.txt", b"keep"), ("gone.txt", b"gone"),
                           ("gone_folder/inner/x", b"x")):
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        fx.run("sync", src, fx.url("/small"), check=0)
        os.remove(os.path.join(src, "gone.txt"))
        shutil.rmtree(os.path.join(src, "gone_folder"))
        without = fx.run("sync", src, fx.url("/small"), check=0)
        self.assertIn("0 deleted", without.stdout)
        self.assertTrue(os.path.exists(os.path.join(fx.backup, "small", "gone.txt")))
        fx.run("sync", "--delete", src, fx.url("/small"), check=0)
        self.assertEqual(sorted(os.listdir(os.path.join(fx.backup, "small"))), ["keep.txt"])
        # Same size, same time, other bytes: only --checksum sees it.
        path = os.path.join(src, "keep.txt")
        st = os.stat(path)
        with open(path, "wb") as f:
            f.write(b"KEEP")
        os.utime(path, (st.st_atime, st.st_mtime))
        self.assertEqual(moved(fx.run("sync", src, fx.url("/small"), check=0).stdout), 0)
        self.assertEqual(moved(fx.run("sync", "--checksum", src, fx.url("/small"),
                                      check=0).stdout), 1)
        with open(os.path.join(fx.backup, "small", "keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"KEEP")

    def test_one_file_commands(self):
        fx = self.fx
        src = os.path.join(fx.dir, "one.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(700000))
        fx.run("put", src, fx.url("/"), check=0)
        self.assertEqual(file_sha(os.path.join(fx.backup, "one.bin")), file_sha(src))
        got = os.path.join(fx.dir, "got.bin")
        fx.run("get", fx.url("/one.bin"), got, check=0)
        self.assertEqual(file_sha(got), file_sha(src))
        listing = fx.run("ls", fx.url("/"), check=0)
        self.assertIn("one.bin", listing.stdout)
        missing = fx.run("get", fx.url("/no-such.bin"), os.path.join(fx.dir, "none.bin"))
        self.assertEqual(missing.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(fx.dir, "none.bin")))


class PlainSyncTest(SyncRoundTrip, unittest.TestCase):
    TLS = False

    def test_per_file_fallback_matches(self):
        fx = self.fx
        target = os.path.join(fx.dir, "single")
        fx.run("sync", "--single", fx.local, fx.url("/single"), check=0)
        down = fx.run("sync", "--single", fx.url("/single"), target, check=0)
        self.assertIn("[per file]", down.stdout)
        self.assertEqual({k: v and v[0] for k, v in tree_state(target).items()},
                         {k: v and v[0] for k, v in tree_state(fx.local).items()})

    def test_a_name_the_server_refuses_fails_alone(self):
        # The server ends the batch at the refused request; the files after
        # it go in a new transfer.
        fx = self.fx
        src = os.path.join(fx.dir, "odd")
        os.makedirs(src)
        names = ["n%02d.bin" % i for i in range(30)] + ["odd?name.bin"]
        for name in names:
            with open(os.path.join(src, name), "wb") as f:
                f.write(name.encode() * 100)
        done = fx.run("sync", src, fx.url("/odd"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("odd?name.bin", done.stderr)
        self.assertIn("1 failed", done.stdout + done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(fx.backup, "odd"))), names[:-1])

    def test_usage_and_password_sources(self):
        fx = self.fx
        helped = subprocess.run([ORVELFTP, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(helped.returncode, 0)
        self.assertIn("sync SOURCE DEST", helped.stdout)
        bad = subprocess.run([ORVELFTP, "sync", "/a", "/b"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(bad.returncode, 101)
        env = {k: v for k, v in os.environ.items() if k != "ORVELFTP_PASSWORD"}
        no_password = subprocess.run([ORVELFTP, "ls", fx.url("/")], env=env,
                                     capture_output=True, text=True, timeout=30,
                                     stdin=subprocess.DEVNULL)
        self.assertEqual(no_password.returncode, 102)
        piped = subprocess.run([ORVELFTP, "--password-stdin", "ls", fx.url("/")], env=env,
                               input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        wrong = subprocess.run([ORVELFTP, "--password-stdin", "ls", fx.url("/")], env=env,
                               input="wrong\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(wrong.returncode, 102)


class TlsSyncTest(SyncRoundTrip, unittest.TestCase):
    TLS = True

    def test_unknown_certificate_is_refused_without_insecure(self):
        fx = self.fx
        env = dict(os.environ, ORVELFTP_PASSWORD=PASSWORD)
        refused = subprocess.run([ORVELFTP, "ls", fx.url("/")], env=env, capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual(refused.returncode, 102)
        taken = subprocess.run([ORVELFTP, "--insecure", "ls", fx.url("/")], env=env,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(taken.returncode, 0, taken.stderr)


class PlainFixedPortSyncTest(SyncRoundTrip, unittest.TestCase):
    TLS = False
    FIXED_PORT = True


class TlsFixedPortSyncTest(SyncRoundTrip, unittest.TestCase):
    TLS = True
    FIXED_PORT = True


# ---------------------------------------------------------------------------
# A byte flipped in flight.

class FlipProxy:
    """Relays the control connection and rewrites each EPSV answer to a data
    port of its own, which relays to the server's and flips the byte at
    `offset` of the chosen direction ("down": server to client)."""

    def __init__(self, server_port, direction, offset):
        self.server_port = server_port
        self.direction = direction
        self.offset = offset
        self.flips = 0
        self.sockets = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_control, daemon=True).start()

    def close(self):
        for s in self.sockets + [self.listener]:
            try:
                s.close()
            except OSError:
                pass

    def accept_control(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            self.sockets += [client, server]
            threading.Thread(target=self.pipe, args=(client, server, None), daemon=True).start()
            threading.Thread(target=self.control_down, args=(server, client), daemon=True).start()

    def pipe(self, src, dst, flip_at):
        seen = 0
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if flip_at is not None and seen <= flip_at < seen + len(data):
                    b = bytearray(data)
                    b[flip_at - seen] ^= 0x20
                    data = bytes(b)
                    self.flips += 1
                seen += len(data)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def control_down(self, server, client):
        pending = b""
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                pending += data
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    m = re.match(rb"229 (.*)\(\|\|\|(\d+)\|\)", line)
                    if m:
                        line = b"229 %s(|||%d|)" % (m.group(1), self.data_relay(int(m.group(2))))
                    client.sendall(line + b"\r\n")
        except OSError:
            pass
        client.close()

    def data_relay(self, real_port):
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(1)
        self.sockets.append(lsock)

        def run():
            try:
                client, _ = lsock.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", real_port))
            self.sockets += [client, server]
            down = self.offset if self.direction == "down" else None
            up = self.offset if self.direction == "up" else None
            threading.Thread(target=self.pipe, args=(server, client, down), daemon=True).start()
            self.pipe(client, server, up)
        threading.Thread(target=run, daemon=True).start()
        return lsock.getsockname()[1]


class CorruptionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_flip_")
        cls.backup = os.path.join(cls.dir, "backup")
        os.makedirs(os.path.join(cls.backup, "src"))
        with open(os.path.join(cls.backup, "src", "big.bin"), "wb") as f:
            f.write(os.urandom(1500000))
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        cls.srv = OrvelServer(settings={"Log_Level": 11, "DebugMode_Enable": 1},
                              accounts={"User_admin": dict(user, User_Name="admin",
                                                           Pass_Word=PASSWORD,
                                                           Backup_dir=cls.backup + "/")})
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def sync(self, proxy, *args):
        env = dict(os.environ, ORVELFTP_PASSWORD=PASSWORD)
        return subprocess.run([ORVELFTP, "sync", *args], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def url(self, port, path):
        return "ftp://admin.back@127.0.0.1:%d%s" % (port, path)

    def test_damaged_download_never_lands(self):
        target = os.path.join(self.dir, "down")
        # A byte of the first, the second or the last of the file's three
        # blocks, which the client checks together.
        for offset in (100000, 700000, 1400000):
            with self.subTest(offset=offset):
                proxy = FlipProxy(self.srv.port, "down", offset)
                self.addCleanup(proxy.close)
                done = self.sync(proxy, self.url(proxy.port, "/src"), target)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(proxy.flips, 1)
                self.assertIn("checksum", done.stderr)
                self.assertEqual(os.listdir(target), [])
        # Without the proxy the same run brings it whole.
        done = self.sync(None, self.url(self.srv.port, "/src"), target)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(file_sha(os.path.join(target, "big.bin")),
                         file_sha(os.path.join(self.backup, "src", "big.bin")))

    def test_damaged_upload_never_lands(self):
        src = os.path.join(self.dir, "up")
        os.makedirs(src)
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(os.urandom(1500000))
        for offset in (100000, 900000, 1400000):
            with self.subTest(offset=offset):
                proxy = FlipProxy(self.srv.port, "up", offset)
                self.addCleanup(proxy.close)
                done = self.sync(proxy, src, self.url(proxy.port, "/up"))
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(proxy.flips, 1)
                self.assertIn("426 Transfer done(stom :-531)", done.stderr)
                self.assertEqual(os.listdir(os.path.join(self.backup, "up")), [])
        self.srv.wait_log("Joint crc error found: data [", timeout=30)
        done = self.sync(None, src, self.url(self.srv.port, "/up"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(file_sha(os.path.join(self.backup, "up", "big.bin")),
                         file_sha(os.path.join(src, "big.bin")))



    def session(self, cwd):
        j = JointRaw(self.srv.port, cwd=cwd)
        self.addCleanup(j.close)
        return j

    def read_blocks(self, name):
        """The DATA blocks of a download of `name`: (bytes, checksum) each."""
        j = self.session("/src")
        j.start("RETM")
        self.assertTrue(j.request("READ 1 1 0*" + name).startswith("200 1 "))
        blocks = []
        while True:
            head = j.line()
            if head.startswith("DEOF "):
                break
            _, _, _, length, checksum = head.split()
            blocks.append((j.exact(int(length)), int(checksum, 16)))
        self.assertTrue(j.request("EXIT").startswith("200 "))
        self.assertEqual(j.final(), "226 Transfer done(retm)\r\n")
        return blocks

    def test_a_damaged_block_among_several_fails_the_file(self):
        # The server checks blocks several at a time: a damaged one first,
        # in the middle or last of such a group, or in a later group, still
        # fails the whole file with its own length and values in the log,
        # and nothing of it stays: no new file, no temporary file, and an
        # append keeps only what the file held before.
        first, second, last = self.read_blocks("big.bin")  # 512000, 512000, 476000 bytes
        with open(os.path.join(self.backup, "src", "big.bin"), "rb") as f:
            self.assertEqual(first[0] + second[0] + last[0], f.read())
        order = [first, second, last, first, last, second]
        folder = os.path.join(self.backup, "held")
        os.makedirs(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        for bad, append in [(0, 0), (1, 0), (3, 0), (4, 0), (5, 0), (2, 1)]:
            with self.subTest(bad=bad, append=append):
                name = "held%d.bin" % bad
                target = os.path.join(folder, name)
                if append:
                    with open(target, "wb") as f:
                        f.write(b"before")
                    self.addCleanup(lambda: os.path.exists(target) and os.remove(target))
                j = self.session("/held")
                j.start("STOM")
                self.assertTrue(j.request("OPEN 1 1 %d*%s" % (append, name)).startswith("200 1 "))
                stream = b""
                for i, (body, checksum) in enumerate(order):
                    sent = checksum ^ 0x10 if i == bad else checksum
                    stream += j.signed("DATA %d 1 %d %x" % (i + 1, len(body), sent)) + body
                j.data.sendall(stream + j.signed("DEOF 9 2 0 0"))
                self.assertEqual(j.final(), "426 Transfer done(stom :-531)\r\n")
                j.close()  # the session's lines reach the log when it ends
                body, checksum = order[bad]
                self.srv.wait_log("Joint crc error found: data [%d]:%x current=%x\r\n" % (
                    len(body), checksum ^ 0x10, checksum))
                if append:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"before")
                    os.remove(target)
                self.assertEqual(os.listdir(folder), [])
        # The same blocks intact arrive whole.
        j = self.session("/held")
        j.start("STOM")
        self.assertTrue(j.request("OPEN 1 1 0*whole.bin").startswith("200 1 "))
        stream = b"".join(j.signed("DATA %d 1 %d %x" % (i + 1, len(b), c)) + b
                          for i, (b, c) in enumerate(order))
        j.data.sendall(stream + j.signed("DEOF 9 2 0 0") + b"EXIT\r\n")
        self.assertTrue(j.line().startswith("200 "))
        self.assertEqual(j.final(), "226 Transfer done(stom)\r\n")
        with open(os.path.join(folder, "whole.bin"), "rb") as f:
            self.assertEqual(f.read(), b"".join(b for b, _ in order))


# ---------------------------------------------------------------------------
# Large files on several sessions at once (--transfers).

LARGE = 4 * 1024 * 1024  # files from this size on go on the parallel sessions


def make_mixed_tree(root):
    """Small files and large ones, in the top folder and a subfolder; the
    largest (huge.bin, 7 MB) is the only one a data connection carries
    beyond 5.5 MB."""
    rnd = random.Random(19)
    files = {"a.txt": 100, "b.bin": 70001, "sub/c.bin": 0, "sub/d.bin": 600000,
             "big0.bin": LARGE, "big1.bin": LARGE + 17, "sub/big2.bin": LARGE + 512000,
             "huge.bin": 7000000}
    for i, (name, size) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rnd.randbytes(size))
        os.utime(path, (1600000000 + i * 61, 1600000000 + i * 61))
    return len(files)


class ParallelTransfersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_parallel_")
        cls.backup = os.path.join(cls.dir, "backup")
        os.makedirs(cls.backup)
        cls.local = os.path.join(cls.dir, "local")
        cls.count = make_mixed_tree(cls.local)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        cls.srv = OrvelServer(settings={"Log_Level": 11, "DebugMode_Enable": 1},
                              accounts={"User_admin": dict(user, User_Name="admin",
                                                           Pass_Word=PASSWORD,
                                                           Backup_dir=cls.backup + "/")})
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def sync(self, *args):
        env = dict(os.environ, ORVELFTP_PASSWORD=PASSWORD)
        return subprocess.run([ORVELFTP, *args], env=env, capture_output=True, text=True,
                              timeout=TIMEOUT, stdin=subprocess.DEVNULL)

    def url(self, path, port=None):
        return "ftp://admin.back@127.0.0.1:%d%s" % (port or self.srv.port, path)

    def slots(self, kind):
        """The session slots that ran a joint transfer of `kind`."""
        return set(re.findall(r"FTP4 user\((\d+):\d+\) %s" % kind, self.srv.log() or ""))

    def test_round_trip_on_three_sessions(self):
        up = self.sync("sync", "--transfers", "3", self.local, self.url("/par"))
        self.assertEqual(up.returncode, 0, up.stdout + up.stderr)
        self.assertEqual(moved(up.stdout), self.count, up.stdout)
        remote = os.path.join(self.backup, "par")
        self.assertEqual(tree_state(remote), tree_state(self.local))
        self.assertGreaterEqual(len(self.slots("upload stom")), 2)
        again = self.sync("sync", "--transfers", "3", self.local, self.url("/par"))
        self.assertEqual((again.returncode, moved(again.stdout)), (0, 0), again.stdout)

        target = os.path.join(self.dir, "par_down")
        down = self.sync("sync", "--transfers", "3", self.url("/par"), target)
        self.assertEqual(down.returncode, 0, down.stdout + down.stderr)
        self.assertEqual(moved(down.stdout), self.count, down.stdout)
        self.assertEqual(tree_state(target), tree_state(self.local))
        self.assertGreaterEqual(len(self.slots("download retm")), 2)

    def test_per_file_transfers_on_three_sessions(self):
        # --single: the large files go one STOR/RETR each on the parallel
        # sessions, the others on the first.
        up = self.sync("sync", "--single", "--transfers", "3", self.local, self.url("/single"))
        self.assertEqual(up.returncode, 0, up.stdout + up.stderr)
        self.assertIn("[per file]", up.stdout)
        self.assertEqual(moved(up.stdout), self.count, up.stdout)
        target = os.path.join(self.dir, "single_down")
        down = self.sync("sync", "--single", "--transfers", "3", self.url("/single"), target)
        self.assertEqual(down.returncode, 0, down.stdout + down.stderr)
        self.assertEqual(moved(down.stdout), self.count, down.stdout)
        self.assertEqual({k: v and v[0] for k, v in tree_state(target).items()},
                         {k: v and v[0] for k, v in tree_state(self.local).items()})

    def test_bad_values_are_refused(self):
        for value in ("0", "17", "x", "-2"):
            done = self.sync("sync", "--transfers", value, self.local, self.url("/never"))
            self.assertEqual(done.returncode, 101, value)
        self.assertFalse(os.path.exists(os.path.join(self.backup, "never")))

    def test_a_damaged_transfer_fails_alone(self):
        # Only huge.bin's data connection carries the flipped offset: that
        # file fails and never lands; the others arrive on the other sessions.
        for direction in ("down", "up"):
            with self.subTest(direction=direction):
                proxy = FlipProxy(self.srv.port, direction, 5500000)
                self.addCleanup(proxy.close)
                if direction == "up":
                    target = os.path.join(self.backup, "flip_up")
                    done = self.sync("sync", "--transfers", "3", self.local,
                                     self.url("/flip_up", proxy.port))
                    self.assertIn("426 Transfer done(stom :-531)", done.stderr)
                else:
                    self.sync("sync", self.local, self.url("/flip_src"))
                    target = os.path.join(self.dir, "flip_down")
                    done = self.sync("sync", "--transfers", "3",
                                     self.url("/flip_src", proxy.port), target)
                    self.assertIn("checksum", done.stderr)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn("1 failed", done.stdout)
                self.assertEqual(proxy.flips, 1)
                got = tree_state(target)
                want = tree_state(self.local)
                self.assertNotIn("huge.bin", got)
                del want["huge.bin"]
                self.assertEqual(got, want)


class ParallelSessionsRefusedTest(unittest.TestCase):
    """A server that takes two sessions per address: the sessions it refuses
    leave their files to the others, and everything still arrives."""

    def test_refused_sessions_lose_nothing(self):
        tmp = tempfile.mkdtemp(prefix="orvel_parallel_limit_")
        self.addCleanup(shutil.rmtree, tmp, True)
        backup = os.path.join(tmp, "backup")
        os.makedirs(backup)
        local = os.path.join(tmp, "local")
        count = make_mixed_tree(local)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        srv = OrvelServer(settings={"User_MaxPerIp": 2},
                          accounts={"User_admin": dict(user, User_Name="admin",
                                                       Pass_Word=PASSWORD,
                                                       Backup_dir=backup + "/")})
        srv.start()
        self.addCleanup(srv.close)
        env = dict(os.environ, ORVELFTP_PASSWORD=PASSWORD)
        done = subprocess.run([ORVELFTP, "sync", "--transfers", "4", local,
                               "ftp://admin.back@127.0.0.1:%d/lim" % srv.port], env=env,
                              capture_output=True, text=True, timeout=TIMEOUT,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(moved(done.stdout), count, done.stdout)
        self.assertIn("could not be opened", done.stderr)
        self.assertEqual(tree_state(os.path.join(backup, "lim")), tree_state(local))


# ---------------------------------------------------------------------------
# The protocol's own answers, over raw sockets.

def check_value(client_key, server_key, text):
    digest = hashlib.sha256(b"%x" % client_key + text.encode("latin-1") +
                            b"%x" % server_key).hexdigest()
    return "2" + digest[1:60]


class JointRaw:
    """A logged-in raw session with keys, and a joint transfer on a passive
    data connection."""

    def __init__(self, port, user="admin.back", cwd="/"):
        self.ctl = RawFtp("127.0.0.1", port, timeout=30)
        assert self.ctl.line().startswith("220 ")
        assert self.ctl.cmd("USER " + user).startswith("331 ")
        assert self.ctl.cmd("PASS " + PASSWORD).startswith("230 ")
        if cwd != "/":
            assert self.ctl.cmd("CWD " + cwd).startswith("250 "), cwd
        self.client_key = 0x5eed1234abcd
        answer = self.ctl.cmd("JKEY %x 1" % self.client_key)
        assert answer.startswith("201 "), answer
        self.server_key = int(answer.split()[1], 16)
        self.data = None
        self.buf = b""

    def start(self, verb):
        answer = self.ctl.cmd("EPSV")
        port = int(re.search(r"\(\|\|\|(\d+)\|\)", answer).group(1))
        self.data = socket.create_connection(("127.0.0.1", port), timeout=30)
        line = self.ctl.cmd(verb)
        assert line.startswith("150 "), line
        self.buf = b""

    def signed(self, text, client_key=None):
        key = self.client_key if client_key is None else client_key
        return (text + "|" + check_value(key, self.server_key, text) + "\r\n").encode("latin-1")

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.data.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        text, check = line.decode("latin-1").rsplit("|", 1)
        assert check == check_value(self.client_key, self.server_key, text), line
        return text

    def request(self, text, **kw):
        self.data.sendall(self.signed(text, **kw))
        return self.line()

    def exact(self, n):
        while len(self.buf) < n:
            chunk = self.data.recv(65536)
            assert chunk
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def final(self):
        return self.ctl.reply()

    def close(self):
        if self.data:
            self.data.close()
        self.ctl.close()


class JointProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_jraw_")
        cls.backup = os.path.join(cls.dir, "backup")
        os.makedirs(os.path.join(cls.backup, "f"))
        cls.content = os.urandom(600000)
        with open(os.path.join(cls.backup, "f", "a.bin"), "wb") as f:
            f.write(cls.content)
        os.symlink("/etc", os.path.join(cls.backup, "f", "out"))
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        cls.srv = OrvelServer(settings={"Log_Level": 11},
                              accounts={"User_admin": dict(user, User_Name="admin",
                                                           Pass_Word=PASSWORD,
                                                           Backup_dir=cls.backup + "/")},
                              shares=["0:0*pub*%s/" % cls.backup])
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def session(self, user="admin.back", cwd="/f"):
        j = JointRaw(self.srv.port, user=user, cwd=cwd)
        self.addCleanup(j.close)
        return j

    def test_read_sends_blocks_with_checksums_and_deof(self):
        j = self.session()
        j.start("RETM")
        reply = j.request("FILE 7 1*a.bin")
        fields = reply.split()
        self.assertEqual(fields[0:2], ["200", "7"])
        self.assertEqual(fields[3:5], ["1", str(len(self.content))])
        self.assertEqual(j.request("FILE 8 1*missing")[-6:], " 0 0 0")
        self.assertTrue(j.request("READ 9 1 100*a.bin").startswith("200 9 "))
        got = b""
        while True:
            head = j.line()
            if head.startswith("DEOF "):
                break
            verb, stream, tag, length, checksum = head.split()
            self.assertEqual(verb, "DATA")
            self.assertNotEqual(int(checksum, 16), 0)
            got += j.exact(int(length))
        self.assertEqual(got, self.content[100:])
        self.assertTrue(j.request("READ a 1 0*missing.bin").startswith("500 a "))
        self.assertTrue(j.request("EXIT").startswith("200 "))
        self.assertEqual(j.final(), "226 Transfer done(retm)\r\n")

    def test_failures_end_with_their_code(self):
        cases = [
            ("RETM", lambda j: j.data.sendall(j.signed("FILE 1 1*a.bin", client_key=1)), -14),
            ("RETM", lambda j: j.data.sendall(j.signed("OPEN 1 1 0*x.bin")), -4005),
            ("STOM", lambda j: j.data.sendall(j.signed("READ 1 1 0*a.bin")), -4004),
            ("RETM", lambda j: j.data.sendall(j.signed("READ 1 1 0*")), -16),
            ("RETM", lambda j: j.data.sendall(j.signed("READ 1 1 0*../secret")), -17),
            ("RETM", lambda j: j.data.sendall(j.signed("MDIR 1 1*a\rb")), -17),
            ("RETM", lambda j: j.data.sendall(j.signed("READ 1 1*a.bin")), -18),
            ("RETM", lambda j: j.data.sendall(j.signed("ZZZZ 1 1*a.bin")), -1000),
            ("RETM", lambda j: j.data.sendall(b"x" * 2100), -6),
        ]
        for verb, act, code in cases:
            with self.subTest(verb=verb, code=code):
                j = self.session()
                j.start(verb)
                act(j)
                expected = ("426 Transfer done(stom :%d)\r\n" if verb == "STOM"
                            else "426 Transfer done(retm:%d)\r\n") % code
                self.assertEqual(j.final(), expected)
                # The session goes on.
                self.assertTrue(j.ctl.cmd("NOOP").startswith("200 "))

    def test_store_mdir_delete_and_a_cut_off_upload(self):
        j = self.session()
        j.start("STOM")
        self.assertTrue(j.request("MDIR 1 1 5f5e1000*newdir").endswith(" 1"))
        self.assertEqual(int(os.stat(os.path.join(self.backup, "f", "newdir")).st_mtime),
                         0x5f5e1000)
        self.assertTrue(j.request("OPEN 2 1 0*up.bin").startswith("200 2 "))
        body = b"hello joint"
        j.data.sendall(j.signed("DATA 1 1 %d 0" % len(body)) + body +
                       j.signed("DEOF 2 2 5f5e1000 0"))
        reply = j.request("FILE 3 1*up.bin").split()
        self.assertEqual(reply[3:6], ["1", str(len(body)), str(0x5f5e1000)])
        self.assertTrue(j.request("DELF 4 1*up.bin").endswith(" 1"))
        self.assertTrue(j.request("DELF 5 1*up.bin").endswith(" 1"))   # missing: 1 as well
        self.assertTrue(j.request("DELD 6 1*newdir").endswith(" 1"))
        self.assertFalse(os.path.exists(os.path.join(self.backup, "f", "newdir")))
        # A file whose data stops before DEOF never stands under its name.
        self.assertTrue(j.request("OPEN 7 1 0*cut.bin").startswith("200 7 "))
        j.data.sendall(j.signed("DATA 1 1 1000 0") + b"z" * 10)
        j.data.shutdown(socket.SHUT_WR)
        self.assertEqual(j.final(), "426 Transfer done(stom :-531)\r\n")
        self.assertEqual(sorted(os.listdir(os.path.join(self.backup, "f"))), ["a.bin", "out"])

    def test_requests_sent_ahead_are_served_in_order(self):
        # Up: two files and EXIT in one write, without waiting for answers.
        j = self.session()
        j.start("STOM")
        bodies = {"ahead1.bin": b"first file", "ahead2.bin": b"second" * 1000}
        batch = b""
        for n, (name, body) in enumerate(sorted(bodies.items()), 1):
            batch += j.signed("OPEN %d 1 0*%s" % (n, name))
            batch += j.signed("DATA 1 1 %d 0" % len(body)) + body
            batch += j.signed("DEOF 2 2 5f5e10%02d 0" % n)
        j.data.sendall(batch + b"EXIT\r\n")
        self.assertTrue(j.line().startswith("200 1 "))
        self.assertTrue(j.line().startswith("200 2 "))
        self.assertTrue(j.line().startswith("200 "))
        self.assertEqual(j.final(), "226 Transfer done(stom)\r\n")
        for n, (name, body) in enumerate(sorted(bodies.items()), 1):
            path = os.path.join(self.backup, "f", name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), body)
            self.assertEqual(int(os.stat(path).st_mtime), 0x5f5e1000 + n)
        # Down: a file, a missing one, a status and EXIT in one write.
        j = self.session()
        j.start("RETM")
        j.data.sendall(j.signed("READ 1 1 0*ahead1.bin") + j.signed("READ 2 1 0*none.bin") +
                       j.signed("FILE 3 1*ahead2.bin") + b"EXIT\r\n")
        self.assertTrue(j.line().startswith("200 1 "))
        head = j.line().split()
        self.assertEqual(head[0], "DATA")
        self.assertEqual(j.exact(int(head[3])), bodies["ahead1.bin"])
        self.assertTrue(j.line().startswith("DEOF "))
        self.assertTrue(j.line().startswith("500 2 "))
        self.assertEqual(j.line().split()[:2], ["200", "3"])
        self.assertTrue(j.line().startswith("200 "))  # EXIT
        self.assertEqual(j.final(), "226 Transfer done(retm)\r\n")
        for name in bodies:
            os.remove(os.path.join(self.backup, "f", name))

    def test_a_refused_file_ends_a_batch_after_the_files_before_it(self):
        os.makedirs(os.path.join(self.backup, "f", "taken"))
        self.addCleanup(os.rmdir, os.path.join(self.backup, "f", "taken"))
        j = self.session()
        j.start("STOM")
        batch = b""
        for n, name in enumerate(("kept.bin", "taken", "never.bin"), 1):
            batch += j.signed("OPEN %d 1 0*%s" % (n, name))
            batch += j.signed("DATA 1 1 4 0") + b"data" + j.signed("DEOF 2 2 0 0")
        j.data.sendall(batch + b"EXIT\r\n")
        self.assertTrue(j.line().startswith("200 1 "))
        self.assertTrue(j.line().startswith("500 2 "))
        # The refused file's block header is no request: the transfer ends.
        self.assertEqual(j.final(), "426 Transfer done(stom :-15)\r\n")
        self.assertEqual(sorted(os.listdir(os.path.join(self.backup, "f"))),
                         ["a.bin", "kept.bin", "out", "taken"])
        os.remove(os.path.join(self.backup, "f", "kept.bin"))

    def test_bad_blocks_end_the_upload_and_leave_nothing(self):
        body = b"0123456789"
        cases = [
            ("oversized block", lambda j: j.signed("DATA 1 1 %d 0" % (0x7f000 + 1))),
            ("empty block", lambda j: j.signed("DATA 1 1 0 0")),
            ("wrong checksum", lambda j: j.signed("DATA 1 1 %d 1234" % len(body)) + body),
            ("wrong keys", lambda j: j.signed("DATA 1 1 %d 0" % len(body), client_key=7) + body),
            ("unknown verb", lambda j: j.signed("DAXA 1 1 %d 0" % len(body)) + body),
            ("short line", lambda j: b"DATA 1|x\r\n"),
            ("no fields", lambda j: j.signed("DATA zz")),
            ("overlong header", lambda j: b"D" * 3000),
            ("no bar", lambda j: b"DATA 1 1 10 0 " + b"a" * 60 + b"\r\n"),
        ]
        for what, payload in cases:
            with self.subTest(what):
                j = self.session()
                j.start("STOM")
                self.assertTrue(j.request("OPEN 1 1 0*bad.bin").startswith("200 1 "))
                j.data.sendall(payload(j))
                self.assertEqual(j.final(), "426 Transfer done(stom :-531)\r\n")
                self.assertFalse(os.path.exists(os.path.join(self.backup, "f", "bad.bin")))
                self.assertEqual(sorted(os.listdir(os.path.join(self.backup, "f"))),
                                 ["a.bin", "out"])
                self.assertTrue(j.ctl.cmd("NOOP").startswith("200 "))
        info = self.session(user="admin", cwd="/").ctl.cmd("INFM")
        self.assertIn("(error=1)", info)

    def test_links_out_and_share_view_root(self):
        j = self.session()
        j.start("RETM")
        self.assertTrue(j.request("READ 1 1 0*out").startswith("500 "))
        self.assertTrue(j.request("EXIT").startswith("200 "))
        self.assertEqual(j.final(), "226 Transfer done(retm)\r\n")
        share = self.session(user="admin", cwd="/")
        self.assertEqual(share.ctl.cmd("PASV")[:4], "227 ")
        self.assertEqual(share.ctl.cmd("RETM"), "505 File not exist\r\n")
        viewer = self.session(user="admin", cwd="/pub/f")
        viewer.start("RETR *")
        self.assertIn(" 1 %d " % len(self.content), viewer.request("FILE 1 1*a.bin"))
        viewer.data.sendall(viewer.signed("DELF 2 1*a.bin"))
        self.assertEqual(viewer.final(), "426 Transfer done(retm:-4555)\r\n")
        self.assertTrue(os.path.exists(os.path.join(self.backup, "f", "a.bin")))

    def test_login_rules(self):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(raw.close)
        raw.line()
        for word in ("JKEY 1 1", "RETM", "STOM"):
            self.assertEqual(raw.cmd(word), "500 Login first\r\n")
        self.assertTrue(raw.cmd("USER admin").startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        self.assertEqual(raw.cmd("STOM"),
                         "450 Login backup mode first(append .back with username , "
                         "example: admin.back)\r\n")
        self.assertTrue(raw.cmd("JKEY 1").startswith("200 "))
        self.assertTrue(raw.cmd("JKEY 1 1").startswith("201 "))
        self.assertTrue(raw.cmd("JKEY 2").startswith("201 "))  # checksums stay on


class JointStallTest(unittest.TestCase):
    """A client that stops reading during RETM, or stops sending during
    STOM: the server's clock is moved past the stall limits, the transfer
    ends with its code, and other sessions are served all the while."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel_jstall_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.backup = os.path.join(self.dir, "backup")
        os.makedirs(self.backup)
        with open(os.path.join(self.backup, "big.bin"), "wb") as f:
            f.write(os.urandom(24 * 1024 * 1024))
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        self.srv = OrvelServer(settings={"Log_Level": 11},
                               accounts={"User_admin": dict(user, User_Name="admin",
                                                            Pass_Word=PASSWORD,
                                                            Backup_dir=self.backup + "/")})
        self.addCleanup(self.srv.close)
        self.srv.start()
        self.skew = 0

    def advance(self, seconds):
        self.skew += seconds
        self.srv.skew_clock(self.skew)

    def test_reader_that_stops_and_writer_that_stops(self):
        j = JointRaw(self.srv.port)
        self.addCleanup(j.close)
        j.start("RETM")
        j.data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        j.data.sendall(j.signed("READ 1 1 0*big.bin"))
        time.sleep(1.0)
        other = JointRaw(self.srv.port)
        self.addCleanup(other.close)
        for _ in range(5):
            self.advance(70)
            time.sleep(1.2)
            self.assertTrue(other.ctl.cmd("NOOP").startswith("200 "))
        self.assertEqual(j.final(), "426 Transfer done(retm:-7301)\r\n")

        up = JointRaw(self.srv.port)
        self.addCleanup(up.close)
        up.start("STOM")
        self.assertTrue(up.request("OPEN 1 1 0*half.bin").startswith("200 1 "))
        up.data.sendall(up.signed("DATA 1 1 1000 0") + b"x" * 100)
        time.sleep(0.5)
        for _ in range(5):
            self.advance(70)
            time.sleep(1.2)
        self.assertEqual(up.final(), "426 Transfer done(stom :-531)\r\n")
        self.assertEqual(sorted(os.listdir(self.backup)), ["big.bin"])


if __name__ == "__main__":
    unittest.main()
