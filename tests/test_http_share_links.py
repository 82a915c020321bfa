"""Share links end to end against the real server: an FTP client makes a
link with MAPF, MAPX or LMPF and browsers' clients fetch it over HTTP (curl
with ranges and resume, wget, urllib); the link is bound to its creator's
address, RMAP removes it, the *http* listing shows the long-time links, and
QUIT takes a session's last link along when the server is told to."""
import base64
import ftplib
import http.client
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

from orvel_harness import OrvelServer

PASSWORD = "Secret-1"


class ShareLinkCase(unittest.TestCase):
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_links_http_")
        cls.share = os.path.join(cls.dir, "share")
        os.makedirs(cls.share)
        cls.payload = os.urandom(3 * 1024 * 1024 + 11)
        with open(os.path.join(cls.share, "movie.mp4"), "wb") as f:
            f.write(cls.payload)
        with open(os.path.join(cls.share, "notes.txt"), "wb") as f:
            f.write(b"hello links\n")
        settings = {"Log_Level": 11, "Longtimemap_Alluser": 0}
        settings.update(cls.settings)
        cls.srv = OrvelServer(
            settings=settings,
            accounts={"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                                     "User_Name": "admin", "Pass_Word": PASSWORD}},
            shares=["0:0*pub*" + cls.share])
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def ftp(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.srv.port, timeout=20)
        f.login("admin", PASSWORD)
        self.addCleanup(f.close)
        return f

    def url(self, link):
        return "http://127.0.0.1:%d/%s" % (self.srv.http_port, link)

    def curl(self, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "60", *args], capture_output=True,
                           timeout=90)
        return r

    def make_link(self, ftp, command, path):
        reply = ftp.sendcmd("%s %s" % (command, path))
        m = re.match(r"^(\d{3}) (\S+)$", reply)
        self.assertIsNotNone(m, reply)
        return m.group(1), m.group(2)


