"""File management against the real server: MKD with its time form, ADIR,
RNAM, DELE, RMD/XRMD with the recursive delete, SIZE, SIZT, Q256/F256, EDIR
and the copy jobs of RCPY with their exact replies; a table of bad input
(parent steps, backslashes, absolute forms, over-long names, control bytes,
renames onto taken names) that changes nothing; trees holding links to the
outside that are deleted without touching the outside; the share view and
other accounts refused; and the real clients that use these commands (curl
-Q, lftp, ftplib)."""
import ftplib
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, wait_until

PASSWORD = "Secret-1"
GUEST_PASSWORD = "guest-pw"
CLIENT_TIMEOUT = 60
MIB = 1024 * 1024

MKD_BACKUP_ONLY = "552 Unknown command (need backup account, example:login with username.back)\r\n"
RCPY_BACKUP_ONLY = "450 Login backup mode first(append .back with username , example: admin.back)\r\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    """Every entry below `folder` with its kind and contents (links as
    their targets, never followed)."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                entries[rel] = "link:" + os.readlink(path)
            elif os.path.isdir(path):
                entries[rel] = "dir"
            else:
                entries[rel] = hashlib.sha256(read(path)).hexdigest()
    return entries


class Fixture:
    """A share, a backup folder per account and a folder outside both."""

    def __init__(self, settings=None):
        self.dir = tempfile.mkdtemp(prefix="orvel_files_")
        self.share = os.path.join(self.dir, "share")
        self.backup = os.path.join(self.dir, "backup")
        self.guest_backup = os.path.join(self.dir, "guest_backup")
        self.outside = os.path.join(self.dir, "outside")
        for d in (self.share, self.backup, self.guest_backup):
            os.makedirs(d)
        write(os.path.join(self.share, "listed", "note.txt"), b"note-in-share")
        write(os.path.join(self.share, "pub", "two.bin"), os.urandom(2 * MIB))
        write(os.path.join(self.outside, "keep", "precious.txt"), b"precious")
        write(os.path.join(self.outside, "secret.txt"), b"secret")
        write(os.path.join(self.guest_backup, "g.txt"), b"guest")
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {
            "User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                               Backup_dir=self.backup + "/"),
            "User_guest": dict(user, Access_Level=1, Access_OutLevel=1, User_Name="guest",
                               Pass_Word=GUEST_PASSWORD, Backup_dir=self.guest_backup + "/"),
        }
        s = {"Log_Level": 11, "DebugMode_Enable": 1, "FtpHash_Mode": 2, "BackupHash_Mode": 2}
        s.update(settings or {})
        self.srv = OrvelServer(settings=s, accounts=accounts,
                               shares=["0:0*pub*%s/pub/" % self.share,
                                       "-1:0*listed*%s/listed/" % self.share])
        self.srv.start()

    def close(self):
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FileCase(unittest.TestCase):
    settings = None

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture(cls.settings)
        cls.srv = cls.fx.srv

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def setUp(self):
        # Each test works in a folder of its own inside the backup folder.
        self.work = os.path.join(self.fx.backup, self.id().rsplit(".", 1)[1])
        os.makedirs(self.work)
        self.vwork = "/" + os.path.basename(self.work)

    def login(self, user="admin.BACK", password=PASSWORD, cwd=True):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        if cwd and user.upper().endswith(".BACK") and user.startswith("admin"):
            self.assertEqual(raw.cmd("CWD " + self.vwork),
                             '250 "%s" is current working directory.\r\n' % self.vwork)
        return raw

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def wait_for(self, predicate, timeout=20):
        return bool(wait_until(predicate, timeout, 0.05))

    def run_tool(self, args, check=True):
        r = subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT)
        if check:
            self.assertEqual(r.returncode, 0, "%s failed: %s" % (args[0], r.stderr.decode(errors="replace")))
        return r


