"""Symbolic links in shares and in the backup folder against the real
server: a link is followed only while it stays beneath the share or the
backup root; one that leads out answers exactly as a missing file or folder
does for every command that takes a path, listings leave it out, and
nothing outside changes. A share folder swapped for a link while the server
runs is refused, and Share_WideLinks lets reads (never writes) follow links
out of the share view."""
import ftplib
import io
import os
import shutil
import tempfile
import unittest

from orvel_harness import OrvelServer

PASSWORD = "Secret-1"


def make_tree(base):
    """base/share ("pub") and base/swap ("swap") are shares, base/backup the
    backup folder, base/outside what no client may reach."""
    for d in ("share/sub", "swap", "backup/inner", "outside/dir"):
        os.makedirs(os.path.join(base, d))
    files = {"share/file.txt": b"inside", "share/sub/inner.txt": b"inner",
             "swap/swapped.txt": b"swap", "backup/own.txt": b"own",
             "outside/secret.txt": b"secret", "outside/dir/x.txt": b"x"}
    for rel, data in files.items():
        with open(os.path.join(base, rel), "wb") as f:
            f.write(data)
    share, backup, outside = (os.path.join(base, n) for n in ("share", "backup", "outside"))
    links = {
        # Leading out.
        (share, "link_passwd"): "/etc/passwd",
        (share, "link_etc"): "/etc",
        (share, "link_secret"): os.path.join(outside, "secret.txt"),
        (share, "link_up"): "..",
        (backup, "link_dir"): os.path.join(outside, "dir"),
        (backup, "link_file"): os.path.join(outside, "secret.txt"),
        (backup, "link_rel"): "../outside/secret.txt",
        # Staying inside: relative, absolute, a chain that leaves a folder
        # and comes back.
        (share, "link_in"): "file.txt",
        (share, "link_abs"): os.path.join(share, "file.txt"),
        (share, "link_chain"): "sub/back",
        (os.path.join(share, "sub"), "back"): "../file.txt",
        (share, "link_sub"): "sub",
        (backup, "link_inner"): "inner",
    }
    for (folder, name), target in links.items():
        os.symlink(target, os.path.join(folder, name))


def outside_state(base):
    """Every file below base/outside with its content."""
    state = {}
    for folder, _, names in os.walk(os.path.join(base, "outside")):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                state[os.path.join(folder, name)] = f.read()
    return state


def answer(call, *args):
    """The server's reply to one ftplib call: its text, or the error's."""
    try:
        return call(*args)
    except ftplib.Error as e:
        return str(e)


class LinkServer(unittest.TestCase):
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="orvel_links_")
        make_tree(cls.base)
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                                   "User_Name": "admin", "Pass_Word": PASSWORD,
                                   "Backup_dir": os.path.join(cls.base, "backup")}}
        shares = ["0:0*pub*" + os.path.join(cls.base, "share"),
                  "0:0*swap*" + os.path.join(cls.base, "swap")]
        cls.srv = OrvelServer(settings=dict({"Log_Level": 11, "Mlsd_Enable": 1}, **cls.settings),
                              accounts=accounts, shares=shares)
        cls.srv.start()
        cls.before = outside_state(cls.base)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.base, ignore_errors=True)

    def tearDown(self):
        self.assertEqual(outside_state(self.base), self.before)
        self.assertFalse(os.path.exists("/etc/orvel_planted"))

    def login(self, user="admin"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=20)
        ftp.login(user, PASSWORD)
        self.addCleanup(ftp.close)
        return ftp

    def retr(self, ftp, path):
        out = io.BytesIO()
        reply = answer(ftp.retrbinary, "RETR " + path, out.write)
        return out.getvalue() if reply.startswith("226") else reply

    def stor(self, ftp, command, data=b"planted"):
        return answer(ftp.storbinary, command, io.BytesIO(data))

    def listing(self, ftp, command):
        lines = []
        reply = answer(ftp.retrlines, command, lines.append)
        return lines if reply.startswith("226") else reply


