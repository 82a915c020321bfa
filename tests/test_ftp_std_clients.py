"""Ftp_StdClients: standard sessions get the RFC 959/3659 forms where the
dialect differs (listing options, relative paths, file arguments and
patterns, real dates, MLSD/MLST facts, MDTM, MFMT, the X-words, HELP, STAT,
221 on QUIT, OPTS before login, FEAT from the command table, the backup
view reading what it writes), while extended sessions keep their formats and
the setting off keeps every reply as it was."""
import calendar
import ftplib
import json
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
from orvel_harness import OrvelServer, make_certificate

PASSWORD = "Secret-1"
OLD_TIME = 1000000000  # 2001-09-09 01:46:40 UTC
RECENT_DELTA = 3 * 86400


def fact_time(seconds):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds))


def make_tree(base):
    """base/share (share "pub") with folders, an old file and a recent one;
    base/backup (the admin's backup folder) with one file."""
    share = os.path.join(base, "share")
    os.makedirs(os.path.join(share, "sub", "deep"))
    os.makedirs(os.path.join(base, "backup", "keep"))
    files = {
        "share/old.txt": b"old file",
        "share/new.txt": b"new!",
        "share/notes.md": b"# notes",
        "share/sub/inner.txt": b"inner",
        "share/sub/deep/leaf.bin": b"\x00\x01leaf",
        "backup/top.txt": b"top!",
    }
    for rel, data in files.items():
        with open(os.path.join(base, rel), "wb") as f:
            f.write(data)
    os.utime(os.path.join(share, "old.txt"), (OLD_TIME, OLD_TIME))
    recent = int(time.time()) - RECENT_DELTA
    os.utime(os.path.join(share, "new.txt"), (recent, recent))
    os.utime(os.path.join(share, "sub"), (OLD_TIME, OLD_TIME))
    return share


def accounts(backup):
    return {
        "User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                       "User_Name": "admin", "Pass_Word": PASSWORD, "Backup_dir": backup},
    }


class StdServer(unittest.TestCase):
    settings = {"Ftp_StdClients": 1, "Mlsd_Enable": 1}

    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="orvel_std_")
        cls.share = make_tree(cls.tree)
        cls.backup = os.path.join(cls.tree, "backup")
        s = {"Log_Level": 11}
        s.update(cls.settings)
        cls.srv = OrvelServer(settings=s, accounts=accounts(cls.backup + "/"),
                              shares=["0:0*pub*" + cls.share])
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.tree, ignore_errors=True)

    def connect(self, user="admin", login=True):
        raw = RawFtp("127.0.0.1", self.srv.port)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if login:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        return raw

    def listing(self, raw, command):
        """(first reply, data text, final reply) of one listing command."""
        reply = raw.cmd("PASV")
        m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))),
                                        timeout=10)
        self.addCleanup(data.close)
        first = raw.cmd(command)
        if not first.startswith("150 "):
            return first, None, None
        chunks = []
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        data.close()
        return first, b"".join(chunks).decode("utf-8"), raw.reply()

    def list_text(self, raw, command):
        first, text, final = self.listing(raw, command)
        self.assertTrue(first.startswith("150 "), (command, first))
        self.assertEqual(final, "226 Transfer done\r\n", command)
        return text

    def names(self, text):
        return sorted(line.split(" ")[-1] if " " in line else line
                      for line in text.split("\r\n") if line)

    def ftplib_client(self, user="admin"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=10)
        ftp.login(user, PASSWORD)
        self.addCleanup(ftp.close)
        return ftp


