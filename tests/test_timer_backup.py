"""The timer backup against the real server: BKUP and its refusals, the
mirror of a real tree in sync mode (extras removed, a same-size file with a
changed time copied, links out of the source never followed), the figures
in INFM and bktime.txt; a server killed in the middle of a copy leaves no
truncated file under a real name and the next run completes it; a
destination that fills up ends in the done line with every older file
whole."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, process_alive

PASSWORD = "Secret-1"
USER_PASSWORD = "userpw"


def tree(root):
    """Relative path -> content (folders end in "/", links as "->target")."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = "->" + os.readlink(path)
            elif os.path.isdir(path):
                out[rel + "/"] = ""
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def put(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


class BackupServerTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="orvel_backup_")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.src = os.path.join(self.work, "src")
        self.dst = os.path.join(self.work, "dst")
        self.outside = os.path.join(self.work, "outside")
        for d in (self.src, self.dst, self.outside):
            os.makedirs(d)

    def server(self, **backup):
        section = {"Enable_backup": 1, "Backup_source_1": self.src, "Backup_dest_1": self.dst,
                   # Never by the schedule while a test runs: the hour is
                   # one that is not now.
                   "Backup_exectime": (time.localtime().tm_hour + 12) % 24}
        section.update(backup)
        user = {"Active_Mode": 1, "Access_Level": 1}
        accounts = {
            "User_admin": dict(user, Access_Level=9, User_Name="admin", Pass_Word=PASSWORD),
            "User_guest": dict(user, User_Name="guest", Pass_Word=USER_PASSWORD),
        }
        srv = OrvelServer(settings={"Log_Level": 100, "DebugMode_Enable": 1}, accounts=accounts,
                          shares=["0:0*pub*" + self.outside],
                          extra_sections={"OrvTimerBackup": section})
        self.addCleanup(srv.close)
        srv.start()
        return srv

    def connect(self, srv, user=None, password=None):
        raw = RawFtp("127.0.0.1", srv.port, socket.AF_INET, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            reply = raw.cmd("PASS " + password)
            self.assertTrue(reply.startswith("230 "), reply)
        return raw

    def backup_now(self, srv, runs_before):
        """BKUP as the administrator; waits for the run's done line."""
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        deadline = time.time() + 60
        while time.time() < deadline:
            if (srv.log() or "").count("BackupThread: done") > runs_before:
                return srv.log()
            time.sleep(0.05)
        self.fail("no done line; log:\n%s" % srv.log())

    def test_bkup_mirrors_the_source_in_sync_mode(self):
        put(os.path.join(self.src, "a.txt"), b"alpha")
        put(os.path.join(self.src, "sub", "deeper", "b.bin"), os.urandom(300000))
        put(os.path.join(self.src, ".hidden"), b"skipped")
        put(os.path.join(self.src, "same.txt"), b"NEW", mtime=1700000000)
        put(os.path.join(self.outside, "private.txt"), b"never copied")
        os.symlink(os.path.join(self.outside, "private.txt"), os.path.join(self.src, "out.txt"))
        os.symlink(self.outside, os.path.join(self.src, "out_dir"))
        os.symlink("a.txt", os.path.join(self.src, "in.txt"))
        put(os.path.join(self.dst, "extra.txt"), b"gone after the run")
        put(os.path.join(self.dst, "old", "x.txt"), b"gone too")
        put(os.path.join(self.dst, "same.txt"), b"OLD", mtime=1600000000)

        srv = self.server(Backup_syncmode=1)
        anon = self.connect(srv)
        self.assertEqual(anon.cmd("BKUP"), "500 Login first\r\n")
        guest = self.connect(srv, "guest", USER_PASSWORD)
        self.assertEqual(guest.cmd("BKUP"), "500 Unknown command\r\n")

        log = self.backup_now(srv, 0)
        self.assertIn("BackupThread: ready [0] 0", log)
        with open(os.path.join(self.src, "sub", "deeper", "b.bin"), "rb") as f:
            big = f.read()
        self.assertEqual(tree(self.dst), {
            "a.txt": b"alpha", "in.txt": b"alpha", "same.txt": b"NEW",
            "sub/": "", "sub/deeper/": "", "sub/deeper/b.bin": big})
        self.assertEqual(os.stat(os.path.join(self.dst, "same.txt")).st_mtime, 1700000000)
        done = re.findall(r"BackupThread: done \[(\d+)\] (\d+)", log)
        self.assertEqual(done, [("0", str(5 + 5 + 3 + len(big)))])

        admin = self.connect(srv, "admin", PASSWORD)
        infm = admin.cmd("INFM")
        self.assertRegex(infm, r" Backup:1 0 %d 1 " % (13 + len(big)))
        with open(os.path.join(srv.config, "bktime.txt")) as f:
            line = f.read()
        self.assertRegex(line, r"^\d+ : \d\d:\d\d:\d\d \d{4}-\d\d-\d\d\r?\n$")
        self.assertLessEqual(abs(int(line.split()[0]) - time.time()), 120)

        # A file deleted in the source goes at the next run.
        os.remove(os.path.join(self.src, "a.txt"))
        self.backup_now(srv, 1)
        # Its link in the source now leads nowhere: the copy of the link goes too.
        self.assertEqual(sorted(os.listdir(self.dst)), ["same.txt", "sub"])

    def test_without_the_thread_bkup_is_unknown(self):
        srv = self.server(Enable_backup=0)
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "500 Unknown command\r\n")

    def test_a_killed_run_leaves_no_truncated_file_and_the_next_completes_it(self):
        size = 512 << 20
        with open(os.path.join(self.src, "huge.bin"), "wb") as f:
            f.truncate(size)  # sparse: cheap to read, a while to write
        put(os.path.join(self.dst, "huge.bin"), b"the older backup")
        srv = self.server()
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        deadline = time.time() + 30
        part = None
        while time.time() < deadline and part is None:
            part = next((n for n in os.listdir(self.dst) if n.endswith(".part")), None)
            time.sleep(0.002)
        self.assertIsNotNone(part, "the copy never began")
        pid = srv.pid()
        os.kill(pid, signal.SIGKILL)
        while process_alive(pid):
            time.sleep(0.02)
        with open(os.path.join(self.dst, "huge.bin"), "rb") as f:
            self.assertEqual(f.read(), b"the older backup")

        srv.start()
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        deadline = time.time() + 120
        while time.time() < deadline and "BackupThread: done" not in (srv.log() or ""):
            time.sleep(0.1)
        self.assertIn("BackupThread: done [0]", srv.log())
        self.assertEqual(sorted(os.listdir(self.dst)), ["huge.bin"])
        self.assertEqual(os.path.getsize(os.path.join(self.dst, "huge.bin")), size)

    def test_a_full_destination_keeps_its_files(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.dst],
                          capture_output=True).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.dst], capture_output=True)
        put(os.path.join(self.dst, "big.bin"), b"older backup")
        put(os.path.join(self.dst, "keep.txt"), b"kept")
        put(os.path.join(self.src, "big.bin"), os.urandom(2 << 20))
        put(os.path.join(self.src, "keep.txt"), b"kept")
        put(os.path.join(self.src, "small.txt"), b"fits")
        srv = self.server()
        log = self.backup_now(srv, 0)
        self.assertRegex(log, r"BackupThread: done \[1\] \d+")
        self.assertEqual(tree(self.dst), {"big.bin": b"older backup", "keep.txt": b"kept",
                                          "small.txt": b"fits"})


if __name__ == "__main__":
    unittest.main()
