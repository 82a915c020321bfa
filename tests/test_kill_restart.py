"""kill -9 of the real server in the middle of its writes, then a restart
through the service layer. One case per kind of write: standard uploads
(STOR), joint uploads (STOM through orvelftp sync), a copy job of the disk
I/O daemon (RCPY) and the administrator commands that write files of the
configuration folder (SNAP's snapshots, BKUP's config/bktime.txt). After
each kill the server starts again cleanly, the configuration files are whole
and parse, every file that was complete before the kill is intact (SHA-256),
no partial or temporary file stands under a real name, and the server
serves: the interrupted work can be finished."""
import configparser
import glob
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import BIN_DIR, OrvelServer, process_alive, wait_until

ORVELFTP = os.path.join(BIN_DIR, "orvelftp")
PASSWORD = "Secret-1"
MIB = 1024 * 1024
# Names under which the server writes a file before it is whole: the joint
# transfer's and the copy's temporary files, and the atomic rewrite of a
# file in the configuration folder.
TEMP_NAME = re.compile(r"^\.orvel-(joint|copy)-\d+-\d+\.part$|\.tmp\d+$")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def real_files(root):
    """{relative path: SHA-256} of every file below `root` whose name is not
    a temporary one."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not TEMP_NAME.search(name):
                path = os.path.join(folder, name)
                out[os.path.relpath(path, root)] = file_sha(path)
    return out


def wait_for(predicate, timeout=60, step=0.002):
    return wait_until(predicate, timeout, step)


class KillFixture:
    """A server with an administrator whose backup folder takes the
    uploads, a share of that folder, and a timer backup pair (never due by
    its schedule while the test runs)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvel_kill_")
        self.backup = os.path.join(self.dir, "backup")
        self.local = os.path.join(self.dir, "local")
        self.mirror_src = os.path.join(self.dir, "mirror_src")
        self.mirror_dst = os.path.join(self.dir, "mirror_dst")
        for d in (self.backup, self.local, self.mirror_src, self.mirror_dst):
            os.makedirs(d)
        write(os.path.join(self.mirror_src, "a.txt"), b"mirrored")
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {"User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                                       Backup_dir=self.backup + "/")}
        backup = {"Enable_backup": 1, "Backup_source_1": self.mirror_src,
                  "Backup_dest_1": self.mirror_dst,
                  "Backup_exectime": (time.localtime().tm_hour + 12) % 24}
        self.srv = OrvelServer(settings={"Log_Level": 11, "DebugMode_Enable": 1},
                               accounts=accounts, shares=["0:0*pub*%s/" % self.backup],
                               extra_sections={"OrvTimerBackup": backup})
        # The server only reads these; they must come through every kill as
        # they were written.
        self.config_files = {}
        for name in ("set.ini", "myaccount.ini", "myshare.txt"):
            with open(os.path.join(self.srv.config, name), "rb") as f:
                self.config_files[name] = f.read()
        self.srv.start()
        self.sessions = []
        self.processes = []

    def login(self, user="admin.back"):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=30)
        self.sessions.append(raw)
        assert raw.line().startswith("220 ")
        assert raw.cmd("USER " + user).startswith("331 ")
        reply = raw.cmd("PASS " + PASSWORD)
        assert reply.startswith("230 "), reply
        return raw

    def passive(self, raw):
        reply = raw.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sessions.append(data)
        return data

    def store(self, raw, command, payload):
        """A whole upload; the final reply."""
        data = self.passive(raw)
        raw.send(command + "\r\n")
        assert raw.line().startswith("150 ")
        data.sendall(payload)
        data.close()
        return raw.line()

    def orvelftp(self, *args):
        proc = subprocess.Popen([ORVELFTP, *args], env=dict(os.environ, ORVELFTP_PASSWORD=PASSWORD),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.processes.append(proc)
        return proc

    def url(self, path):
        return "ftp://admin.back@127.0.0.1:%d%s" % (self.srv.port, path)

    def kill_and_restart(self):
        pid = self.srv.pid()
        assert pid > 0 and process_alive(pid)
        os.kill(pid, signal.SIGKILL)
        assert wait_for(lambda: not process_alive(pid), timeout=30), "the server outlived SIGKILL"
        for s in self.sessions:
            s.close()
        self.sessions = []
        self.srv.start()
        status = self.srv.status()
        assert status == "running", status
        new_pid = self.srv.pid()
        assert new_pid > 0 and new_pid != pid and process_alive(new_pid)

    def close(self):
        for s in self.sessions:
            s.close()
        for proc in self.processes:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# Each case: `start` begins the work and returns once it is under way
# (what it returns is handed to `check`); `check` runs after the kill and
# the restart and finishes the interrupted work on the new server.

def stor_start(fx):
    raw = fx.login()
    done = {"zero.bin": b"", "one.bin": b"1", "mid.bin": os.urandom(700001)}
    for name, payload in done.items():
        reply = fx.store(raw, "STOR " + name, payload)
        assert reply.startswith("226 "), reply
    # The last upload stops halfway, its data connection still open.
    big = os.urandom(8 * MIB)
    data = fx.passive(raw)
    raw.send("STOR big.bin\r\n")
    assert raw.line().startswith("150 ")
    data.sendall(big[:4 * MIB])
    path = os.path.join(fx.backup, "big.bin")
    assert wait_for(lambda: os.path.exists(path) and os.path.getsize(path) >= 2 * MIB)
    return done, big


def stor_check(test, fx, state):
    done, big = state
    files = real_files(fx.backup)
    for name, payload in done.items():
        test.assertEqual(files.get(name), sha(payload), name)
    # A standard upload writes in place: what was received stands under the
    # name, every byte of it the client's, ready to be completed by APPE.
    with open(os.path.join(fx.backup, "big.bin"), "rb") as f:
        partial = f.read()
    test.assertLessEqual(len(partial), 4 * MIB)
    test.assertEqual(partial, big[:len(partial)])
    raw = fx.login()
    reply = fx.store(raw, "APPE big.bin", big[len(partial):])
    test.assertTrue(reply.startswith("226 "), reply)
    test.assertEqual(file_sha(os.path.join(fx.backup, "big.bin")), sha(big))


def stom_start(fx):
    # Several folders (one joint transfer each) of files of several blocks:
    # the server writes received blocks in groups of up to four, so a file
    # of more than four is partly on disk while its last blocks arrive.
    expected = {}
    for folder in range(4):
        for i in range(6):
            rel = os.path.join("f%d" % folder, "file%02d.bin" % i)
            payload = os.urandom(3 * MIB + 4099 * i)
            write(os.path.join(fx.local, rel), payload)
            expected[rel] = sha(payload)
    proc = fx.orvelftp("sync", fx.local, fx.url("/tree"))
    tree = os.path.join(fx.backup, "tree")

    def under_way():
        if proc.poll() is not None:
            raise AssertionError("the sync ended before the kill: %s" % proc.stderr.read())
        return (len(real_files(tree)) >= 6 and
                any(os.path.getsize(os.path.join(d, n)) > 0
                    for d, _, names in os.walk(tree) for n in names if TEMP_NAME.search(n)))
    assert wait_for(under_way, step=0.001)
    return proc, expected


def stom_check(test, fx, state):
    proc, expected = state
    out, err = proc.communicate(timeout=60)
    test.assertNotEqual(proc.returncode, 0, out + err)
    tree = os.path.join(fx.backup, "tree")
    arrived = real_files(tree)
    test.assertTrue(arrived)
    for rel, digest in arrived.items():
        test.assertEqual(digest, expected.get(rel), rel)
    # The same sync again completes the tree.
    again = fx.orvelftp("sync", fx.local, fx.url("/tree"))
    out, err = again.communicate(timeout=300)
    test.assertEqual(again.returncode, 0, out + err)
    test.assertEqual(real_files(tree), expected)


def rcpy_start(fx):
    write(os.path.join(fx.backup, "src", "small.txt"), b"copied before the kill")
    # Sparse: quick to read, a while to write.
    with open(os.path.join(fx.backup, "src", "huge.bin"), "wb") as f:
        f.truncate(256 * MIB)
    write(os.path.join(fx.backup, "dst", "huge.bin"), b"the older copy")
    raw = fx.login()
    reply = raw.cmd("CWD /dst")
    assert reply.startswith("250 "), reply
    assert raw.cmd("RCPY 0*/src/small.txt") == "200 Commond done!\r\n"
    small = os.path.join(fx.backup, "dst", "small.txt")
    assert wait_for(lambda: os.path.exists(small))
    assert raw.cmd("RCPY 0*/src/huge.bin") == "200 Commond done!\r\n"
    dst = os.path.join(fx.backup, "dst")
    assert wait_for(lambda: any(TEMP_NAME.search(n) and os.path.getsize(os.path.join(dst, n)) > 0
                                for n in os.listdir(dst)), step=0.0005)
    return None


def rcpy_check(test, fx, state):
    dst = os.path.join(fx.backup, "dst")
    files = real_files(dst)
    test.assertEqual(files["small.txt"], sha(b"copied before the kill"))
    # The older copy stays whole until the new one is.
    test.assertEqual(files["huge.bin"], sha(b"the older copy"))
    raw = fx.login()
    test.assertTrue(raw.cmd("CWD /dst").startswith("250 "))
    test.assertEqual(raw.cmd("RCPY 0*/src/huge.bin"), "200 Commond done!\r\n")
    huge = os.path.join(dst, "huge.bin")
    test.assertTrue(wait_for(lambda: os.path.getsize(huge) == 256 * MIB, timeout=120, step=0.05))
    test.assertEqual(file_sha(huge), file_sha(os.path.join(fx.backup, "src", "huge.bin")))


SNAP_NAME = "Snap_*.txt"
BKTIME_LINE = re.compile(r"^\d+ : \d\d:\d\d:\d\d \d{4}-\d\d-\d\d\r\n$")


def config_start(fx):
    raw = fx.login("admin")
    stop = threading.Event()
    counts = {"snap": 0, "bkup": 0}

    def saves():
        try:
            while not stop.is_set():
                if raw.cmd("SNAP") == "200 Success\r\n":
                    counts["snap"] += 1
                if raw.cmd("BKUP") == "200 Command done\r\n":
                    counts["bkup"] += 1
        except OSError:
            pass  # the server is gone
    thread = threading.Thread(target=saves, daemon=True)
    thread.start()
    bktime = os.path.join(fx.srv.config, "bktime.txt")
    assert wait_for(lambda: counts["snap"] >= 6 and os.path.exists(bktime), timeout=120)
    return stop, thread


def config_check(test, fx, state):
    stop, thread = state
    stop.set()
    thread.join(timeout=30)
    snaps = glob.glob(os.path.join(fx.srv.config, SNAP_NAME))
    test.assertTrue(snaps)
    for path in snaps:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        test.assertRegex(text, r"\r\nFtp:\d+\r\n", path)
        test.assertRegex(text, r"(^|\r\n)200 \d+\.\d\d\(w\)[^\r\n]* Start:[^\r\n]*\r\n", path)
    with open(os.path.join(fx.srv.config, "bktime.txt"), "rb") as f:
        test.assertRegex(f.read().decode("latin-1"), BKTIME_LINE)
    # Both still work on the new server.
    raw = fx.login("admin")
    test.assertEqual(raw.cmd("SNAP"), "200 Success\r\n")
    test.assertEqual(raw.cmd("BKUP"), "200 Command done\r\n")
    test.assertTrue(fx.srv.wait_log("BackupThread: done", timeout=60))


CASES = (
    ("stor", stor_start, stor_check),
    ("stom", stom_start, stom_check),
    ("rcpy", rcpy_start, rcpy_check),
    ("config save", config_start, config_check),
)


class KillRestartTest(unittest.TestCase):
    def test_kill_during_writes_then_restart(self):
        for name, start, check in CASES:
            with self.subTest(case=name):
                fx = KillFixture()
                try:
                    state = start(fx)
                    fx.kill_and_restart()
                    self.check_configuration(fx)
                    check(self, fx, state)
                    # The server took the work back: a new upload goes through.
                    raw = fx.login()
                    self.assertTrue(fx.store(raw, "STOR after.txt", b"after").startswith("226 "))
                    self.assertEqual(file_sha(os.path.join(fx.backup, "after.txt")), sha(b"after"))
                finally:
                    fx.close()

    def check_configuration(self, fx):
        for name, text in fx.config_files.items():
            with open(os.path.join(fx.srv.config, name), "rb") as f:
                self.assertEqual(f.read(), text, name)
        for name in ("set.ini", "myaccount.ini"):
            ini = configparser.ConfigParser(interpolation=None, strict=True)
            ini.optionxform = str
            ini.read(os.path.join(fx.srv.config, name))
            self.assertTrue(ini.sections(), name)


if __name__ == "__main__":
    unittest.main()