class StdListingTest(StdServer):
    def test_list_arguments_resolve_like_ls(self):
        raw = self.connect()
        self.assertTrue(raw.cmd("CWD /pub").startswith("250 "))
        top = ["new.txt", "notes.md", "old.txt", "sub"]
        for command, want in [
                ("LIST", top), ("LIST -a", top), ("LIST -la", top), ("LIST -l -a .", top),
                ("LIST .", top), ("LIST ./", top), ("LIST sub/..", top), ("LIST /pub", top),
                ("LIST sub", ["deep", "inner.txt"]), ("LIST -la sub/deep", ["leaf.bin"]),
                ("LIST ../pub/sub", ["deep", "inner.txt"]),
                ("LIST old.txt", ["old.txt"]), ("LIST sub/inner.txt", ["inner.txt"]),
                ("LIST *.txt", ["new.txt", "old.txt"]),
                ("NLST", top), ("NLST -a", top), ("NLST *.txt", ["new.txt", "old.txt"]),
                ("NLST ?ub", ["sub"]), ("NLST n*", ["new.txt", "notes.md"]),
                ("NLST sub/*", ["deep", "inner.txt"]), ("NLST /", ["pub"]),
                ("LIST ..", ["pub"])]:
            with self.subTest(command=command):
                self.assertEqual(self.names(self.list_text(raw, command)), want)
        # Nothing to list: the permanent 550 before any data connection.
        for command in ("LIST missing", "LIST sub/nothing.txt", "NLST /nope/*", "MLSD /pub/none"):
            with self.subTest(command=command):
                self.assertEqual(self.listing(raw, command),
                                 ("550 No such file or directory\r\n", None, None))
        self.assertEqual(self.names(self.list_text(raw, "NLST sub")), ["deep", "inner.txt"])

    def test_list_dates_are_modification_times(self):
        raw = self.connect()
        text = self.list_text(raw, "LIST /pub")
        lines = {l.split(" ")[-1]: l for l in text.split("\r\n") if l}
        old = time.gmtime(OLD_TIME)
        self.assertRegex(lines["old.txt"],
                         r"^-rw-r--r-- 1 user group 8 Sep 09  2001 old\.txt$")
        recent = time.gmtime(os.stat(os.path.join(self.share, "new.txt")).st_mtime)
        self.assertIn(time.strftime("%b %d %H:%M", recent), lines["new.txt"])
        self.assertTrue(lines["sub"].startswith("drwxr-xr-x 1 user group 0 Sep 09  2001 "), old)
        self.assertNotIn("..", lines)

    def test_ftplib_mlsd_sees_folders_with_facts(self):
        ftp = self.ftplib_client()
        for path in ("/pub", "pub"):
            entries = dict(ftp.mlsd(path))
            self.assertEqual(sorted(entries), ["new.txt", "notes.md", "old.txt", "sub"])
            self.assertEqual(entries["sub"]["type"], "dir")
            self.assertEqual(entries["old.txt"]["type"], "file")
            self.assertEqual(entries["old.txt"]["size"], "8")
            self.assertEqual(entries["old.txt"]["modify"], fact_time(OLD_TIME))
            self.assertEqual(entries["old.txt"]["perm"], "r")
        root = dict(ftp.mlsd("/"))
        self.assertEqual(root["pub"]["type"], "dir")
        ftp.cwd("/pub/sub")
        self.assertEqual(sorted(dict(ftp.mlsd())), ["deep", "inner.txt"])

    def test_mlst_mdtm_and_feat(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("MDTM /pub/old.txt"), "213 %s\r\n" % fact_time(OLD_TIME))
        self.assertTrue(raw.cmd("CWD /pub").startswith("250 "))
        self.assertEqual(raw.cmd("MDTM old.txt"), "213 %s\r\n" % fact_time(OLD_TIME))
        for bad in ("MDTM sub", "MDTM nothing", "MDTM /", "MDTM ../../etc/passwd"):
            with self.subTest(command=bad):
                self.assertEqual(raw.cmd(bad), "550 File not found\r\n")
        self.assertEqual(raw.cmd("MLST old.txt"),
                         "250-Listing /pub/old.txt\r\n type=file;size=8;modify=%s;perm=r;UNIX.mode=0644; "
                         "/pub/old.txt\r\n250 End\r\n" % fact_time(OLD_TIME))
        self.assertEqual(raw.cmd("MLST sub"),
                         "250-Listing /pub/sub\r\n type=dir;modify=%s;perm=el;UNIX.mode=0755; /pub/sub\r\n"
                         "250 End\r\n" % fact_time(OLD_TIME))
        self.assertTrue(raw.cmd("MLST").startswith("250-Listing /pub\r\n type=dir;"))
        self.assertEqual(raw.cmd("MLST nothing"), "550 No such file or directory\r\n")
        feat = raw.cmd("FEAT")
        for word in (" MDTM\r\n", " MFMT\r\n", " MLST type*;size*;modify*;perm*;UNIX.mode*;\r\n", " UTF8\r\n",
                     " EPSV\r\n", " REST STREAM\r\n"):
            self.assertIn(word, feat)
        # Only what runs is announced: SIZE and the dialect's CONN exactly
        # when they answer.
        for word, command in ((" SIZE\r\n", "SIZE old.txt"), (" CONN\r\n", "CONN")):
            works = raw.cmd(command) != "500 Unknown command\r\n"
            self.assertEqual(word in feat, works, command)

    def test_small_standard_commands(self):
        raw = self.connect(login=False)
        self.assertEqual(raw.cmd("OPTS UTF8 ON"), "200 UTF8 is ready\r\n")
        self.assertTrue(raw.cmd("HELP").startswith("214-"))
        self.assertTrue(raw.cmd("STAT").startswith("211-FTP server status:\r\n Not logged in"))
        self.assertEqual(raw.cmd("XPWD"), "500 Login first\r\n")
        self.assertTrue(raw.cmd("USER admin").startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        self.assertEqual(raw.cmd("XCWD /pub/sub"), '250 "/pub/sub" is current working directory.\r\n')
        self.assertEqual(raw.cmd("XPWD"), '257 "/pub/sub" is current path\r\n')
        self.assertEqual(raw.cmd("XCUP"), '250 "/pub" is current directory\r\n')
        self.assertEqual(raw.cmd("OPTS MLST type;size;"), "200 MLST OPTS type;size;modify;perm;UNIX.mode;\r\n")
        stat = raw.cmd("STAT")
        self.assertIn(" Logged in as admin\r\n Current directory: /pub\r\n", stat)
        self.assertTrue(stat.endswith("211 End of status\r\n"))
        help_text = raw.cmd("HELP")
        for word in ("RETR", "MLSD", "MDTM", "XPWD"):
            self.assertIn(" " + word, help_text)
        words = help_text.split()
        for word in ("RNFR", "SNAP", "PLAY"):  # listed exactly when they run
            self.assertEqual(word in words, raw.cmd(word + " x") != "500 Unknown command\r\n", word)
        self.assertEqual(raw.cmd("MFMT 20200101000000 old.txt"), "550 Permission denied\r\n")
        self.assertEqual(raw.cmd("QUIT"), "221 Goodbye\r\n")

    def test_extended_sessions_keep_their_formats(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("SLST"), "201 Simple list mode is on\r\n")
        text = self.list_text(raw, "LIST /pub")
        self.assertIn(" |old.txt\r\n", text)
        self.assertEqual(raw.cmd("MDTM /pub/old.txt"), "500 Unknown command\r\n")
        self.assertEqual(raw.cmd("SIZE /pub/nothing"), "505 File not exist\r\n")
        self.assertEqual(self.listing(raw, "LIST /pub/nothing")[2],
                         "446 Server error or bad parameters\r\n")
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        back = self.connect("admin.back")
        self.assertEqual(back.cmd("SLST"), "201 Simple list mode is on\r\n")
        self.assertEqual(back.cmd("CWD /nothing"), "450 No such directory\r\n")
        self.assertEqual(self.listing(back, "RETR /nothing")[0], "505 File not exist\r\n")


class StdBackupViewTest(StdServer):
    def test_backup_view_reads_what_it_writes(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=10)
        ftp.login("admin.back", PASSWORD)
        self.addCleanup(ftp.close)
        import io
        ftp.storbinary("STOR /up.txt", io.BytesIO(b"root upload"))
        out = io.BytesIO()
        ftp.retrbinary("RETR /up.txt", out.write)
        self.assertEqual(out.getvalue(), b"root upload")
        ftp.cwd("/keep")
        os.makedirs(os.path.join(self.backup, "keep", "inner"), exist_ok=True)
        ftp.storbinary("STOR inner/nested.txt", io.BytesIO(b"nested"))
        with open(os.path.join(self.backup, "keep", "inner", "nested.txt"), "rb") as f:
            self.assertEqual(f.read(), b"nested")
        out = io.BytesIO()
        ftp.retrbinary("RETR inner/nested.txt", out.write)
        self.assertEqual(out.getvalue(), b"nested")
        # MFMT sets the time MDTM and MLSD then show.
        self.assertEqual(ftp.sendcmd("MFMT 20200102030405 inner/nested.txt"),
                         "213 Modify=20200102030405; inner/nested.txt")
        self.assertEqual(os.stat(os.path.join(self.backup, "keep/inner/nested.txt")).st_mtime,
                         calendar.timegm((2020, 1, 2, 3, 4, 5)))
        self.assertEqual(ftp.sendcmd("MDTM /keep/inner/nested.txt"), "213 20200102030405")
        facts = dict(ftp.mlsd("/keep/inner"))
        self.assertEqual(facts["nested.txt"]["modify"], "20200102030405")
        self.assertEqual(facts["nested.txt"]["perm"], "rwadf")
        self.assertEqual(dict(ftp.mlsd("/"))["keep"]["type"], "dir")

    def test_backup_paths_stay_inside(self):
        outside = os.path.join(self.tree, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"outside")
        raw = self.connect("admin.back")
        for command, want in [
                ("MFMT 20200101000000 ../outside.txt", "550 "),
                ("MFMT 20200101000000 /../outside.txt", "550 "),
                ("MFMT 2020 top.txt", "501 "),
                ("MFMT 20201301000000 top.txt", "501 "),
                ("MDTM ../outside.txt", "550 "),
                ("MLST ../outside.txt", "550 "),
                ("MLST ..", "250-Listing /\r\n")]:
            with self.subTest(command=command):
                self.assertTrue(raw.cmd(command).startswith(want), command)
        self.assertEqual(os.stat(outside).st_mtime != calendar.timegm((2020, 1, 1, 0, 0, 0)), True)
        first, text, final = self.listing(raw, "RETR ../outside.txt")
        self.assertEqual(first, "550 File not found\r\n")

    def test_reply_codes_clients_act_on(self):
        """A missing file or folder is 550, a name not allowed 553, a
        syntax error 501: permanent, where the dialect's 4xx codes make
        standard clients try again and its 502/505 read as "not
        implemented"."""
        os.makedirs(os.path.join(self.backup, "codes"), exist_ok=True)
        back = self.connect("admin.back")
        share = self.connect()
        for raw, command, want in [
                (back, "CWD /nothing", "550 No such directory\r\n"),
                (back, "CWD", "501 Syntax error in parameters\r\n"),
                (back, "SIZE /nothing", "550 File not found\r\n"),
                (share, "SIZE /pub/nothing", "550 File not found\r\n"),
                (back, "MKD /codes/a:b", "553 Folder name not allowed\r\n"),
                (back, "MKD /nothing/x", "550 Create directory operation failed\r\n"),
                (back, "RNFR /top.txt", "350 Ready for RNTO\r\n"),
                (back, "RNTO /codes/a*b", "553 Bad new name\r\n")]:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), want)
        for raw, command, want in [
                (back, "RETR /nothing", "550 File not found\r\n"),
                (share, "RETR /pub/nothing", "550 File not found\r\n"),
                (back, "STOR /nothing/x.txt", "550 Cannot create the file\r\n"),
                (back, "STOR /codes/a:b", "553 File name not allowed\r\n"),
                (back, "APPE /codes/a?b", "553 File name not allowed\r\n"),
                (share, "STOR x.txt",
                 "550 Permission denied (log in to the backup view to upload)\r\n"),
                (share, "LIST /pub/nothing", "550 No such file or directory\r\n"),
                (share, "MLSD /nothing", "550 No such file or directory\r\n")]:
            with self.subTest(command=command):
                self.assertEqual(self.listing(raw, command), (want, None, None))
        self.assertEqual(os.listdir(os.path.join(self.backup, "codes")), [])
        self.assertFalse(os.path.exists(os.path.join(self.backup, "nothing")))
        # The sessions go on, with data connections.
        self.assertIn("top.txt", self.list_text(back, "NLST /"))
        self.assertEqual(self.names(self.list_text(share, "NLST /pub/sub")), ["deep", "inner.txt"])

    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_full_disk_is_452(self):
        full = os.path.join(self.backup, "full452")
        os.makedirs(full)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % r.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", full], capture_output=True)
        raw = self.connect("admin.back")
        reply = raw.cmd("PASV")
        m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
        data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))),
                                        timeout=10)
        self.addCleanup(data.close)
        self.assertTrue(raw.cmd("STOR /full452/big.bin").startswith("150 "))

        def send():
            try:
                data.sendall(os.urandom(4 * 1048576))
                data.close()
            except OSError:
                pass  # the server stops reading when the disk is full
        sender = threading.Thread(target=send)
        sender.start()
        reply = raw.reply()
        sender.join(30)
        self.assertRegex(reply, r"^452 Insufficient storage space \|\d+ bytes\r\n$")
        self.assertTrue(raw.cmd("NOOP").startswith("200 "))


