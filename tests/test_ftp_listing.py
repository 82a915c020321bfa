"""The virtual file system and the directory listings against the real
server: CWD, CDUP and PWD in the share view and the backup view (levels,
exact share names, the spellings that try to climb out of a share or the
backup folder, an owner's symbolic link), and LIST, NLST and MLSD over real
data connections in every line style, with standard clients (curl, lftp,
ftplib) on IPv4 and IPv6, the abort and pipelining rules, hidden and system
entries, the root list without shares and the option switch."""
import calendar
import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
OLD_TIME = 1000000000  # 2001-09-09 01:46:40 UTC
NOT_FOUND = "550 No such directory or acccess denied.\r\n"


def cwd_ok(path):
    return '250 "%s" is current working directory.\r\n' % path


def share_line(kind, size, name):
    return "%srw-rw-rw- 1 user group %d May 10 2000 %s\r\n" % (kind, size, name)


def make_tree(base):
    """base/share (share "pub"), base/outside (never reachable by a client
    spelling), base/private ("priv", level 5), base/listonly ("list", level
    -1), a share "gone" whose folder is missing, and base/backup."""
    share = os.path.join(base, "share")
    for d in ("sub/deep", "%2e%2e", "a..b"):
        os.makedirs(os.path.join(share, d))
    os.makedirs(os.path.join(base, "outside"))
    os.makedirs(os.path.join(base, "private"))
    os.makedirs(os.path.join(base, "listonly"))
    os.makedirs(os.path.join(base, "missing"))
    os.makedirs(os.path.join(base, "backup", "a", "b"))
    files = {
        "share/hello.txt": b"hello",
        "share/caf\u00e9 menu.txt": b"12345678",
        "share/.hidden": b"h",
        "share/sub/inner.txt": b"inner",
        "outside/secret.txt": b"secret",
        "private/p.txt": b"p",
        "listonly/f.txt": b"f",
        "backup/top.txt": b"top!",
        "backup/.dot": b"d",
        "backup/a/x.txt": b"xx",
    }
    for rel, data in files.items():
        with open(os.path.join(base, rel), "wb") as f:
            f.write(data)
    os.utime(os.path.join(base, "share/hello.txt"), (OLD_TIME, OLD_TIME))
    os.utime(os.path.join(base, "backup/top.txt"), (OLD_TIME, OLD_TIME))
    os.symlink(os.path.join(base, "outside"), os.path.join(share, "link_out"))
    os.symlink("sub", os.path.join(share, "link_in"))
    os.mkfifo(os.path.join(share, "pipe"))
    return share


def accounts(backup):
    return {
        "User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                       "User_Name": "admin", "Pass_Word": PASSWORD, "Backup_dir": backup},
        "User_guest": {"Active_Mode": 1, "Access_Level": 1, "User_Name": "guest",
                       "Pass_Word": "guestpw"},
    }


class ListingServer(unittest.TestCase):
    settings = {}
    with_shares = True

    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="orvel_vfs_")
        cls.share = make_tree(cls.tree)
        base = cls.tree
        shares = ["0:0*pub*" + cls.share, "5:0*priv*" + os.path.join(base, "private"),
                  "-1:0*list*" + os.path.join(base, "listonly"),
                  "0:0*gone*" + os.path.join(base, "missing")]
        s = {"Ipv6_Enable": 1, "Log_Level": 11}
        s.update(cls.settings)
        cls.srv = OrvelServer(settings=s, accounts=accounts(os.path.join(base, "backup")),
                              shares=shares if cls.with_shares else [])
        cls.srv.start()
        # The share loader keeps only existing folders: "gone" loses its
        # folder once the server runs.
        os.rmdir(os.path.join(base, "missing"))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.tree, ignore_errors=True)

    def connect(self, user="admin", password=PASSWORD, family=socket.AF_INET):
        host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
        port = self.srv.port6 if family == socket.AF_INET6 else self.srv.port
        raw = RawFtp(host, port, family)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def open_passive(self, raw, rcvbuf=None):
        if raw.sock.family == socket.AF_INET6:
            reply = raw.cmd("EPSV")
            m = re.match(r"^229 .*\(\|\|\|(\d+)\|\)\r\n$", reply)
            host = "::1"
        else:
            reply = raw.cmd("PASV")
            m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
            host = "127.0.0.1"
        self.assertIsNotNone(m, reply)
        port = int(m.group(1)) if len(m.groups()) == 1 else int(m.group(5)) * 256 + int(m.group(6))
        data = socket.socket(raw.sock.family, socket.SOCK_STREAM)
        if rcvbuf:
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        data.settimeout(10)
        data.connect((host, port))
        self.addCleanup(data.close)
        return data

    def listing(self, raw, command):
        """(first reply, data text, final reply) of one listing command."""
        data = self.open_passive(raw)
        first = raw.cmd(command)
        if not first.startswith("150 "):
            return first, None, None
        chunks = []
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        return first, b"".join(chunks).decode("utf-8"), raw.reply()

    def list_text(self, raw, command):
        first, text, final = self.listing(raw, command)
        self.assertEqual(first, "150 start pasv or fixed connect 1 [Clear]\r\n", command)
        self.assertEqual(final, "226 Transfer done\r\n", command)
        return text

    def list_fails(self, raw, command, answer="446 Server error or bad parameters\r\n"):
        first, text, final = self.listing(raw, command)
        self.assertTrue(first.startswith("150 "), command)
        self.assertEqual(text, "", command)
        self.assertEqual(final, answer, command)

    def run_cwd_table(self, raw, table):
        for start, command, want, pwd in table:
            with self.subTest(start=start, command=command):
                if start is not None:
                    self.assertTrue(raw.cmd("CWD " + start).startswith("250 "))
                self.assertEqual(raw.cmd(command), want)
                self.assertEqual(raw.cmd("PWD"), '257 "%s" is current path\r\n' % pwd)