class ShareLinkTest(ShareLinkCase):

    def test_mapf_link_downloads_with_ranges_and_resume(self):
        code, link = self.make_link(self.ftp(), "MAPF", "/pub/movie.mp4")
        self.assertEqual(code, "200")
        self.assertRegex(link, r"^[0-9a-f]+/fx_[0-9a-f]+_[0-9a-f]+\.mp4$")
        r = self.curl(self.url(link))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == self.payload, "download differs")
        for header, want in (("bytes=0-99", self.payload[:100]),
                             ("bytes=100-", self.payload[100:]),
                             ("bytes=-50", self.payload[-50:])):
            with self.subTest(range=header):
                r = self.curl("-H", "Range: " + header, self.url(link))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout == want, "range differs")
        # A download cut short resumes where it stopped.
        out = os.path.join(self.dir, "part.mp4")
        with open(out, "wb") as f:
            f.write(self.payload[:1000000])
        r = self.curl("-C", "-", "-o", out, self.url(link))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertTrue(f.read() == self.payload, "resumed file differs")
        # wget and urllib, as other players would.
        r = subprocess.run(["wget", "-q", "-O", "-", self.url(link)], capture_output=True,
                           timeout=90)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == self.payload, "wget download differs")
        with urllib.request.urlopen(self.url(link), timeout=30) as resp:
            self.assertEqual(resp.status, 200)
            self.assertTrue(resp.read() == self.payload, "urllib download differs")

    def test_mapx_link_is_base64_and_rmap_removes_a_link(self):
        ftp = self.ftp()
        code, encoded = self.make_link(ftp, "MAPX", "/pub/notes.txt")
        self.assertEqual(code, "200")
        link = base64.b64decode(encoded).decode().strip()
        self.assertTrue(link.endswith(".txt"), link)
        r = self.curl(self.url(link))
        self.assertEqual(r.stdout, b"hello links\n")
        self.assertTrue(ftp.sendcmd("RMAP " + link).startswith("200 Command done("))
        r = self.curl("-o", "/dev/null", "-w", "%{http_code}", self.url(link))
        self.assertNotEqual(r.stdout, b"200")

    def test_refusals_of_the_link_commands(self):
        ftp = self.ftp()
        for command, want in (("MAPF /pub/nothing.bin", "505 File not exist"),
                              ("MAPF", "400 Http map ready,need parameters"),
                              ("RMAP", "400 Rmap need parameters")):
            with self.subTest(command=command):
                with self.assertRaises(ftplib.Error) as e:
                    ftp.sendcmd(command)
                self.assertIn(want, str(e.exception))
        # An unknown link is no file.
        r = self.curl("-o", "/dev/null", "-w", "%{http_code}",
                      self.url("1234/fx_1_2.txt"))
        self.assertNotEqual(r.stdout, b"200")

    def test_long_time_links_are_listed(self):
        ftp = self.ftp()
        code, link = self.make_link(ftp, "LMPF", "/pub/notes.txt")
        self.assertEqual(code, "200")
        lines = []
        ftp.retrlines("NLST ***http*", lines.append)
        self.assertIn("%s |notes.txt" % link, lines)
        r = self.curl(self.url(link))
        self.assertEqual(r.stdout, b"hello links\n")
        self.assertTrue(ftp.sendcmd("GLMP 0").startswith("200 "))

    def test_a_changed_file_is_served_as_it_is_now(self):
        # The server keeps the linked file open between requests: each step
        # changes the file between two requests on one kept-alive connection
        # and on a new one, and the answer is the file as it is now.
        path = os.path.join(self.share, "changing.bin")
        outside = os.path.join(self.dir, "outside.bin")
        with open(outside, "wb") as f:
            f.write(b"not shared\n")
        first = os.urandom(5000)
        with open(path, "wb") as f:
            f.write(first)
        _, link = self.make_link(self.ftp(), "LMPF", "/pub/changing.bin")
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.http_port, timeout=20)
        self.addCleanup(conn.close)

        def fetch_both():
            conn.request("GET", "/" + link)
            resp = conn.getresponse()
            kept = (resp.status, resp.read())
            return kept, self.curl("-o", "-", "-w", "%{http_code}", self.url(link)).stdout

        def replace(data):
            with open(path + ".new", "wb") as f:
                f.write(data)
            os.rename(path + ".new", path)

        def truncate(length):
            os.truncate(path, length)

        def rewrite(data):  # in place, the same inode
            with open(path, "r+b") as f:
                f.write(data)

        replaced = os.urandom(7000)
        steps = (("unchanged", lambda: None, first),
                 ("renamed over", lambda: replace(replaced), replaced),
                 ("truncated", lambda: truncate(3000), replaced[:3000]),
                 ("rewritten in place", lambda: rewrite(b"x" * 3000), b"x" * 3000),
                 ("grown", lambda: rewrite(replaced), replaced),
                 ("truncated to nothing", lambda: truncate(0), b""),
                 ("renamed over again", lambda: replace(first), first))
        for name, change, want in steps:
            with self.subTest(step=name):
                change()
                (status, body), fresh = fetch_both()
                self.assertEqual(status, 200)
                self.assertTrue(body == want, "kept-alive answer differs")
                self.assertTrue(fresh == want + b"200", "new connection's answer differs")
        # A link to a place outside the share put in its place is never
        # followed, though the file was open before.
        os.remove(path)
        os.symlink(outside, path)
        conn.close()
        r = self.curl("-o", "-", "-w", "%{http_code}", self.url(link))
        self.assertNotIn(b"not shared", r.stdout)
        self.assertFalse(r.stdout.endswith(b"200"), r.stdout)
        # Gone is gone.
        os.remove(path)
        r = self.curl("-o", "/dev/null", "-w", "%{http_code}", self.url(link))
        self.assertNotEqual(r.stdout, b"200")


class RemoveOnQuitTest(ShareLinkCase):
    settings = {"Removemap_OnQuit": 1}

    def test_quit_takes_the_last_link_along(self):
        ftp = self.ftp()
        _, link = self.make_link(ftp, "MAPF", "/pub/notes.txt")
        self.assertEqual(self.curl(self.url(link)).stdout, b"hello links\n")
        ftp.quit()
        r = self.curl("-o", "/dev/null", "-w", "%{http_code}", self.url(link))
        self.assertNotEqual(r.stdout, b"200")


if __name__ == "__main__":
    unittest.main()