def tree_files(root):
    """{relative path: (size, whole-second mtime, bytes)} of every file."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            st = os.stat(path)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = (st.st_size, int(st.st_mtime), f.read())
    return out


class RealClientsServer(StdServer):
    """A server with TLS, a wider tree and the helpers of the real clients."""
    settings = {"Ftp_StdClients": 1, "Mlsd_Enable": 1, "Ftpssl_Ipv4": 1}

    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="orvel_std_cert_")
        cert, key = make_certificate(cls.certs)
        cls.extra = {"OrvSvrSetStr": {"TLS_certificatefile": cert, "TLS_privatekeyfile": key}}
        cls.tree = tempfile.mkdtemp(prefix="orvel_std_")
        cls.share = make_tree(cls.tree)
        cls.backup = os.path.join(cls.tree, "backup")
        # A wider tree: nested folders, names with blanks, a file of 6 MiB.
        for i in range(30):
            folder = os.path.join(cls.share, "tree", "d%d" % (i % 3), "e%d" % (i % 2))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "file %02d.txt" % i), "wb") as f:
                f.write(os.urandom(100 + i))
            os.utime(os.path.join(folder, "file %02d.txt" % i), (OLD_TIME + i, OLD_TIME + i * 7))
        with open(os.path.join(cls.share, "big.bin"), "wb") as f:
            f.write(os.urandom(6 * 1048576))
        s = {"Log_Level": 11}
        s.update(cls.settings)
        cls.srv = OrvelServer(settings=s, accounts=accounts(cls.backup + "/"),
                              shares=["0:0*pub*" + cls.share], extra_sections=cls.extra)
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.certs, ignore_errors=True)

    def workdir(self):
        d = tempfile.mkdtemp(prefix="orvel_std_client_")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def run_tool(self, cmd, env=None, timeout=240, input=None):
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env,
                           input=input)
        self.assertEqual(r.returncode, 0, "%s\n%s%s" % (cmd, r.stdout, r.stderr[-4000:]))
        return r.stdout

    def rclone_env(self, tls=False):
        obscured = subprocess.run(["rclone", "obscure", "-"], input=PASSWORD, text=True,
                                  capture_output=True, check=True).stdout.strip()
        env = dict(os.environ)
        env.update({"RCLONE_CONFIG": "/dev/null", "RCLONE_CONFIG_O_TYPE": "ftp",
                    "RCLONE_CONFIG_O_HOST": "127.0.0.1", "RCLONE_CONFIG_O_PORT": str(self.srv.port),
                    "RCLONE_CONFIG_O_USER": "admin", "RCLONE_CONFIG_O_PASS": obscured})
        if tls:
            env.update({"RCLONE_CONFIG_O_EXPLICIT_TLS": "true",
                        "RCLONE_CONFIG_O_NO_CHECK_CERTIFICATE": "true"})
        return env

    def assert_same_tree(self, local, remote_rel, times=True):
        want = tree_files(os.path.join(self.share, remote_rel))
        got = tree_files(local)
        self.assertEqual(sorted(got), sorted(want))
        for rel in want:
            self.assertEqual(got[rel][2], want[rel][2], rel)
            if times:
                self.assertEqual(got[rel][1], want[rel][1], rel)

    NPM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "npm",
                       "node_modules")


class StdRealClientsTest(RealClientsServer):
    """Real read-side clients over plain FTP and explicit TLS."""

    def test_rclone_copy_and_check_with_times(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                env = self.rclone_env(tls)
                dest = self.workdir()
                self.run_tool(["rclone", "copy", "o:/pub/tree", dest], env)
                self.assert_same_tree(dest, "tree")
                self.run_tool(["rclone", "check", "o:/pub/tree", dest], env)
                # Same size and time on both sides: nothing to copy again,
                # and the listing's times match the files' to the second.
                out = self.run_tool(["rclone", "copy", "-v", "o:/pub/tree", dest], env)
                self.assertNotIn("Copied", out)
                remote = self.run_tool(["rclone", "lsl", "o:/pub/tree"], env)
                local = self.run_tool(["rclone", "lsl", dest], env)
                strip = lambda text: sorted(re.sub(r"\.\d+ ", " ", l).strip()
                                            for l in text.splitlines())
                self.assertEqual(strip(remote), strip(local))

    def test_rclone_multi_thread_download(self):
        # Every thread but the last closes its data connection after its
        # range: the download succeeds and the file is whole.
        for tls in (False, True):
            with self.subTest(tls=tls):
                dest = self.workdir()
                self.run_tool(["rclone", "copy", "o:/pub/big.bin", dest, "--multi-thread-cutoff",
                               "1M", "--multi-thread-streams", "4", "--retries", "1"],
                              self.rclone_env(tls))
                with open(os.path.join(dest, "big.bin"), "rb") as a, \
                        open(os.path.join(self.share, "big.bin"), "rb") as b:
                    self.assertTrue(a.read() == b.read())

    def test_lftp_mirror(self):
        for tls in ("no", "yes"):
            with self.subTest(tls=tls):
                dest = os.path.join(self.workdir(), "m")
                self.run_tool(["lftp", "-p", str(self.srv.port), "-e",
                               "set ssl:verify-certificate no; set ftp:ssl-allow %s; "
                               "set ftp:ssl-force %s; mirror /pub/tree %s; quit" % (tls, tls, dest),
                               "-u", "admin," + PASSWORD, "127.0.0.1"])
                self.assert_same_tree(dest, "tree")
                # Copies a later mirror can update: writable files.
                mode = os.stat(os.path.join(dest, "d0", "e0", "file 00.txt")).st_mode & 0o777
                self.assertEqual(mode, 0o644)

    def test_ncftpget_recursive(self):
        dest = self.workdir()
        self.run_tool(["ncftpget", "-R", "-u", "admin", "-p", PASSWORD, "-P", str(self.srv.port),
                       "127.0.0.1", dest, "/pub/tree"])
        self.assert_same_tree(os.path.join(dest, "tree"), "tree", times=False)

    def test_curl(self):
        base = "ftp://127.0.0.1:%d" % self.srv.port
        listing = self.run_tool(["curl", "-s", "-u", "admin:" + PASSWORD, base + "/pub/sub/"])
        self.assertIn(" deep\n", listing)
        names = self.run_tool(["curl", "-s", "-l", "-u", "admin:" + PASSWORD, base + "/pub/"])
        self.assertEqual(sorted(names.split()), ["big.bin", "new.txt", "notes.md", "old.txt",
                                                 "sub", "tree"])
        for extra in ([], ["--ssl-reqd", "-k"]):
            body = self.run_tool(["curl", "-s", "-u", "admin:" + PASSWORD, *extra,
                                  base + "/pub/sub/inner.txt"])
            self.assertEqual(body, "inner")
            listing = self.run_tool(["curl", "-s", "-u", "admin:" + PASSWORD, *extra,
                                     base + "/pub/sub/deep/"])
            self.assertRegex(listing, r"^-rw-r--r-- 1 user group 6 \w{3} \d\d \d\d:\d\d leaf.bin\n$")
        # A file that is not there: curl reads 550 as "not found" (78), not
        # as a failed transfer.
        r = subprocess.run(["curl", "-s", "-u", "admin:" + PASSWORD, base + "/pub/sub/none.txt"],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 78)
        # curl's nocwd method sends the whole path.
        body = self.run_tool(["curl", "-s", "--ftp-method", "nocwd", "-u", "admin:" + PASSWORD,
                              base + "/pub/sub/deep/leaf.bin"])
        self.assertEqual(body, "\x00\x01leaf")

    @unittest.skipUnless(shutil.which("node") and os.path.isdir(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "npm",
                     "node_modules", "basic-ftp")), "node with basic-ftp (scripts/deps.sh test)")
    def test_basic_ftp_list_and_download(self):
        dest = self.workdir()
        script = """