class BackupViewCommands(FileCase):
    def test_folders_renames_deletes_and_sizes(self):
        raw = self.login()
        v = self.vwork
        write(self.path("a.txt"), b"alpha")
        steps = [
            ("MKD photos", '257 "%s/photos"\r\n' % v),
            ("MKD photos", "421 Make directory failed\r\n"),
            ("MKD 5f5e1000|  dated", '257 "%s/dated"\r\n' % v),
            ("MKD 0|zero", '257 "%s/zero"\r\n' % v),
            ("ADIR photos", '257 "%s/photos"\r\n' % v),
            ("ADIR albums", '257 "%s/albums"\r\n' % v),
            ("ADIR a.txt", "421 Make directory v2 failed\r\n"),
            ("SIZE a.txt", "213 5\r\n"),
            ("SIZE %s/a.txt" % v, "213 5\r\n"),
            ("SIZE ./a.txt", "213 5\r\n"),
            ("SIZE missing", "505 File not exist\r\n"),
            ("RNAM a.txt|  b.txt  ", "250 Commond OK\r\n"),
            ("RNAM b.txt|photos/b.txt", "550 Failed to rename file\r\n"),
            ("RNAM b.txt|photos", "550 Failed to rename file\r\n"),
            ("EDIR photos", "200 Vdir exist\r\n"),
            ("EDIR b.txt", "450 Vdir not exist\r\n"),
            ("EDIR", "200 Vdir exist\r\n"),
            ("DELE photos", "550 Failed to delete file\r\n"),
            ("RMD b.txt", "550 Failed to delete dir\r\n"),
            ("XRMD albums", "250 Success delete dir\r\n"),
            ("DELE b.txt", "250 Success delete file\r\n"),
            ("DELE b.txt", "550 Failed to delete file\r\n"),
            ("RMD albums", "550 Failed to delete dir\r\n"),
        ]
        for command, expected in steps:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), expected)
        self.assertEqual(os.stat(self.path("dated")).st_mtime, 0x5f5e1000)
        self.assertGreater(os.stat(self.path("zero")).st_mtime, time.time() - 3600)
        self.assertEqual(sorted(os.listdir(self.path("photos"))),
                         ["__doc__", "__media__", "__other__", "__pict__"])
        self.assertEqual(sorted(os.listdir(self.work)), ["dated", "photos", "zero"])
        # SIZT: size, last change and creation time; folders answer too.
        fields = raw.cmd("SIZT dated").split()
        self.assertEqual(fields[0], "201")
        self.assertEqual(len(fields), 4)
        self.assertEqual(int(fields[2]), 0x5f5e1000)
        write(self.path("sized.txt"), b"12345678")
        os.utime(self.path("sized.txt"), (1600000000, 1600000000))
        fields = raw.cmd("SIZT sized.txt").split()
        self.assertEqual(fields[:3], ["201", "8", "1600000000"])
        self.assertEqual(len(fields), 4)
        os.unlink(self.path("sized.txt"))
        self.assertEqual(raw.cmd("SIZT nothing"), "505 File not exist\r\n")
        # The change lines of Log_Level above 9 carry the real path; the
        # session's lines reach the log when it ends.
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        for what, name in (("mkd", "photos"), ("adir", "photos"), ("del", "b.txt"),
                           ("rmd", "albums")):
            log = self.srv.wait_log(") %s:%s/%s\r\n" % (what, self.work, name))
            self.assertRegex(log, r"FTP4 user\(\d+:\d+\) %s:%s/%s\r\n"
                             % (what, re.escape(self.work), re.escape(name)))

    def test_rename_never_replaces_and_loses_nothing(self):
        raw = self.login()
        write(self.path("one.txt"), b"one")
        write(self.path("two.txt"), b"two")
        os.makedirs(self.path("folder"))
        os.symlink("nowhere", self.path("dangling"))
        for target in ("two.txt", "folder", "dangling"):
            with self.subTest(target=target):
                self.assertEqual(raw.cmd("RNAM one.txt|%s" % target), "550 Failed to rename file\r\n")
        self.assertEqual(read(self.path("one.txt")), b"one")
        self.assertEqual(read(self.path("two.txt")), b"two")
        self.assertEqual(os.readlink(self.path("dangling")), "nowhere")
        self.assertEqual(raw.cmd("RNAM folder|moved"), "250 Commond OK\r\n")
        self.assertTrue(os.path.isdir(self.path("moved")))

    def test_recursive_delete_keeps_the_outside_whole(self):
        raw = self.login()
        before = snapshot(self.fx.outside)
        write(self.path("tree", "a", "b", "leaf.txt"), b"leaf")
        write(self.path("tree", "top.txt"), b"top")
        os.symlink(self.fx.outside, self.path("tree", "a", "outside_dir"))
        os.symlink(os.path.join(self.fx.outside, "secret.txt"), self.path("tree", "a", "b", "secret"))
        os.symlink("../../..", self.path("tree", "a", "b", "up"))
        os.symlink(os.path.join(self.fx.outside, "keep"), self.path("keep_link"))
        write(self.path("sibling.txt"), b"sibling")
        self.assertEqual(raw.cmd("RMD tree"), "250 Success delete dir\r\n")
        self.assertFalse(os.path.lexists(self.path("tree")))
        self.assertEqual(snapshot(self.fx.outside), before)
        self.assertEqual(read(self.path("sibling.txt")), b"sibling")
        # A link to an outside folder named by RMD: the outside is no folder
        # of this view, and nothing through the link is touched.
        self.assertEqual(raw.cmd("RMD keep_link"), "550 Failed to delete dir\r\n")
        self.assertEqual(raw.cmd("CWD keep_link"), "450 No such directory\r\n")
        self.assertEqual(raw.cmd("DELE keep_link"), "550 Failed to delete file\r\n")
        self.assertEqual(snapshot(self.fx.outside), before)

    def test_bad_input_changes_nothing(self):
        raw = self.login()
        write(self.path("a.txt"), b"alpha")
        os.makedirs(self.path("sub"))
        os.symlink(self.fx.outside, self.path("out"))
        outside = snapshot(self.fx.outside)
        backup = snapshot(self.fx.backup)
        cases = [
            ("MKD ../escape", "421 Make directory failed\r\n"),
            ("MKD ..", "421 Make directory failed\r\n"),
            ("MKD sub\\x", "421 Make directory failed\r\n"),
            ("MKD /abs", "421 Make directory failed\r\n"),
            ("MKD out/planted", "421 Make directory failed\r\n"),
            ("MKD 1|../x", "421 Make directory failed\r\n"),
            ("MKD a\rb", "421 Make directory failed\r\n"),
            ("MKD " + "n" * 300, "421 Make directory failed\r\n"),
            ("MKD " + "n" * 520, "500 Bad directory name\r\n"),
            ("MKD", "500 Bad directory name\r\n"),
            ("ADIR ../x", "421 Make directory v2 failed\r\n"),
            ("ADIR", "500 Bad directory name\r\n"),
            ("DELE ../a.txt", "505 Unsafe filename\r\n"),
            ("DELE sub\\a.txt", "505 Unsafe filename\r\n"),
            ("DELE /%s/a.txt" % os.path.basename(self.work), "505 Unsafe filename\r\n"),
            ("DELE ..", "505 Unsafe filename\r\n"),
            ("DELE " + "d" * 618, "502 Bad filename\r\n"),
            ("DELE", "502 Bad filename\r\n"),
            ("DELE sub", "550 Failed to delete file\r\n"),
            ("DELE out", "550 Failed to delete file\r\n"),
            ("RMD ..", "550 Failed to delete dir\r\n"),
            ("RMD .", "550 Failed to delete dir\r\n"),
            ("RMD /", "550 Failed to delete dir\r\n"),
            ("RMD sub\\..", "550 Failed to delete dir\r\n"),
            ("RMD a.txt", "550 Failed to delete dir\r\n"),
            ("RMD " + "r" * 618, "502 Bad name\r\n"),
            ("RMD", "502 Bad name\r\n"),
            ("RNAM /a.txt|b", "550 Bad filename\r\n"),
            ("RNAM", "550 Bad filename\r\n"),
            ("RNAM " + "x" * 1039, "550 Bad filename\r\n"),
            ("RNAM a.txt", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|..", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|/", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|../a.txt", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|sub\\a.txt", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|out", "550 Failed to rename file\r\n"),
            ("RNAM a.txt|x\ny", "550 Failed to rename file\r\n"),
            ("RNAM ..|up", "550 Failed to rename file\r\n"),
            ("RNAM sub/..|up", "550 Failed to rename file\r\n"),
            ("SIZE ../a.txt", "502 Bad filename\r\n"),
            ("SIZE sub\\..\\a.txt", "502 Bad filename\r\n"),
            ("SIZE", "502 Bad filename\r\n"),
            ("SIZE " + "s" * 1039, "502 Bad filename\r\n"),
            ("SIZE out/secret.txt", "505 File not exist\r\n"),
            ("SIZT ../a.txt", "502 Bad filename\r\n"),
            ("Q256 ../a.txt", "502 Bad filename\r\n"),
            ("Q256 a%2fb", "502 Bad filename\r\n"),
            ("F256 out", "505 File not exist\r\n"),
            ("RCPY 0*/../a.txt", "450 Commond done!\r\n"),
            ("RCPY 0*relative", "450 Commond done!\r\n"),
            ("RCPY 9*/a.txt", "450 Commond done!\r\n"),
            ("RCPY 0/a.txt", "450 Commond done!\r\n"),
            ("RCPY x", "502 Bad parameter\r\n"),
            ("RCPY -1*", "200 Commond done!\r\n"),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), expected)
        self.assertEqual(snapshot(self.fx.outside), outside)
        self.assertEqual(snapshot(self.fx.backup), backup)
        self.assertTrue(raw.cmd("NOOP").startswith("200 Command OK("))

    def test_hashes(self):
        raw = self.login()
        big = os.urandom(10 * MIB + 777)
        two = os.urandom(2 * MIB)
        write(self.path("big.bin"), big)
        write(self.path("two.bin"), two)
        size = len(big)
        three = big[:MIB] + big[size // 2 - MIB // 2:size // 2 + MIB // 2] + big[size - MIB:]
        self.assertEqual(raw.cmd("Q256 big.bin"), "200 %s\r\n" % hashlib.sha256(three).hexdigest())
        self.assertEqual(raw.cmd("F256 big.bin"), "200 %s\r\n" % hashlib.sha256(big).hexdigest())
        self.assertEqual(raw.cmd("Q256 two.bin"), "200 %s\r\n" % hashlib.sha256(two).hexdigest())
        self.assertEqual(raw.cmd("F256 two.bin"), "200 %s\r\n" % hashlib.sha256(two).hexdigest())
        self.assertEqual(raw.cmd("Q256 missing"), "505 File not exist\r\n")
        self.assertEqual(raw.cmd("F256"), "502 Bad filename\r\n")
        # A command already waiting behind the hash stops it before it starts.
        raw.send("F256 big.bin\r\nNOOP\r\n")
        self.assertEqual(raw.reply(), "500 Hash failed\r\n")
        self.assertTrue(raw.reply().startswith("200 Command OK("))
        # The status report counts the hashes given, not the failed ones.
        counts = lambda: re.search(r"times\(quick\):(\d+) \(full\)(\d+)\r\n",
                                   raw.cmd("INFO")).groups()
        quick, full = map(int, counts())
        self.assertEqual(raw.cmd("Q256 two.bin"), "200 %s\r\n" % hashlib.sha256(two).hexdigest())
        self.assertEqual(raw.cmd("F256 missing"), "505 File not exist\r\n")
        self.assertEqual(tuple(map(int, counts())), (quick + 1, full))

    def test_full_hash_of_a_growing_file_fails(self):
        raw = self.login()
        path = self.path("growing.bin")
        write(path, os.urandom(64 * MIB))
        stop = threading.Event()

        def grow():
            with open(path, "ab") as f:
                while not stop.is_set():
                    f.write(b"g" * 4096)
                    f.flush()
                    time.sleep(0.005)

        grower = threading.Thread(target=grow)
        grower.start()
        try:
            time.sleep(0.05)
            reply = raw.cmd("F256 growing.bin")
        finally:
            stop.set()
            grower.join()
        self.assertEqual(reply, "500 Hash failed\r\n")
        # Once the file stands still its hash is given.
        self.assertEqual(raw.cmd("F256 growing.bin"),
                         "200 %s\r\n" % hashlib.sha256(read(path)).hexdigest())

    def test_full_hash_of_a_file_deleted_while_read_fails(self):
        raw = self.login()
        path = self.path("vanishing.bin")
        # Sparse: reading it costs nothing on disk, hashing it takes long
        # enough that the delete lands in the middle.
        with open(path, "wb") as f:
            f.truncate(1024 * MIB)
        raw.send("F256 vanishing.bin\r\n")
        time.sleep(0.1)
        os.unlink(path)
        # (On a machine slow enough that the delete came before the open,
        # the file is simply missing.)
        self.assertIn(raw.reply(), ("500 Hash failed\r\n", "505 File not exist\r\n"))

    def test_copy_jobs(self):
        raw = self.login()
        v = self.vwork
        data = os.urandom(1536 * 1024)
        write(self.path("src", "film.bin"), data)
        os.utime(self.path("src", "film.bin"), (1500000000, 1500000000))
        os.makedirs(self.path("dst"))
        self.assertEqual(raw.cmd("CWD dst"), '250 "%s/dst" is current working directory.\r\n' % v)
        self.assertEqual(raw.cmd("RCPY 0*%s/src/film.bin" % v), "200 Commond done!\r\n")
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.path("dst", "film.bin"))))
        self.assertEqual(read(self.path("dst", "film.bin")), data)
        self.assertEqual(os.stat(self.path("dst", "film.bin")).st_mtime, 1500000000)
        # Accepted, but modes 1 to 4 copy nothing.
        self.assertEqual(raw.cmd("RCPY 3*%s/src/film.bin" % v), "200 Commond done!\r\n")
        self.assertEqual(raw.cmd("RCPY 4*x"), "200 Commond done!\r\n")
        # Mode 5: names in the current folder lose the text.
        write(self.path("dst", "[ad] My  Film.mkv"), b"m")
        write(self.path("dst", "Film [ad"), b"f")
        self.assertEqual(raw.cmd("RCPY 5*[ad]"), "200 Commond done!\r\n")
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.path("dst", "My Film.mkv"))))
        self.assertTrue(os.path.exists(self.path("dst", "Film [ad")))
        self.assertEqual(raw.cmd("RCPY 5*" + "t" * 129), "450 Commond done!\r\n")
        # A copy into a folder that vanished leaves nothing behind.
        os.makedirs(self.path("gone"))
        self.assertEqual(raw.cmd("CWD %s/gone" % v), '250 "%s/gone" is current working directory.\r\n' % v)
        os.rmdir(self.path("gone"))
        self.assertEqual(raw.cmd("RCPY 0*%s/src/film.bin" % v), "200 Commond done!\r\n")
        # The job after it runs, so the failed one has been taken.
        self.assertEqual(raw.cmd("CWD %s/dst" % v), '250 "%s/dst" is current working directory.\r\n' % v)
        write(self.path("src", "after.txt"), b"after")
        self.assertEqual(raw.cmd("RCPY 0*%s/src/after.txt" % v), "200 Commond done!\r\n")
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.path("dst", "after.txt"))))
        self.assertFalse(os.path.exists(self.path("gone")))
        self.assertEqual([n for n in os.listdir(self.path("dst")) if n.startswith(".")], [])
        # Copies never leave through a link.
        os.symlink(self.fx.outside, self.path("out"))
        outside = snapshot(self.fx.outside)
        self.assertEqual(raw.cmd("CWD %s/out" % v), "450 No such directory\r\n")
        self.assertEqual(raw.cmd("RCPY 0*%s/out/secret.txt" % v), "200 Commond done!\r\n")
        write(self.path("src", "marker.txt"), b"marker")
        self.assertEqual(raw.cmd("RCPY 0*%s/src/marker.txt" % v), "200 Commond done!\r\n")
        self.assertTrue(self.wait_for(lambda: os.path.exists(self.path("dst", "marker.txt"))))
        self.assertFalse(os.path.exists(self.path("dst", "secret.txt")))
        self.assertEqual(snapshot(self.fx.outside), outside)
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        log = self.srv.wait_log(" mode=0) :%s/src/film.bin >> %s/dst/film.bin\r\n"
                                % (self.work, self.work))
        self.assertRegex(log, r"Remote op \(\d+:\d+ mode=0\) :")

    def test_copy_to_a_full_disk_keeps_the_old_target(self):
        small = self.path("small")
        os.makedirs(small)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", small],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("no tmpfs can be mounted here: %s" % r.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", small], capture_output=True)
        write(os.path.join(small, "big.bin"), b"old")
        write(self.path("big.bin"), os.urandom(2 * MIB))
        write(self.path("small.txt"), b"fits")
        raw = self.login()
        self.assertEqual(raw.cmd("CWD %s/small" % self.vwork),
                         '250 "%s/small" is current working directory.\r\n' % self.vwork)
        self.assertEqual(raw.cmd("RCPY 0*%s/big.bin" % self.vwork), "200 Commond done!\r\n")
        self.assertEqual(raw.cmd("RCPY 0*%s/small.txt" % self.vwork), "200 Commond done!\r\n")
        self.assertTrue(self.wait_for(lambda: os.path.exists(os.path.join(small, "small.txt"))))
        self.assertEqual(read(os.path.join(small, "big.bin")), b"old")
        self.assertEqual(sorted(os.listdir(small)), ["big.bin", "small.txt"])

    def test_rcpy_clear_needs_an_administrator(self):
        raw = self.login("guest.BACK", GUEST_PASSWORD)
        self.assertEqual(raw.cmd("RCPY -1*"), "450 Commond done!\r\n")
        admin = self.login()
        self.assertEqual(admin.cmd("RCPY -1*"), "200 Commond done!\r\n")
        # The guest's own folder is its root; the admin's is never reached.
        self.assertEqual(raw.cmd("SIZE g.txt"), "213 5\r\n")
        self.assertEqual(raw.cmd("SIZE %s" % self.vwork), "505 File not exist\r\n")
        self.assertEqual(raw.cmd("MKD gmade"), '257 "/gmade"\r\n')
        self.assertTrue(os.path.isdir(os.path.join(self.fx.guest_backup, "gmade")))


