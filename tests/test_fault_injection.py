"""Faults injected into the real server through the platform's fault points
(ORVEL_FAULTS, built into the test builds only): a disk that fills up or
writes short during uploads, joint uploads, copy jobs, backups, log flushes
and the configuration folder's saves; opens and reads that fail during
downloads; accept, send and receive errors; a time of day that jumps back
and forward. Each case ends in the server's own answer or log line for the
failure, nothing that was on disk before is lost, no partial file stands
under a real name, and the server keeps serving: another session downloads
afterwards."""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import BIN_DIR, ORVELD, OrvelServer

ORVELFTP = os.path.join(BIN_DIR, "orvelftp")
PASSWORD = "Secret-1"
MIB = 1024 * 1024
TEMP_NAME = re.compile(r"^\.orvel-(joint|copy)-\d+-\d+\.part$|\.tmp\d+$")
DISK_FULL = re.compile(r"^(452 Insufficient storage space|426 Upload failed:io) \|\d+ bytes\r\n$")


def fault_points_built_in():
    """orveld refuses rules that do not parse (exit 2) only when it has the
    fault points; without them it goes on to the service dispatcher, which
    ends a program not started as a service with 39."""
    if not os.path.exists(ORVELD):
        return False
    env = dict(os.environ, ORVEL_FAULTS="no such rule")
    env.pop("ORVEL_SERVICE_NAME", None)
    r = subprocess.run([ORVELD], env=env, capture_output=True, timeout=60)
    return r.returncode == 2


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wait_for(predicate, timeout=60, step=0.02):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def free_local_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FaultFixture:
    """A server whose administrator's backup folder (shared as /pub) takes
    the uploads, with files that must come through every fault whole, and a
    timer backup pair (never due by its schedule while the test runs). The
    rules are made from the fixture's paths and ports, then the server
    starts with them armed."""

    def __init__(self, rules):
        self.dir = tempfile.mkdtemp(prefix="orvel_faults_")
        self.backup = os.path.join(self.dir, "backup")
        self.local = os.path.join(self.dir, "local")
        self.mirror_src = os.path.join(self.dir, "mirror_src")
        self.mirror_dst = os.path.join(self.dir, "mirror_dst")
        for d in (self.backup, self.local, self.mirror_src, self.mirror_dst):
            os.makedirs(d)
        # What is on disk before the fault, by path: it must stay as it is,
        # unless the case finishes the work after the fault.
        self.kept = {
            os.path.join(self.backup, "keep.bin"): os.urandom(3 * MIB + 17),
            os.path.join(self.backup, "old.txt"): os.urandom(100000),
            os.path.join(self.backup, "dst", "huge.bin"): b"the older copy",
            os.path.join(self.backup, "src", "huge.bin"): os.urandom(3 * MIB),
            os.path.join(self.mirror_src, "a.bin"): os.urandom(2 * MIB),
            os.path.join(self.mirror_dst, "a.bin"): b"the older mirror",
        }
        for path, data in self.kept.items():
            write(path, data)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {"User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                                       Backup_dir=self.backup + "/")}
        backup = {"Enable_backup": 1, "Backup_source_1": self.mirror_src,
                  "Backup_dest_1": self.mirror_dst,
                  "Backup_exectime": (time.localtime().tm_hour + 12) % 24}
        self.srv = OrvelServer(settings={"Log_Level": 11, "DebugMode_Enable": 1},
                               accounts=accounts, shares=["0:0*pub*%s/" % self.backup],
                               extra_sections={"OrvTimerBackup": backup})
        self.bktime = os.path.join(self.srv.config, "bktime.txt")
        write(self.bktime, b"1700000000 : 22:13:20 2023-11-14\r\n")
        self.kept[self.bktime] = file_bytes(self.bktime)
        for name in ("set.ini", "myaccount.ini", "myshare.txt"):
            path = os.path.join(self.srv.config, name)
            self.kept[path] = file_bytes(path)
        self.data_port = free_local_port()
        self.srv.env["ORVEL_FAULTS"] = rules(self)
        self.sockets = []
        self.srv.start()

    def login(self, user="admin.back"):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=30)
        self.sockets.append(raw)
        greeting = raw.line()
        assert greeting.startswith("220 "), greeting
        assert raw.cmd("USER " + user).startswith("331 ")
        reply = raw.cmd("PASS " + PASSWORD)
        assert reply.startswith("230 "), reply
        return raw

    def passive(self, raw, source_port=0):
        reply = raw.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=30,
                                        source_address=("127.0.0.1", source_port))
        self.sockets.append(data)
        return data

    def store(self, raw, command, payload, source_port=0):
        """An upload; the final reply. The server may stop reading before
        the end (a failed write), so the rest may not be taken."""
        data = self.passive(raw, source_port)
        raw.send(command + "\r\n")
        start = raw.line()
        assert start.startswith("150 "), start
        try:
            data.sendall(payload)
        except OSError:
            pass
        data.close()
        return raw.line()

    def retrieve(self, raw, name):
        """A download: (final reply, bytes received)."""
        data = self.passive(raw)
        raw.send("RETR " + name + "\r\n")
        start = raw.line()
        if not start.startswith("150 "):
            return start, b""
        received = b""
        try:
            while True:
                chunk = data.recv(MIB)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
        data.close()
        return raw.line(), received

    def info(self):
        """The disk warning counters of INFO: (read failures, write failures)."""
        raw = self.login("admin")
        raw.send("INFO\r\n")
        text = raw.reply()
        m = re.search(r"Disk warning \[(\d+):(\d+):\d+\]", text)
        assert m, text
        return int(m.group(1)), int(m.group(2))

    def orvelftp(self, *args, timeout=300):
        return subprocess.run([ORVELFTP, *args], env=dict(os.environ, ORVELFTP_PASSWORD=PASSWORD),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)

    def url(self, path):
        return "ftp://admin.back@127.0.0.1:%d%s" % (self.srv.port, path)

    def close(self):
        for s in self.sockets:
            s.close()
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# Each case: a name, the rules made from the fixture, and the work that
# meets the fault and checks the server's answer to it. Files the work
# finished on purpose are taken out of `fx.kept`.