const ftp = require("basic-ftp");
(async () => {
  const c = new ftp.Client(20000);
  await c.access({host: "127.0.0.1", port: %d, user: "admin", password: process.env.ORVEL_PW});
  const list = await c.list("/pub");
  console.log(JSON.stringify(list.map(f => [f.name, f.isDirectory, f.size,
                                            f.modifiedAt ? f.modifiedAt.getTime() / 1000 : null])));
  await c.downloadToDir(process.argv[1], "/pub/tree");
  c.close();
})().catch(e => { console.error(e); process.exit(1); });
""" % self.srv.port
        env = dict(os.environ, ORVEL_PW=PASSWORD, NODE_PATH=self.NPM)
        out = self.run_tool(["node", "-e", script, dest], env=env)
        entries = {e[0]: e[1:] for e in json.loads(out)}
        self.assertEqual(entries["sub"][0], True)
        self.assertEqual(entries["old.txt"], [False, 8, OLD_TIME])
        self.assert_same_tree(dest, "tree", times=False)

    @unittest.skipUnless(shutil.which("gio") and shutil.which("dbus-run-session") and
                         os.path.exists("/usr/libexec/gvfsd-ftp"), "gvfs with its FTP backend")
    def test_gio_through_gvfs(self):
        dest = self.workdir()
        url = "ftp://admin@127.0.0.1:%d/" % self.srv.port
        script = """