class ShareViewTest(ListingServer):
    settings = {"Mlsd_Enable": 1}

    def test_cwd_cdup_pwd(self):
        raw = self.connect()
        self.run_cwd_table(raw, [
            (None, "PWD", '257 "/" is current path\r\n', "/"),
            (None, "CWD pub", cwd_ok("/pub"), "/pub"),
            (None, "CWD sub", cwd_ok("/pub/sub"), "/pub/sub"),
            (None, "CDUP", '250 "/pub" is current directory\r\n', "/pub"),
            (None, "CWD sub/deep/..", cwd_ok("/pub/sub"), "/pub/sub"),
            (None, "CWD ..", cwd_ok("/pub"), "/pub"),
            (None, "CWD ..", cwd_ok("/"), "/"),
            (None, "CWD ..", cwd_ok("/"), "/"),
            (None, "CDUP", '250 "/" is current directory\r\n', "/"),
            (None, "CWD /pub/sub/", cwd_ok("/pub/sub"), "/pub/sub"),
            (None, "CWD \\pub\\sub\\deep", cwd_ok("/pub/sub/deep"), "/pub/sub/deep"),
            (None, "CWD /pub/..", cwd_ok("/"), "/"),
            # A link is followed only while it stays inside the share.
            ("/pub", "CWD link_in", cwd_ok("/pub/link_in"), "/pub/link_in"),
            ("/pub", "CWD link_out", NOT_FOUND, "/pub"),
            ("/pub", "CWD a..b", cwd_ok("/pub/a..b"), "/pub/a..b"),
            ("/", "CWD gone", cwd_ok("/gone"), "/gone"),
            ("/", "CWD /gone", NOT_FOUND, "/"),
            ("/", "CWD PUB", NOT_FOUND, "/"),
            ("/", "CWD /PUB/sub", NOT_FOUND, "/"),
            ("/", "CWD priv", cwd_ok("/priv"), "/priv"),
            ("/", "CWD list", cwd_ok("/list"), "/list"),
            ("/", "CWD", "450 Bad parameter\r\n", "/"),
            ("/", "CWD " + "x" * 1039, "450 Bad parameter\r\n", "/"),
        ])
        guest = self.connect("guest", "guestpw")
        self.assertEqual(guest.cmd("CWD priv"), NOT_FOUND)
        self.assertEqual(guest.cmd("CWD /priv"), NOT_FOUND)

    def test_cwd_cannot_leave_a_share(self):
        raw = self.connect()
        bad = ["../../..", "../..", "../outside", "../x/..", "/..", "/pub/../outside",
               "\\..\\", "..\\..\\outside", "sub/../../..", "//", "//pub", "/./", "/pub/./sub",
               ".", "./", "...", "sub*", "sub?", "<sub>", "s|b", '"sub"', "c:x",
               "x" * 1038, "%2e%2e/%2e%2e"]
        for start in ("/pub/sub", "/pub"):
            table = [(start, "CWD " + arg, NOT_FOUND, start) for arg in bad]
            self.run_cwd_table(raw, table)
        # Not valid UTF-8: refused, nothing reached.
        raw.send(b"CWD sub\xff\r\n")
        self.assertEqual(raw.reply(), NOT_FOUND)
        # "%2e%2e" is only a name: the folder of that name inside the share.
        self.run_cwd_table(raw, [("/pub", "CWD %2e%2e", cwd_ok("/pub/%2e%2e"), "/pub/%2e%2e")])

    def test_list_formats(self):
        raw = self.connect()
        # Root: the visible shares in table order, no ".." line.
        root = [share_line("d", 0, n) for n in ("pub", "priv", "list", "gone")]
        self.assertEqual(self.list_text(raw, "LIST"), "".join(root))
        self.assertEqual(self.list_text(raw, "NLST"), "/pub/\r\n/priv/\r\n/list/\r\n/gone/\r\n")
        self.assertEqual(self.list_text(raw, "MLSD"), "".join(root))
        guest = self.connect("guest", "guestpw")
        self.assertEqual(self.list_text(guest, "NLST /"), "/pub/\r\n/list/\r\n/gone/\r\n")

        # A share folder: ".." first, folders, then files; hidden entries,
        # the pipe and the link leading out of the share are left out; the
        # link inside shows as a folder.
        text = self.list_text(raw, "LIST /pub")
        lines = text.split("\r\n")[:-1]
        self.assertEqual(lines[0] + "\r\n", share_line("d", 0, ".."))
        folders = sorted(l for l in lines[1:] if l.startswith("d"))
        files = sorted(l for l in lines[1:] if l.startswith("-"))
        self.assertEqual(lines[1:], [l for l in lines[1:] if l.startswith("d")] +
                         [l for l in lines[1:] if l.startswith("-")])
        self.assertEqual(folders, sorted(share_line("d", 0, n)[:-2]
                                         for n in ("sub", "%2e%2e", "a..b", "link_in")))
        self.assertEqual(files, sorted([share_line("-", 5, "hello.txt")[:-2],
                                        share_line("-", 8, "caf\u00e9 menu.txt")[:-2]]))
        self.assertNotIn(".hidden", text)
        self.assertNotIn("pipe", text)

        self.assertTrue(raw.cmd("CWD /pub").startswith("250 "))
        nlst = self.list_text(raw, "NLST")
        self.assertEqual(sorted(nlst.split("\r\n")[:-1]), ["caf\u00e9 menu.txt", "hello.txt"])
        mlsd = self.list_text(raw, "MLSD").split("\r\n")[:-1]
        self.assertIn("type=file;modify=%d;size=5;hello.txt" % OLD_TIME, mlsd)
        self.assertIn("type=cdir;modify=0;sub", mlsd)
        self.assertEqual(self.list_text(raw, "LIST sub"),
                         share_line("d", 0, "..") + share_line("d", 0, "deep") +
                         share_line("-", 5, "inner.txt"))
        self.assertEqual(self.list_text(raw, "LIST /pub/link_in"),
                         share_line("d", 0, "..") + share_line("d", 0, "deep") +
                         share_line("-", 5, "inner.txt"))
        self.assertEqual(self.list_text(raw, "LIST /list"),
                         share_line("d", 0, "..") + share_line("-", 1, "f.txt"))

        # Extended clients (simple list mode): hexadecimal size and time.
        self.assertEqual(raw.cmd("SLST"), "201 Simple list mode is on\r\n")
        sub_time = int(os.stat(os.path.join(self.share, "sub", "deep")).st_mtime)
        self.assertEqual(self.list_text(raw, "LIST sub"),
                         "0 0 %x |deep\r\n" % sub_time +
                         "5 1 %x |inner.txt\r\n" % int(os.stat(os.path.join(
                             self.share, "sub", "inner.txt")).st_mtime))
        self.assertEqual(self.list_text(raw, "LIST /"),
                         "0 0 0 |pub\r\n0 0 0 |priv\r\n0 0 0 |list\r\n0 0 0 |gone\r\n")
        self.assertEqual(self.list_text(raw, "NLST /"), "/pub/\r\n/priv/\r\n/list/\r\n/gone/\r\n")
        self.assertEqual(raw.cmd("SLST 1"), "201 Simple list mode is off\r\n")

    def test_listing_refusals(self):
        raw = self.connect()
        self.assertTrue(raw.cmd("CWD /pub").startswith("250 "))
        for arg in ("-la", "/pub/..", "..", "../outside", "\\pub\\..\\..", "/PUB", "/gone",
                    "/nothing", "//pub", "/priv/../pub", "**x"):
            with self.subTest(arg=arg):
                self.list_fails(raw, "LIST " + arg)
        guest = self.connect("guest", "guestpw")
        self.list_fails(guest, "LIST /priv")
        # "**word" asks for a search of the shares (tests/test_search.py).
        # "***http*" lists the long-time share links: none yet for the
        # administrator, refused to a guest while only administrators may
        # list them. Either way the key is used up.
        self.assertIn(" /pub/hello.txt\r\n", self.list_text(raw, "LIST **hello"))
        self.assertEqual(self.list_text(raw, "NLST ***http*"), "")
        self.list_fails(guest, "NLST ***http*")
        self.assertIn("hello.txt", self.list_text(raw, "NLST"))

        self.open_passive(raw)
        self.assertEqual(raw.cmd("MLSD /pub"), "502 No parameter allowed!\r\n")
        fresh = self.connect()
        self.assertEqual(fresh.cmd("LIST"), "500 Socket not ready\r\n")
        self.assertEqual(fresh.cmd("MLSD"), "500 Socket not ready\r\n")
        anon = RawFtp("127.0.0.1", self.srv.port)
        self.addCleanup(anon.close)
        anon.line()
        self.assertEqual(anon.cmd("LIST"), "500 Login first\r\n")
        self.assertEqual(anon.cmd("CWD pub"), "500 Login first\r\n")

    def test_pipelined_command_aborts_the_listing(self):
        raw = self.connect()
        self.open_passive(raw)
        raw.send("LIST\r\nNOOP\r\n")
        self.assertEqual(raw.reply(), "426 Transfer aborted!\r\n")
        self.assertRegex(raw.reply(), r"^200 Command OK\(\d+\)\r\n$")

    def test_noop_during_listing_aborts_it(self):
        big = os.path.join(self.share, "sub", "deep", "big")
        os.makedirs(big)
        for i in range(3000):
            open(os.path.join(big, "%04d_%s" % (i, "n" * 120)), "w").close()
        raw = self.connect()
        data = self.open_passive(raw, rcvbuf=4096)
        self.assertEqual(raw.cmd("LIST /pub/sub/deep/big"), "150 start pasv or fixed connect 1 [Clear]\r\n")
        time.sleep(1.0)  # the server's send buffer fills up; nothing is read
        raw.send("NOOP\r\n")
        self.assertEqual(raw.reply(), "426 List aborted\r\n")
        self.assertRegex(raw.reply(), r"^200 Command OK\(\d+\)\r\n$")
        # The session goes on.
        self.assertIn("hello.txt", self.list_text(raw, "NLST /pub"))

    def test_standard_clients(self):
        url = "ftp://127.0.0.1:%d/pub/" % self.srv.port
        want = self.list_text(self.connect(), "LIST /pub").replace("\r\n", "\n")
        r = subprocess.run(["curl", "-sS", "-u", "admin:" + PASSWORD, url],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, want)
        r = subprocess.run(["curl", "-sS", "-X", "MLSD", "-u", "admin:" + PASSWORD, url],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("type=file;modify=%d;size=5;hello.txt\n" % OLD_TIME, r.stdout)
        r = subprocess.run(["curl", "-sS", "-g", "-u", "admin:" + PASSWORD,
                            "ftp://[::1]:%d/pub/" % self.srv.port6],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, want)
        r = subprocess.run(["lftp", "-u", "admin," + PASSWORD, "-e",
                            "set ftp:ssl-allow no; set net:max-retries 1; ls /pub/sub; quit",
                            "ftp://127.0.0.1:%d" % self.srv.port],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, share_line("d", 0, "..").replace("\r\n", "\n") +
                         share_line("d", 0, "deep").replace("\r\n", "\n") +
                         share_line("-", 5, "inner.txt").replace("\r\n", "\n"))

        for host, family in (("127.0.0.1", socket.AF_INET), ("::1", socket.AF_INET6)):
            with self.subTest(host=host):
                ftp = ftplib.FTP()
                port = self.srv.port6 if family == socket.AF_INET6 else self.srv.port
                ftp.connect(host, port, timeout=30)
                ftp.login("admin", PASSWORD)
                ftp.cwd("pub")
                self.assertEqual(ftp.pwd(), "/pub")
                self.assertEqual(sorted(ftp.nlst()), ["caf\u00e9 menu.txt", "hello.txt"])
                lines = []
                ftp.retrlines("MLSD", lines.append)
                self.assertIn("type=cdir;modify=0;sub", lines)
                ftp.quit()


class BackupViewTest(ListingServer):
    def test_cwd_in_backup_view(self):
        raw = self.connect("admin.BACK")
        self.run_cwd_table(raw, [
            (None, "PWD", '257 "/" is current path\r\n', "/"),
            (None, "CWD a", cwd_ok("/a"), "/a"),
            (None, "CWD b", cwd_ok("/a/b"), "/a/b"),
            (None, "CDUP", '250 "/a" is current directory\r\n', "/a"),
            (None, "CWD /a/b/", cwd_ok("/a/b"), "/a/b"),
            (None, "CWD ..", cwd_ok("/a"), "/a"),
            (None, "CWD /", cwd_ok("/"), "/"),
            (None, "CWD a/b", cwd_ok("/a/b"), "/a/b"),
        ])
        for arg in ("../..", "../../outside", "/../outside", "/a/../..", "\\..\\..\\", "b/../..",
                    "//a", ".", "...", "top.txt", "nothing", "pub"):
            with self.subTest(arg=arg):
                self.assertTrue(raw.cmd("CWD /a").startswith("250 "))
                self.assertEqual(raw.cmd("CWD " + arg), "450 No such directory\r\n")
                self.assertEqual(raw.cmd("PWD"), '257 "/a" is current path\r\n')

    def test_list_in_backup_view(self):
        raw = self.connect("admin.BACK")
        today = time.strftime(" %b %d %Y ", time.gmtime())
        text = self.list_text(raw, "LIST")
        lines = text.split("\r\n")[:-1]
        self.assertEqual(lines[0], "drwx---rwx 0 user group 0  %s.." % today)
        self.assertEqual(lines[1], "drwx---rwx 0 user group 0  %sa" % today)
        self.assertEqual(lines[2], "-rwx---rwx 0 user group 4   Sep 09 2001 top.txt")
        self.assertEqual(len(lines), 3)  # .dot is hidden
        self.assertEqual(self.list_text(raw, "NLST"), "top.txt\r\n")
        self.assertIn("-rwx---rwx 0 user group 2  ", self.list_text(raw, "LIST /a/"))
        self.assertEqual(self.list_text(raw, "NLST a"), "x.txt\r\n")
        # A folder that cannot be read lists as its ".." line only.
        self.assertEqual(self.list_text(raw, "LIST /nothing"),
                         "drwx---rwx 0 user group 0  %s..\r\n" % today)
        for arg in ("..", "/..", "../outside", "\\..\\outside", "//a"):
            with self.subTest(arg=arg):
                self.list_fails(raw, "LIST " + arg)
        # "**" is no key in the backup view: the text is taken as a path.
        self.list_fails(raw, "LIST **top")


class NoShareTest(ListingServer):
    """No share published, MLSD off (the default), option stripping on and
    hidden files shown."""
    with_shares = False
    settings = {"Ftp_Listextendpara": 1, "File_HideSysRdly": 0}

    def test_root_without_shares(self):
        raw = self.connect()
        want = "".join(share_line("d", 0, n) for n in (
            "\u5982\u679c\u60a8\u770b\u5230\u8fd9\u4e2a\u76ee\u5f55_\u8bf4\u660e\u670d\u52a1"
            "\u5668\u8f6f\u4ef6\u6ca1\u6709\u53d1\u5e03\u4efb\u4f55\u76ee\u5f55[\u8bbe\u7f6e"
            "\u9519\u8bef]",
            "If_you_see_this____It_means_no_dir_is_setted_by_server_config[config_error]."))
        text = self.list_text(raw, "LIST")
        self.assertTrue(text.startswith(want), text)
        self.assertEqual(text.count("\r\n"), 3)
        self.assertEqual(self.list_text(raw, "LIST -la"), text)
        self.assertEqual(self.list_text(raw, "LIST -l /"), text)
        self.assertEqual(raw.cmd("MLSD"), "500 Command unknown\r\n")
        self.assertEqual(raw.cmd("CWD pub"), NOT_FOUND)

    def test_listing_times_out_when_the_client_stops_reading(self):
        big = os.path.join(self.tree, "backup", "a", "b", "big")
        os.makedirs(big)
        for i in range(3000):
            open(os.path.join(big, "%04d_%s" % (i, "n" * 120)), "w").close()
        raw = self.connect("admin.BACK")
        self.open_passive(raw, rcvbuf=4096)
        self.assertEqual(raw.cmd("LIST /a/b/big"), "150 start pasv or fixed connect 1 [Clear]\r\n")
        time.sleep(1.0)
        # Past Timeout_Ftpdatasndtimeout (188 s) without progress.
        self.srv.skew_clock(400)
        self.assertEqual(raw.reply(), "426 List timeout\r\n")

    def test_hidden_entries_shown_when_switched_off(self):
        raw = self.connect("admin.BACK")
        self.assertEqual(sorted(self.list_text(raw, "NLST").split("\r\n")[:-1]),
                         [".dot", "top.txt"])


if __name__ == "__main__":
    unittest.main()