class ShareViewAndLoginRefusals(FileCase):
    def test_share_view_refuses_changes_and_answers_queries(self):
        raw = self.login("admin")
        share = snapshot(self.fx.share)
        backup = snapshot(self.fx.backup)
        cases = [
            ("MKD x", MKD_BACKUP_ONLY),
            ("ADIR x", MKD_BACKUP_ONLY),
            ("DELE x", "550 Command denied!\r\n"),
            ("RMD x", "550 Command denied!\r\n"),
            ("XRMD x", "550 Command denied!\r\n"),
            ("RNAM a|b", "550 Command denied!\r\n"),
            ("RCPY 0*/pub/two.bin", RCPY_BACKUP_ONLY),
            ("SIZE /pub/two.bin", "213 %d\r\n" % (2 * MIB)),
            ("SIZE /PUB/two.bin", "213 %d\r\n" % (2 * MIB)),
            ("SIZE /listed/note.txt", "213 13\r\n"),
            ("SIZE /pub/none", "505 File not exist\r\n"),
            ("EDIR", "200 Vdir exist\r\n"),
            ("CWD /pub", '250 "/pub" is current working directory.\r\n'),
            ("EDIR whatever", "200 Vdir exist\r\n"),
            ("Q256 two.bin", "200 %s\r\n" % hashlib.sha256(
                read(os.path.join(self.fx.share, "pub", "two.bin"))).hexdigest()),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), expected)
        self.assertEqual(snapshot(self.fx.share), share)
        self.assertEqual(snapshot(self.fx.backup), backup)

    def test_commands_before_login(self):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        for command in ("MKD x", "ADIR x", "RNAM a|b", "DELE x", "RMD x", "XRMD x", "SIZE x",
                        "SIZT x", "Q256 x", "F256 x", "EDIR", "RCPY 0*/x"):
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), "500 Login first\r\n")