def stor_disk_full(test, fx):
    raw = fx.login()
    reply = fx.store(raw, "STOR up.bin", os.urandom(4 * MIB))
    test.assertRegex(reply, DISK_FULL)
    # The session's own log reaches the main log after the session.
    raw.cmd("QUIT")
    test.assertIn("write fail, check your disk", fx.srv.wait_log("write fail", timeout=40))
    test.assertEqual(fx.info()[1], 1)


def stor_short_write(test, fx):
    raw = fx.login()
    payload = os.urandom(4 * MIB)
    reply = fx.store(raw, "STOR up.bin", payload)
    test.assertRegex(reply, DISK_FULL)
    # A standard upload writes in place: what stands there is the client's.
    partial = file_bytes(os.path.join(fx.backup, "up.bin"))
    test.assertLess(len(partial), len(payload))
    test.assertEqual(partial, payload[:len(partial)])
    test.assertEqual(fx.info()[1], 1)


def appe_disk_full(test, fx):
    path = os.path.join(fx.backup, "old.txt")
    raw = fx.login()
    reply = fx.store(raw, "APPE old.txt", os.urandom(2 * MIB))
    test.assertRegex(reply, DISK_FULL)
    test.assertTrue(file_bytes(path).startswith(fx.kept[path]))
    del fx.kept[path]
    test.assertEqual(fx.info()[1], 1)


def stom_disk_full(test, fx):
    expected = {}
    for i in range(6):
        payload = os.urandom(MIB + 4099 * i)
        write(os.path.join(fx.local, "file%d.bin" % i), payload)
        expected["file%d.bin" % i] = payload
    r = fx.orvelftp("sync", fx.local, fx.url("/tree"))
    test.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
    tree = os.path.join(fx.backup, "tree")
    for name in os.listdir(tree):
        if not TEMP_NAME.search(name):
            test.assertEqual(file_bytes(os.path.join(tree, name)), expected[name], name)
    test.assertGreaterEqual(fx.info()[1], 1)


def rcpy_disk_full(test, fx):
    raw = fx.login()
    test.assertTrue(raw.cmd("CWD /dst").startswith("250 "))
    test.assertEqual(raw.cmd("RCPY 0*/src/huge.bin"), "200 Commond done!\r\n")
    # Jobs run in order: once the next one is done, the failed one is over.
    write(os.path.join(fx.backup, "src", "after.txt"), b"after")
    test.assertEqual(raw.cmd("RCPY 0*/src/after.txt"), "200 Commond done!\r\n")
    test.assertTrue(wait_for(lambda: os.path.exists(os.path.join(fx.backup, "dst", "after.txt"))))


def bkup_disk_full(test, fx):
    raw = fx.login("admin")
    test.assertEqual(raw.cmd("BKUP"), "200 Command done\r\n")
    log = fx.srv.wait_log("BackupThread: done", timeout=60)
    test.assertRegex(log, r"BackupThread: done \[[1-9]\d*\]")
    # The time of the run could not be saved either: the old one stays.


def snap_save_fails(test, fx):
    raw = fx.login("admin")
    test.assertEqual(raw.cmd("SNAP"), "200 Failed\r\n")
    test.assertEqual(raw.cmd("SNAP"), "200 Success\r\n")


