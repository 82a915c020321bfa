"""The timer backup against the real server: BKUP and its refusals, the
mirror of a real tree in sync mode (extras removed, a same-size file with a
changed time copied, links out of the source never followed), the figures
in INFM and bktime.txt; a server killed in the middle of a copy leaves no
truncated file under a real name and the next run completes it; a
destination that fills up, one removed during the run and a source folder
swapped for a link out during the run end in the done line with the errors
counted, nothing written outside; a service stop during the removal of a
large tree ends it at once."""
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

    def start_long_copy(self, srv):
        """BKUP with a large file first in the source; returns once its copy
        has begun (its temporary file is there)."""
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        deadline = time.time() + 30
        while time.time() < deadline:
            if any(n.endswith(".part") for n in os.listdir(self.dst)):
                return
            time.sleep(0.002)
        self.fail("the copy never began")

    def wait_done(self, srv, runs_before=0, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = re.findall(r"BackupThread: done \[(\d+)\]", srv.log() or "")
            if len(found) > runs_before:
                return int(found[runs_before])
            time.sleep(0.05)
        self.fail("no done line; log:\n%s" % srv.log())

    def test_folders_changing_during_the_run_end_in_the_done_line(self):
        size = 512 << 20
        put(os.path.join(self.outside, "secret.txt"), b"never in the backup")
        moved = os.path.join(self.work, "moved")

        def remove_destination():
            shutil.rmtree(self.dst)

        def swap_source_folder():
            os.rename(os.path.join(self.src, "sub"), moved)
            os.symlink(self.outside, os.path.join(self.src, "sub"))

        # (what, change made while the large copy runs, destination names
        # after the run or None when it is gone, errors of the run)
        cases = [
            ("destination removed", remove_destination, None, 2),
            ("source folder swapped for a link out", swap_source_folder,
             ["huge.bin", "sub/"], 1),
        ]
        for what, change, names, errors in cases:
            with self.subTest(what):
                for d in (self.src, self.dst, moved):
                    if os.path.islink(d):
                        os.remove(d)
                    shutil.rmtree(d, ignore_errors=True)
                os.makedirs(self.dst)
                put(os.path.join(self.src, "sub", "inner.txt"), b"inner")
                with open(os.path.join(self.src, "huge.bin"), "wb") as f:
                    f.truncate(size)  # sparse: cheap to read, a while to write
                srv = self.server()
                self.start_long_copy(srv)
                change()
                self.assertEqual(self.wait_done(srv), errors)
                if names is None:
                    self.assertFalse(os.path.exists(self.dst))  # nothing made in its place
                else:
                    found = [os.path.relpath(os.path.join(folder, n), self.dst) +
                             ("/" if n in dirs else "")
                             for folder, dirs, files in os.walk(self.dst) for n in dirs + files]
                    self.assertEqual(sorted(found), names)
                    self.assertEqual(os.path.getsize(os.path.join(self.dst, "huge.bin")), size)
                self.assertEqual(tree(self.outside), {"secret.txt": b"never in the backup"})
                # The server goes on: the figures, and the next run.
                admin = self.connect(srv, "admin", PASSWORD)
                self.assertRegex(admin.cmd("INFM"), r" Backup:1 0 \d+ 1 ")
                srv.stop()

    def test_a_stop_during_the_removal_of_a_large_tree_ends_it(self):
        put(os.path.join(self.src, "keep.txt"), b"k")
        folders = 40
        for d in range(folders):
            folder = os.path.join(self.dst, "extra", "d%02d" % d)
            os.makedirs(folder)
            for f in range(400):
                os.close(os.open(os.path.join(folder, "f%03d" % f), os.O_CREAT | os.O_WRONLY))
        extra = os.path.join(self.dst, "extra")
        srv = self.server(Backup_syncmode=1)
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        deadline = time.time() + 60
        while len(os.listdir(extra)) == folders and time.time() < deadline:
            time.sleep(0.001)
        self.assertLess(len(os.listdir(extra)), folders, "the removal never began")
        srv.stop()
        self.assertIn("stopped", srv.status().lower())
        # The stop did not wait for the whole tree to go.
        self.assertGreater(len(os.listdir(extra)), folders // 2)
        self.assertNotIn("BackupThread: done", srv.log())
        # The next run finishes the work.
        srv.start()
        admin = self.connect(srv, "admin", PASSWORD)
        self.assertEqual(admin.cmd("BKUP"), "200 Command done\r\n")
        self.assertEqual(self.wait_done(srv), 0)
        self.assertEqual(sorted(os.listdir(self.dst)), ["keep.txt"])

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