class RealClients(FileCase):
    def url(self):
        return "ftp://admin.BACK:%s@127.0.0.1:%d/" % (PASSWORD, self.srv.port)

    def test_curl_quote_commands(self):
        # curl sends the quoted commands after its login, before it walks to
        # the URL's folder (the root here, where it lists).
        write(self.path("gone.txt"), b"x")
        self.run_tool(["curl", "-sS", "--max-time", "50", "-Q", "CWD " + self.vwork,
                       "-Q", "MKD curl_made", "-Q", "DELE gone.txt", self.url()])
        self.assertTrue(os.path.isdir(self.path("curl_made")))
        self.assertFalse(os.path.exists(self.path("gone.txt")))
        # A refusal ends curl with its quote error.
        r = self.run_tool(["curl", "-sS", "--max-time", "50", "-Q", "CWD " + self.vwork,
                           "-Q", "DELE gone.txt", self.url()], check=False)
        self.assertEqual(r.returncode, 21, r.stderr)
        self.assertIn(b"550", r.stderr)

    def test_lftp_mkdir_rm_rmdir_and_mv(self):
        write(self.path("lf.txt"), b"lftp")
        write(self.path("tree", "deep", "f.txt"), b"f")
        base = ("set net:max-retries 1; set net:timeout 20; set ftp:use-feat false; cd %s; "
                % self.vwork)
        self.run_tool(["lftp", "-u", "admin.BACK," + PASSWORD, "-p", str(self.srv.port),
                       "-e", base + "mkdir lmade; rm lf.txt; rmdir tree; quit", "127.0.0.1"])
        self.assertTrue(os.path.isdir(self.path("lmade")))
        self.assertFalse(os.path.exists(self.path("lf.txt")))
        self.assertFalse(os.path.exists(self.path("tree")))
        # lftp renames with RNFR and RNTO, which this dialect does not know.
        r = self.run_tool(["lftp", "-u", "admin.BACK," + PASSWORD, "-p", str(self.srv.port),
                           "-e", base + "mv lmade renamed; quit", "127.0.0.1"], check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"500 Unknown command", r.stderr)
        self.assertTrue(os.path.isdir(self.path("lmade")))

    def test_ftplib(self):
        write(self.path("py.bin"), b"p" * 12345)
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(f.close)
        f.login("admin.BACK", PASSWORD)
        f.cwd(self.vwork)
        self.assertEqual(f.mkd("pymade"), "%s/pymade" % self.vwork)
        self.assertEqual(f.size("py.bin"), 12345)
        f.delete("py.bin")
        f.rmd("pymade")
        self.assertEqual(os.listdir(self.work), [])
        with self.assertRaises(ftplib.error_perm):
            f.delete("py.bin")
        with self.assertRaises(ftplib.error_perm):
            f.rmd("pymade")
        f.quit()