def log_cannot_be_written(test, fx):
    # The main log cannot be written at all: the server serves regardless.
    raw = fx.login()
    for i in range(20):
        test.assertTrue(raw.cmd("NOOP").startswith("200 "))


def retr_open_fails(test, fx):
    raw = fx.login()
    reply, received = fx.retrieve(raw, "keep.bin")
    test.assertFalse(reply.startswith("2"), reply)
    test.assertEqual(received, b"")


def retr_read_fails(test, fx):
    raw = fx.login()
    reply, received = fx.retrieve(raw, "src/huge.bin")
    test.assertEqual(reply, "426 Transfer failed\r\n")
    path = os.path.join(fx.backup, "src", "huge.bin")
    test.assertLess(len(received), len(fx.kept[path]))
    test.assertEqual(received, fx.kept[path][:len(received)])
    raw.cmd("QUIT")
    test.assertIn("read fail, check your disk", fx.srv.wait_log("read fail", timeout=40))
    test.assertEqual(fx.info()[0], 1)


def retm_read_fails(test, fx):
    r = fx.orvelftp("sync", fx.url("/src"), fx.local)
    test.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
    # What the client holds under the real name is whole.
    huge = os.path.join(fx.local, "huge.bin")
    if os.path.exists(huge):
        test.assertEqual(file_bytes(huge), fx.kept[os.path.join(fx.backup, "src", "huge.bin")])


def http_read_fails(test, fx):
    raw = fx.login("admin")
    reply = raw.cmd("MAPF /pub/src/huge.bin").strip()
    m = re.match(r"^2\d\d (\S+)$", reply)
    test.assertIsNotNone(m, reply)
    path = m.group(1)
    if not path.startswith("/"):
        path = "/" + path
    with socket.create_connection(("127.0.0.1", fx.srv.http_port), timeout=30) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: test\r\n\r\n" % path).encode())
        got = b""
        try:
            while True:
                chunk = s.recv(MIB)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
    head, _, body = got.partition(b"\r\n\r\n")
    data = fx.kept[os.path.join(fx.backup, "src", "huge.bin")]
    # The head may have gone out already; the body then stops short, and
    # every byte of it is the file's.
    test.assertLess(len(body), len(data))
    test.assertEqual(body, data[:len(body)])


def accept_fails(test, fx):
    # The connection waits in the queue while accepting fails, then is
    # taken.
    raw = fx.login()
    test.assertTrue(raw.cmd("NOOP").startswith("200 "))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def accept_keeps_failing(test, fx):
    # No descriptor left for the HTTP and the fixed data port listeners: a
    # connection waits in each queue, the sockets stay readable, and the
    # listeners must not spin on them (they would take a core while the
    # machine is short of descriptors).
    for port in (fx.srv.http_port, fx.srv.fix_port):
        fx.sockets.append(socket.create_connection(("127.0.0.1", port), timeout=30))
    pid = fx.srv.pid()
    before = cpu_seconds(pid)
    time.sleep(3)
    # Pausing, the listeners use a few milliseconds of it; spinning, most
    # of what the machine gives them.
    test.assertLess(cpu_seconds(pid) - before, 0.25)


def control_send_fails(test, fx):
    # The third reply on a control connection (the answer to PASS) cannot be
    # sent: that session ends, the server goes on.
    raw = RawFtp("127.0.0.1", fx.srv.port, timeout=30)
    fx.sockets.append(raw)
    test.assertTrue(raw.line().startswith("220 "))
    test.assertTrue(raw.cmd("USER admin.back").startswith("331 "))
    raw.send("PASS " + PASSWORD + "\r\n")
    test.assertTrue(raw.closed(timeout=30))


def control_recv_fails(test, fx):
    raw = RawFtp("127.0.0.1", fx.srv.port, timeout=30)
    fx.sockets.append(raw)
    test.assertTrue(raw.line().startswith("220 "))
    raw.send("USER admin.back\r\n")
    test.assertTrue(raw.closed(timeout=30))


def data_recv_fails(test, fx):
    # A data connection that breaks in the middle is not a finished upload.
    raw = fx.login()
    reply = fx.store(raw, "STOR up.bin", os.urandom(2 * MIB), source_port=fx.data_port)
    test.assertEqual(reply, "426 Transfer failed\r\n")