set -e
/usr/libexec/gvfsd --replace >/dev/null 2>&1 &
sleep 1
printf '%%s\\n' "$ORVEL_PW" | timeout 30 gio mount '%s' >/dev/null
timeout 30 gio list '%spub/' > '%s/top.list'
timeout 30 gio list '%spub/tree/d0/' > '%s/sub.list'
timeout 30 gio copy '%spub/sub/inner.txt' '%s/'
timeout 30 gio mount -u '%s' || true
kill %%1 2>/dev/null || true
""" % (url, url, dest, url, dest, url, dest, url)
        env = dict(os.environ, ORVEL_PW=PASSWORD, HOME=self.workdir())
        self.run_tool(["timeout", "120", "dbus-run-session", "--", "bash", "-c", script],
                      env=env, timeout=150)
        with open(os.path.join(dest, "top.list")) as f:
            top = f.read()
        with open(os.path.join(dest, "sub.list")) as f:
            sub = f.read()
        self.assertEqual(sorted(top.split()), ["big.bin", "new.txt", "notes.md", "old.txt",
                                               "sub", "tree"])
        self.assertEqual(sorted(sub.split()), ["e0", "e1"])
        with open(os.path.join(dest, "inner.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inner")


class StdUploadTest(RealClientsServer):
    """Writing clients into the backup view (admin.back)."""

    def make_local_tree(self, count=200):
        root = os.path.join(self.workdir(), "src")
        for i in range(count):
            folder = os.path.join(root, "a%d" % (i % 4), "b%d" % (i % 5), "c%d" % (i % 2))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "f%03d.bin" % i)
            with open(path, "wb") as f:
                f.write(os.urandom(50 + i))
            os.utime(path, (OLD_TIME + i * 60, OLD_TIME + i * 60))
        return root

    def backup_env(self, tls=False):
        env = self.rclone_env(tls)
        env["RCLONE_CONFIG_O_USER"] = "admin.back"
        return env

    def test_rclone_sync_up_and_down(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                src = self.make_local_tree()
                remote = "o:/sync%d" % tls
                env = self.backup_env(tls)
                self.run_tool(["rclone", "sync", src, remote], env)
                stored = os.path.join(self.backup, "sync%d" % tls)
                self.assertEqual(tree_files(stored), tree_files(src))
                # A rename, an edit of the same size, a delete, a new folder.
                os.rename(os.path.join(src, "a0/b0/c0/f000.bin"), os.path.join(src, "a0/b0/c0/g.bin"))
                edited = os.path.join(src, "a1/b1/c1/f001.bin")
                with open(edited, "r+b") as f:
                    f.write(b"\xff" * 8)
                os.utime(edited, (OLD_TIME + 99999, OLD_TIME + 99999))
                os.remove(os.path.join(src, "a2/b2/c0/f002.bin"))
                os.makedirs(os.path.join(src, "new/deeper"))
                with open(os.path.join(src, "new/deeper/n.txt"), "wb") as f:
                    f.write(b"new")
                self.run_tool(["rclone", "sync", src, remote], env)
                self.assertEqual(tree_files(stored), tree_files(src))
                self.run_tool(["rclone", "check", src, remote], env)
                # And back down, with the times.
                down = os.path.join(self.workdir(), "down")
                self.run_tool(["rclone", "sync", remote, down], env)
                self.assertEqual(tree_files(down), tree_files(src))
                self.run_tool(["rclone", "purge", remote], env)
                self.assertFalse(os.path.exists(stored))

    def test_lftp_mirror_reverse_with_delete(self):
        src = self.make_local_tree(40)
        cmd = ("set ssl:verify-certificate no; mirror -R --delete %s /lm; quit")
        lftp = ["lftp", "-p", str(self.srv.port), "-u", "admin.back," + PASSWORD, "127.0.0.1", "-e"]
        self.run_tool(lftp + [cmd % src])
        stored = os.path.join(self.backup, "lm")
        self.assertEqual({k: v[2] for k, v in tree_files(stored).items()},
                         {k: v[2] for k, v in tree_files(src).items()})
        shutil.rmtree(os.path.join(src, "a3"))
        os.remove(os.path.join(src, "a0/b0/c0/f000.bin"))
        self.run_tool(lftp + [cmd % src])
        self.assertEqual(sorted(tree_files(stored)), sorted(tree_files(src)))
        self.assertFalse(os.path.exists(os.path.join(stored, "a3")))

    def test_curl_create_dirs_and_rename(self):
        local = os.path.join(self.workdir(), "x.txt")
        with open(local, "wb") as f:
            f.write(b"curl upload")
        base = "ftp://127.0.0.1:%d" % self.srv.port
        # multicwd makes each folder, singlecwd the last one of its path;
        # nocwd names the whole path in STOR (it makes no folders).
        for method, path in (("multicwd", "cd/one/two/x.txt"), ("singlecwd", "cd/one/three/x.txt"),
                             ("nocwd", "cd/one/x.txt")):
            with self.subTest(method=method):
                self.run_tool(["curl", "-s", "-S", "--ftp-create-dirs", "--ftp-method", method,
                               "-T", local, "-u", "admin.back:" + PASSWORD, base + "/" + path])
                with open(os.path.join(self.backup, path), "rb") as f:
                    self.assertEqual(f.read(), b"curl upload")
        self.run_tool(["curl", "-s", "-S", "-u", "admin.back:" + PASSWORD, base + "/cd/",
                       "-Q", "RNFR /cd/one/two/x.txt", "-Q", "RNTO /cd/one/two/y.txt",
                       "-Q", "DELE /cd/one/two/y.txt", "-Q", "RMD /cd/one/two", "-o", "/dev/null"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.backup, "cd/one"))), ["three", "x.txt"])

    def test_refusals(self):
        os.makedirs(os.path.join(self.backup, "full/inner"), exist_ok=True)
        with open(os.path.join(self.backup, "full/inner/f"), "wb") as f:
            f.write(b"f")
        raw = self.connect("admin.back")
        for command, want in [
                ("RMD /full", "550 "),            # not empty: never a whole tree
                ("RNTO x", "503 "),               # no RNFR
                ("RNFR /full", "350 "),
                ("RNTO /full/inner/full", "553 Cannot move a folder into itself\r\n"),
                ("RNFR /full", "350 "), ("RNTO full/inner/x", "553 "),  # relative, the same
                ("RNFR /full/inner/f", "350 "), ("RNTO /keep", "550 "),  # never replaces
                ("RNFR /full/inner", "350 "), ("RNTO /nothing/inner", "550 "),
                ("RNFR /nothing", "550 "),
                ("MKD ../../escape", "257 \"/escape\""),  # ".." never leaves the root
                ("DELE /full/inner", "550 "),     # a folder
                ("XMKD /full/x\ty", "257 ")]:
            with self.subTest(command=command):
                self.assertTrue(raw.cmd(command).startswith(want), command)
        self.assertTrue(os.path.isdir(os.path.join(self.backup, "escape")))
        self.assertFalse(os.path.exists(os.path.join(self.tree, "escape")))
        self.assertTrue(os.path.exists(os.path.join(self.backup, "full/inner/f")))
        self.assertEqual(os.listdir(os.path.join(self.backup, "full/inner")), ["f"])
        raw = self.connect()
        self.assertTrue(raw.cmd("MKD /pub/new").startswith("550 "))  # share view
        self.assertFalse(os.path.exists(os.path.join(self.share, "new")))

    def backup_files(self, top, names):
        """Files (with their own bytes) and folders under backup/top; the
        inode of every file, so that a move shows itself as a rename."""
        inodes = {}
        for name in names:
            path = os.path.join(self.backup, top, name)
            if name.endswith("/"):
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name.encode())
            inodes[name] = os.stat(path).st_ino
        return inodes

    def assert_moved(self, top, inodes, moves):
        """Every file of `inodes` is where `moves` (old prefix -> new prefix)
        puts it, the same file with the same bytes, and gone from where it
        was."""
        for name, inode in inodes.items():
            new = name
            for old_prefix, new_prefix in moves:
                if name.startswith(old_prefix):
                    new = new_prefix + name[len(old_prefix):]
            path = os.path.join(self.backup, top, new)
            self.assertEqual(os.stat(path).st_ino, inode, new)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), name.encode(), new)
            if new != name:
                self.assertFalse(os.path.exists(os.path.join(self.backup, top, name)), name)

    def backup_tree(self, top):
        """Every folder and file under backup/top with the file bytes."""
        out = {}
        root = os.path.join(self.backup, top)
        for folder, dirs, files in os.walk(root):
            for name in dirs:
                out[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    out[os.path.relpath(os.path.join(folder, name), root)] = f.read()
        return out

    def test_rclone_moveto_and_move_into_other_folders(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                top = "rmv%d" % tls
                inodes = self.backup_files(top, [
                    "src/one.txt", "src/a/x.txt", "src/a/deep/y.txt", "src/b/z.txt",
                    "src/b/w.txt", "dst/old/kept.txt"])
                env = self.backup_env(tls)
                remote = "o:/%s/" % top
                # A file into another folder, one rclone makes first.
                self.run_tool(["rclone", "moveto", remote + "src/one.txt",
                               remote + "dst/new/one-moved.txt"], env)
                # A folder whose target is free moves whole; into a folder
                # that exists, file by file.
                self.run_tool(["rclone", "move", remote + "src/a", remote + "dst/a"], env)
                self.run_tool(["rclone", "move", remote + "src/b", remote + "dst/old"], env)
                self.assert_moved(top, inodes, [("src/one.txt", "dst/new/one-moved.txt"),
                                                ("src/a/", "dst/a/"), ("src/b/", "dst/old/")])
                self.assertEqual(self.backup_tree(top + "/src"), {"b/": None})

    def test_lftp_mv_across_folders(self):
        for tls in ("no", "yes"):
            with self.subTest(tls=tls):
                top = "lmv" + tls
                inodes = self.backup_files(top, ["a/f.txt", "a/sub/g.txt", "b/"])
                script = ("set ssl:verify-certificate no; set ftp:ssl-allow %s; "
                          "set ftp:ssl-force %s; cd /%s; mv a/f.txt b/f2.txt; "
                          "mv /%s/a/sub /%s/b/sub; quit" % (tls, tls, top, top, top))
                self.run_tool(["lftp", "-p", str(self.srv.port), "-u", "admin.back," + PASSWORD,
                               "-e", script, "127.0.0.1"])
                self.assert_moved(top, inodes, [("a/f.txt", "b/f2.txt"), ("a/sub/", "b/sub/")])
                self.assertEqual(os.listdir(os.path.join(self.backup, top, "a")), [])

    def test_folder_into_its_own_child_changes_nothing(self):
        for tls in ("no", "yes"):
            with self.subTest(tls=tls):
                top = "self" + tls
                self.backup_files(top, ["d/f.txt", "d/child/g.txt", "d/child/grand/"])
                before = self.backup_tree(top)
                for target in ("d/child/d", "d/child/grand/d", "d/d"):
                    script = ("set ssl:verify-certificate no; set ftp:ssl-allow %s; "
                              "set ftp:ssl-force %s; set cmd:fail-exit yes; mv /%s/d /%s/%s; quit"
                              % (tls, tls, top, top, target))
                    r = subprocess.run(["lftp", "-p", str(self.srv.port), "-u",
                                        "admin.back," + PASSWORD, "-e", script, "127.0.0.1"],
                                       capture_output=True, text=True, timeout=60)
                    self.assertNotEqual(r.returncode, 0, target)
                    self.assertIn("553", r.stderr, target)
                    self.assertEqual(self.backup_tree(top), before, target)

    @unittest.skipUnless(shutil.which("gio") and shutil.which("dbus-run-session") and
                         os.path.exists("/usr/libexec/gvfsd-ftp"), "gvfs with its FTP backend")
    def test_gio_move_across_folders(self):
        # ftps: gio asks whether to trust the self-signed certificate (1 is
        # yes) before the password.
        for scheme, answers in (("ftp", "%s\n"), ("ftps", "1\n%s\n")):
            with self.subTest(scheme=scheme):
                top = "gmv" + scheme
                inodes = self.backup_files(top, ["a/f.txt", "a/sub/g.txt", "b/"])
                url = "%s://admin.back@127.0.0.1:%d/" % (scheme, self.srv.port)
                script = """