class AdminOnlyHashAndPlainRmd(FileCase):
    settings = {"AdminOnly_Hash": 1, "BackupHash_Mode": 1, "FtpHash_Mode": 0,
                "Disable_LoopRmdMode": 1}

    def test_hash_gates(self):
        write(self.path("h.bin"), b"hash me")
        raw = self.login()
        self.assertEqual(raw.cmd("Q256 h.bin"), "200 %s\r\n" % hashlib.sha256(b"hash me").hexdigest())
        self.assertEqual(raw.cmd("F256 h.bin"), "550 Unknown command\r\n")
        guest = self.login("guest.BACK", GUEST_PASSWORD)
        self.assertEqual(guest.cmd("Q256 g.txt"), "550 Unknown command\r\n")
        share = self.login("admin")
        self.assertEqual(share.cmd("CWD /pub"), '250 "/pub" is current working directory.\r\n')
        self.assertEqual(share.cmd("Q256 two.bin"), "550 Unknown command\r\n")

    def test_rmd_removes_only_empty_folders(self):
        write(self.path("full", "f.txt"), b"f")
        os.makedirs(self.path("empty"))
        raw = self.login()
        self.assertEqual(raw.cmd("RMD full"), "550 Failed to delete dir\r\n")
        self.assertEqual(raw.cmd("RMD empty"), "250 Success delete dir\r\n")
        self.assertEqual(os.listdir(self.work), ["full"])

    def test_no_command_removes_a_tree_when_recursion_is_off(self):
        # The other word, and a folder below the current one, meet the same
        # rule (each removes an empty folder, so the refusal is the rule's);
        # a folder holding only an empty folder is not empty either.
        for where in ("", "sub"):
            write(self.path(where, "full", "f.txt"), b"f")
            os.makedirs(self.path(where, "nested", "inner"))
            os.makedirs(self.path(where, "empty"))
        raw = self.login()
        for where in ("", "sub"):
            if where:
                self.assertTrue(raw.cmd("CWD " + where).startswith("250 "))
            for command, reply in (("XRMD full", "550 Failed to delete dir\r\n"),
                                   ("XRMD nested", "550 Failed to delete dir\r\n"),
                                   ("RMD nested", "550 Failed to delete dir\r\n"),
                                   ("XRMD empty", "250 Success delete dir\r\n")):
                with self.subTest(where=where, command=command):
                    self.assertEqual(raw.cmd(command), reply)
            self.assertEqual(read(self.path(where, "full", "f.txt")), b"f")
            self.assertTrue(os.path.isdir(self.path(where, "nested", "inner")))
            self.assertFalse(os.path.exists(self.path(where, "empty")))


if __name__ == "__main__":
    unittest.main()