def clock_jumps(test, fx):
    # The time of day goes a day back (from 1 s after the start to 9 s),
    # then a day ahead of the real one (to 16 s), then back to it. Time
    # limits count in the time of day: the jump ahead ends a session idle
    # since the day before with the time-out line; everything else works
    # through all three.
    started = time.time()

    def transfer(phase):
        raw = fx.login()
        payload = os.urandom(300000)
        test.assertTrue(fx.store(raw, "STOR clock%d.bin" % phase, payload).startswith("226 "))
        reply, received = fx.retrieve(raw, "clock%d.bin" % phase)
        test.assertTrue(reply.startswith("226 "), reply)
        test.assertEqual(received, payload)

    time.sleep(max(0, started + 1.5 - time.time()))
    idle = fx.login()
    transfer(0)
    test.assertTrue(idle.cmd("NOOP").startswith("200 "))
    test.assertLess(time.time(), started + 8, "the machine was too slow for the phases")
    fx.srv.wait_log("timeout found, killed", timeout=60)
    test.assertTrue(idle.closed(timeout=30))
    transfer(1)
    time.sleep(max(0, started + 17 - time.time()))
    transfer(2)


CASES = (
    ("STOR, disk full", lambda fx: "file_write@/backup/up.bin:3:ENOSPC:0", stor_disk_full),
    ("STOR, short write", lambda fx: "file_short_write@/backup/up.bin:2:ENOSPC", stor_short_write),
    ("APPE, disk full", lambda fx: "file_write@/backup/old.txt:1:ENOSPC:0", appe_disk_full),
    ("STOM, disk full", lambda fx: "file_write@/tree/.orvel-joint-:3:ENOSPC:0", stom_disk_full),
    ("RCPY, disk full", lambda fx: "file_write@/dst/.orvel-copy-:2:ENOSPC", rcpy_disk_full),
    ("BKUP, disk full and bktime save fails",
     lambda fx: "file_write@mirror_dst/.orvel-copy-:1:ENOSPC:0,file_write@bktime.txt:1:ENOSPC:0",
     bkup_disk_full),
    ("SNAP save fails", lambda fx: "file_write@Snap_:1:ENOSPC", snap_save_fails),
    ("log cannot be written", lambda fx: "file_write@xlog.txt:1:ENOSPC:0", log_cannot_be_written),
    ("RETR, open fails", lambda fx: "file_open@/backup/keep.bin:1:EIO", retr_open_fails),
    ("RETR, read fails", lambda fx: "file_read@/src/huge.bin:2:EIO:0", retr_read_fails),
    ("RETM, read fails", lambda fx: "file_read@/src/huge.bin:2:EIO:0", retm_read_fails),
    ("HTTP link, read fails", lambda fx: "file_read@/src/huge.bin:2:EIO:0", http_read_fails),
    ("accept fails", lambda fx: "accept@%d:1:EMFILE:3" % fx.srv.port, accept_fails),
    ("accept keeps failing",
     lambda fx: "accept@%d:1:EMFILE:0,accept@%d:1:EMFILE:0" % (fx.srv.http_port, fx.srv.fix_port),
     accept_keeps_failing),
    ("control send fails", lambda fx: "send@%d:3:EPIPE" % fx.srv.port, control_send_fails),
    ("control recv fails", lambda fx: "recv@%d:1:ECONNRESET" % fx.srv.port, control_recv_fails),
    ("data recv fails", lambda fx: "recv@%d:2:ECONNRESET" % fx.data_port, data_recv_fails),
    ("clock jumps", lambda fx: "wall_clock:1:-86400:8,wall_clock:9:86400:7", clock_jumps),
)


@unittest.skipUnless(fault_points_built_in(), "orveld built without the fault points")
class FaultInjectionTest(unittest.TestCase):
    def test_each_fault_is_answered_and_loses_nothing(self):
        only = os.environ.get("ORVEL_FAULT_CASE")
        for name, rules, work in CASES:
            if only and only not in name:
                continue
            with self.subTest(case=name):
                fx = FaultFixture(rules)
                try:
                    work(self, fx)
                    self.check_after(fx)
                finally:
                    fx.close()

    def check_after(self, fx):
        """Nothing that was there is lost, no partial file took a real name,
        and the server serves: another session downloads."""
        for path, data in fx.kept.items():
            self.assertEqual(sha(file_bytes(path)), sha(data), path)
        for root in (fx.backup, fx.mirror_dst, fx.srv.config):
            for folder, _, names in os.walk(root):
                for name in names:
                    self.assertIsNone(TEMP_NAME.search(name), os.path.join(folder, name))
        raw = fx.login()
        path = os.path.join(fx.backup, "keep.bin")
        reply, received = fx.retrieve(raw, "keep.bin")
        self.assertTrue(reply.startswith("226 "), reply)
        self.assertEqual(sha(received), sha(fx.kept[path]))


if __name__ == "__main__":
    unittest.main()