set -e
/usr/libexec/gvfsd --replace >/dev/null 2>&1 &
sleep 1
printf '%%s' "$ORVEL_ANSWERS" | timeout 30 gio mount '%s' >/dev/null
timeout 30 gio move '%s%s/a/f.txt' '%s%s/b/f2.txt'
timeout 30 gio move '%s%s/a/sub' '%s%s/b/sub'
timeout 30 gio mount -u '%s' || true
kill %%1 2>/dev/null || true
""" % (url, url, top, url, top, url, top, url, top, url)
                env = dict(os.environ, ORVEL_ANSWERS=answers % PASSWORD, HOME=self.workdir())
                self.run_tool(["timeout", "120", "dbus-run-session", "--", "bash", "-c", script],
                              env=env, timeout=150)
                self.assert_moved(top, inodes, [("a/f.txt", "b/f2.txt"), ("a/sub/", "b/sub/")])

    @unittest.skipUnless(shutil.which("node") and os.path.isdir(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "npm",
                     "node_modules", "basic-ftp")), "node with basic-ftp (scripts/deps.sh test)")
    def test_basic_ftp_writes(self):
        src = self.make_local_tree(20)
        script = """
const ftp = require("basic-ftp");
(async () => {
  const c = new ftp.Client(20000);
  await c.access({host: "127.0.0.1", port: %d, user: "admin.back", password: process.env.ORVEL_PW});
  await c.ensureDir("/bf/deep/er");
  await c.uploadFromDir(process.argv[1]);
  await c.cd("/bf");
  await c.rename("deep/er/a0", "deep/er/z0");
  await c.remove("deep/er/a1/b1/c1/f001.bin");
  c.close();
})().catch(e => { console.error(e); process.exit(1); });
""" % self.srv.port
        env = dict(os.environ, ORVEL_PW=PASSWORD, NODE_PATH=self.NPM)
        self.run_tool(["node", "-e", script, src], env=env)
        stored = os.path.join(self.backup, "bf/deep/er")
        want = {k.replace("a0/", "z0/", 1): v[2] for k, v in tree_files(src).items()
                if k != "a1/b1/c1/f001.bin"}
        self.assertEqual({k: v[2] for k, v in tree_files(stored).items()}, want)


class ClosedByClientTest(StdServer):
    """A download whose client closes the data connection early: standard
    sessions hear 226 with the bytes sent, extended sessions and the setting
    off keep 426."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.share, "large.bin"), "wb") as f:
            f.write(os.urandom(32 * 1048576))

    def close_early(self, raw):
        reply = raw.cmd("PASV")
        m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
        data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))),
                                        timeout=10)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        self.assertTrue(raw.cmd("REST 1048576").startswith("350 "))
        self.assertTrue(raw.cmd("RETR /pub/large.bin").startswith("150 "))
        got = 0
        while got < 100000:
            got += len(data.recv(65536))
        data.close()  # unread bytes: the kernel resets the connection
        return raw.reply()

    def test_client_close_is_not_a_failure_of_ours(self):
        raw = self.connect()
        self.assertRegex(self.close_early(raw),
                         r"^226 Data connection closed by the client after \d+ bytes\r\n$")
        raw = self.connect()
        self.assertEqual(raw.cmd("SLST"), "201 Simple list mode is on\r\n")
        self.assertEqual(self.close_early(raw), "426 Transfer failed\r\n")