class NoWideLinksTest(LinkServer):

    def test_share_reads_follow_only_links_inside(self):
        ftp = self.login()
        missing_file = self.retr(ftp, "/pub/no_such_file")
        self.assertTrue(missing_file.startswith("505"), missing_file)
        for path in ("/pub/link_in", "/pub/link_abs", "/pub/link_chain", "/pub/link_sub/back"):
            with self.subTest(path=path):
                self.assertEqual(self.retr(ftp, path), b"inside")
        self.assertEqual(self.retr(ftp, "/pub/link_sub/inner.txt"), b"inner")
        for path in ("/pub/link_passwd", "/pub/link_etc/passwd", "/pub/link_secret",
                     "/pub/link_up/outside/secret.txt", "/pub/link_up/share/file.txt"):
            with self.subTest(path=path):
                self.assertEqual(self.retr(ftp, path), missing_file)

    def test_share_folders_and_listings(self):
        ftp = self.login()
        missing_dir = answer(ftp.cwd, "/pub/no_such_folder")
        self.assertTrue(missing_dir.startswith("550"), missing_dir)
        for path in ("/pub/link_etc", "/pub/link_up"):
            with self.subTest(path=path):
                self.assertEqual(answer(ftp.cwd, path), missing_dir)
        missing_list = self.listing(ftp, "LIST /pub/no_such_folder")
        for command in ("LIST /pub/link_etc", "NLST /pub/link_etc", "LIST /pub/link_up"):
            with self.subTest(command=command):
                self.assertEqual(self.listing(ftp, command), missing_list)

        names = [line.split()[-1] for line in self.listing(ftp, "LIST /pub")]
        self.assertEqual(sorted(names), ["..", "file.txt", "link_abs", "link_chain", "link_in",
                                         "link_sub", "sub"])
        self.assertTrue(answer(ftp.cwd, "/pub/link_sub").startswith("250"))
        self.assertEqual(sorted(self.listing(ftp, "NLST")), ["back", "inner.txt"])
        ftp.cwd("/pub")
        mlsd = " ".join(self.listing(ftp, "MLSD"))
        for name in ("link_passwd", "link_etc", "link_secret", "link_up"):
            self.assertNotIn(name, mlsd)
        self.assertIn("link_in", mlsd)

    def test_backup_writes_never_leave_the_root(self):
        ftp = self.login("admin.BACK")
        missing_folder = self.stor(ftp, "STOR /no_such_folder/x.txt")
        self.assertTrue(missing_folder.startswith("500"), missing_folder)
        for command in ("STOR /link_dir/new.txt", "STOR /link_dir/x.txt", "STOR link_file",
                        "APPE link_file", "STOR link_rel", "APPE link_rel", "STOU link_file"):
            with self.subTest(command=command):
                self.assertEqual(self.stor(ftp, command), missing_folder)
        self.assertFalse(os.path.exists(os.path.join(self.base, "outside", "dir", "new.txt")))
        # The links themselves are still links to the untouched files.
        self.assertTrue(os.path.islink(os.path.join(self.base, "backup", "link_file")))
        # A link inside the backup folder can be written through.
        self.assertTrue(self.stor(ftp, "STOR /link_inner/up.txt", b"up").startswith("226"))
        with open(os.path.join(self.base, "backup", "inner", "up.txt"), "rb") as f:
            self.assertEqual(f.read(), b"up")

    def test_backup_reads_and_listings(self):
        ftp = self.login("admin.BACK")
        missing_file = self.retr(ftp, "no_such_file")
        self.assertEqual(self.retr(ftp, "own.txt"), b"own")
        for path in ("link_file", "link_rel", "/link_dir/x.txt"):
            with self.subTest(path=path):
                self.assertEqual(self.retr(ftp, path), missing_file)
        missing_dir = answer(ftp.cwd, "no_such_folder")
        self.assertEqual(answer(ftp.cwd, "link_dir"), missing_dir)
        names = sorted(line.split()[-1] for line in self.listing(ftp, "LIST"))
        self.assertNotIn("link_dir", names)
        self.assertNotIn("link_file", names)
        self.assertIn("link_inner", names)

    def test_share_folder_swapped_for_a_link_is_refused(self):
        ftp = self.login()
        self.assertEqual(self.retr(ftp, "/swap/swapped.txt"), b"swap")
        swap = os.path.join(self.base, "swap")
        moved = os.path.join(self.base, "swap_moved")
        os.rename(swap, moved)
        os.symlink(os.path.join(self.base, "outside"), swap)
        try:
            self.assertTrue(self.retr(ftp, "/swap/secret.txt").startswith("505"))
            self.assertTrue(answer(ftp.cwd, "/swap/dir").startswith("550"))
            self.assertFalse(isinstance(self.listing(ftp, "LIST /swap"), list))
        finally:
            os.remove(swap)
            os.rename(moved, swap)


class WideLinksTest(LinkServer):
    settings = {"Share_WideLinks": 1}

    def test_share_reads_follow_links_out(self):
        ftp = self.login()
        with open("/etc/passwd", "rb") as f:
            self.assertEqual(self.retr(ftp, "/pub/link_passwd"), f.read())
        self.assertEqual(self.retr(ftp, "/pub/link_secret"), b"secret")
        self.assertTrue(answer(ftp.cwd, "/pub/link_etc").startswith("250"))
        names = [line.split()[-1] for line in self.listing(ftp, "LIST /pub")]
        self.assertIn("link_etc", names)

    def test_backup_view_still_never_leaves_its_root(self):
        ftp = self.login("admin.BACK")
        for command in ("STOR /link_dir/x.txt", "STOR link_file", "APPE link_rel"):
            with self.subTest(command=command):
                self.assertTrue(self.stor(ftp, command).startswith("500"))
        self.assertTrue(self.retr(ftp, "link_file").startswith("505"))


if __name__ == "__main__":
    unittest.main()