class ClosedByClientOffTest(ClosedByClientTest):
    settings = {"Mlsd_Enable": 1}

    def test_client_close_is_not_a_failure_of_ours(self):
        self.assertEqual(self.close_early(self.connect()), "426 Transfer failed\r\n")


class StdProtectedTest(StdServer):
    """Command protection on: MFMT writes, so it needs an upload's proof."""
    settings = {"Ftp_StdClients": 1, "Cmd_Protect": 2}

    def test_mfmt_needs_a_proof(self):
        target = os.path.join(self.backup, "top.txt")
        before = os.stat(target).st_mtime
        raw = self.connect("admin.back")
        self.assertTrue(raw.cmd("MFMT 20200101000000 top.txt").startswith(
            "550 Command verify failed "))
        self.assertTrue(raw.closed())
        self.assertEqual(os.stat(target).st_mtime, before)


class StdOffTest(StdServer):
    """The setting off: the standard words are unknown and the dialect's
    replies stay exactly as they were."""
    settings = {"Mlsd_Enable": 1}

    def test_standard_words_stay_unknown(self):
        raw = self.connect(login=False)
        self.assertEqual(raw.cmd("OPTS UTF8 ON"), "500 Login first\r\n")
        for word in ("RNFR a", "MDTM a", "HELP", "STAT", "XPWD", "MLST"):
            self.assertEqual(raw.cmd(word), "500 Unknown command\r\n", word)
        raw = self.connect()
        for word in ("RNFR /pub/old.txt", "RNTO x", "MDTM /pub/old.txt", "MFMT 20200101000000 x",
                     "MLST", "XCWD /pub", "XCUP", "XPWD", "HELP", "STAT"):
            self.assertEqual(raw.cmd(word), "500 Unknown command\r\n", word)
        self.assertEqual(raw.cmd("PWD"), '257 "/" is current path\r\n')
        self.assertEqual(
            raw.cmd("FEAT"), "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n"
            " EPSV\r\n EPRT\r\n REST STREAM\r\n211 End\r\n")
        self.assertEqual(self.listing(raw, "LIST -a")[2], "446 Server error or bad parameters\r\n")
        text = self.list_text(raw, "LIST /pub")
        self.assertIn("drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n", text)
        self.assertIn("-rw-rw-rw- 1 user group 8 May 10 2000 old.txt\r\n", text)
        self.assertEqual(self.names(self.list_text(raw, "NLST /pub")),
                         ["new.txt", "notes.md", "old.txt"])
        self.assertEqual(self.listing(raw, "MLSD /pub")[0], "502 No parameter allowed!\r\n")
        # The dialect's codes for what is missing or refused.
        self.assertEqual(raw.cmd("SIZE /pub/nothing"), "505 File not exist\r\n")
        self.assertEqual(self.listing(raw, "RETR /pub/nothing")[0], "505 File not exist\r\n")
        self.assertEqual(self.listing(raw, "STOR x.txt")[0],
                         "450 Login backup mode first(append .back with username , "
                         "example: admin.back)\r\n")
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        back = self.connect("admin.back")
        self.assertEqual(back.cmd("CWD /nothing"), "450 No such directory\r\n")
        self.assertEqual(back.cmd("CWD"), "450 Bad parameter\r\n")
        self.assertEqual(self.listing(back, "STOR /a:b")[0], "500 Bad filename\r\n")


if __name__ == "__main__":
    unittest.main()
