"""The search cache against the real server: SKEY and its rules, LIST and
NLST "**key" finding files and folders by a part of their virtual path
across shares, with the level rule, in the standard lines and in the
extended lines of simple list mode; names with control bytes left out; the
result limit, also for a key every entry holds; SUDO 0 rescanning."""
import os
import re
import shutil
import socket
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
GUEST_PASSWORD = "guestpw"


def put(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class SearchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="orvel_search_")
        pub = os.path.join(cls.tree, "pub")
        vault = os.path.join(cls.tree, "vault")
        put(os.path.join(pub, "movie.mp4"), b"12345")
        put(os.path.join(pub, "movies", "inner.mkv"), b"x")
        put(os.path.join(pub, "movies", "deep", "too_deep.txt"), b"x")
        put(os.path.join(pub, ".hidden_movie"), b"x")
        put(os.path.join(vault, "secret_movie.avi"), b"abc")
        for i in range(250):
            put(os.path.join(pub, "many", "many_%03d" % i), b"")
        # A name no listing line can hold: left out of the index.
        put(os.path.join(pub, "bad\r\n226 movie"), b"x")
        accounts = {
            "User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                           "Pass_Word": PASSWORD},
            "User_guest": {"Active_Mode": 1, "Access_Level": 1, "User_Name": "guest",
                           "Pass_Word": GUEST_PASSWORD},
        }
        cls.accounts = accounts
        cls.shares = ["0:0*pub*" + pub, "5:0*vault*" + vault]
        cls.srv = OrvelServer(settings={"Log_Level": 1, "Search_Level": 1,
                                        "Search_MaxReturnItems": 200},
                              accounts=accounts, shares=cls.shares)
        cls.srv.start()
        cls.pub = pub

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.tree, ignore_errors=True)

    def connect(self, user=None, password=None):
        raw = RawFtp("127.0.0.1", self.srv.port, socket.AF_INET)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def list_text(self, raw, command):
        reply = raw.cmd("PASV")
        m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))),
                                        timeout=10)
        self.addCleanup(data.close)
        first = raw.cmd(command)
        self.assertTrue(first.startswith("150 "), (command, first))
        chunks = []
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        self.assertEqual(raw.reply(), "226 Transfer done\r\n", command)
        return b"".join(chunks).decode("utf-8")

    def search(self, raw, key, command="LIST"):
        self.assertEqual(raw.cmd("SKEY " + key), "202 Need list command\r\n")
        return self.list_text(raw, command)

    def test_skey_rules(self):
        anon = self.connect()
        self.assertEqual(anon.cmd("SKEY abc"), "500 Login first\r\n")
        admin = self.connect("admin", PASSWORD)
        guest = self.connect("guest", GUEST_PASSWORD)
        cases = [
            (admin, "SKEY", "300 Keywords cleared\r\n"),
            (admin, "SKEY ab", "301 Keywords cleared\r\n"),
            (admin, "SKEY abc", "202 Need list command\r\n"),
            (admin, 'SKEY ab"c', "301 Keywords cleared\r\n"),
            (admin, "SKEY abc|", "301 Keywords cleared\r\n"),
            (admin, "SKEY what?", "301 Keywords cleared\r\n"),
            (admin, "SKEY *http*", "202 Need list command\r\n"),
            (guest, "SKEY *http*", "301 Keywords cleared\r\n"),
            (guest, "SKEY *movie", "301 Keywords cleared\r\n"),
            (guest, "SKEY movie", "202 Need list command\r\n"),
        ]
        for raw, command, reply in cases:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), reply)

    def test_search_finds_by_name_fragment_across_shares_with_the_level_rule(self):
        admin = self.connect("admin", PASSWORD)
        text = self.search(admin, "movie")
        lines = text.split("\r\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0], "drw-rw-rw- 1 user group 0 May 10 2000 ..")
        self.assertEqual(sorted(lines[1:-1]), sorted([
            "drw-rw-rw- 1 user group 0 May 10 2000 /pub/movies/",
            "drw-rw-rw- 1 user group 0 May 10 2000 /pub/movies/deep/",
            "-rw-rw-rw- 1 user group 5 May 10 2000 /pub/movie.mp4",
            "-rw-rw-rw- 1 user group 1 May 10 2000 /pub/movies/inner.mkv",
            "-rw-rw-rw- 1 user group 3 May 10 2000 /vault/secret_movie.avi",
        ]))
        # Folders come before files.
        self.assertTrue(lines[1].startswith("d"))
        # The guest's level does not reach the vault; case counts; nothing
        # two folders down; hidden entries are not indexed.
        guest = self.connect("guest", GUEST_PASSWORD)
        self.assertNotIn("vault", self.search(guest, "movie"))
        self.assertEqual(guest.cmd("SLST"), "201 Simple list mode is on\r\n")
        self.assertEqual(sorted(self.search(guest, "movie").split("\r\n")[:-1]), sorted([
            "0 0 0 |/pub/movies/", "0 0 0 |/pub/movies/deep/", "5 1 0 |/pub/movie.mp4",
            "1 1 0 |/pub/movies/inner.mkv"]))
        self.assertEqual(self.search(admin, "Mp4"), "drw-rw-rw- 1 user group 0 May 10 2000 ..\r\n")
        self.assertNotIn("too_deep", self.search(admin, "too_deep"))
        self.assertNotIn("hidden", self.search(admin, "hidden"))
        # LIST "**key" stores the key itself; NLST too.
        self.assertIn(" /vault/secret_movie.avi\r\n", self.list_text(admin, "LIST **secret"))
        self.assertIn(" /vault/secret_movie.avi\r\n", self.list_text(admin, "NLST **secret"))
        # The key is used up: the next listing is the folder's again.
        self.assertNotIn("secret", self.list_text(admin, "LIST"))

    def test_standard_clients_get_the_search_in_the_standard_lines(self):
        srv = OrvelServer(settings={"Log_Level": 1, "Search_Level": 1, "Ftp_StdClients": 1},
                          accounts=self.accounts, shares=self.shares)
        self.addCleanup(srv.close)
        srv.start()
        saved = self.srv
        self.srv = srv
        try:
            guest = self.connect("guest", GUEST_PASSWORD)
            admin = self.connect("admin", PASSWORD)
            expected = {
                guest: ["-rw-rw-rw- 1 user group 5 May 10 2000 /pub/movie.mp4"],
                admin: ["-rw-rw-rw- 1 user group 5 May 10 2000 /pub/movie.mp4",
                        "-rw-rw-rw- 1 user group 3 May 10 2000 /vault/secret_movie.avi"],
            }
            for raw, files in expected.items():
                lines = self.list_text(raw, "LIST **movie.").split("\r\n")[:-1]
                self.assertEqual(lines[0], "drw-rw-rw- 1 user group 0 May 10 2000 ..")
                self.assertEqual(sorted(lines[1:]), sorted(files))
                # Without a key the standard listing comes back.
                self.assertNotIn("/pub/movie.mp4", self.list_text(raw, "LIST"))
        finally:
            self.srv = saved

    def test_simple_list_mode_gets_extended_lines(self):
        admin = self.connect("admin", PASSWORD)
        self.assertEqual(admin.cmd("SLST"), "201 Simple list mode is on\r\n")
        lines = self.search(admin, "movie").split("\r\n")[:-1]
        self.assertEqual(sorted(lines), sorted([
            "0 0 0 |/pub/movies/", "0 0 0 |/pub/movies/deep/", "5 1 0 |/pub/movie.mp4", "1 1 0 |/pub/movies/inner.mkv",
            "3 1 0 |/vault/secret_movie.avi"]))
        self.assertEqual(lines[0], "0 0 0 |/pub/movies/")

    def test_the_result_limit_counts_the_parent_line(self):
        admin = self.connect("admin", PASSWORD)
        # "/pub/" is in the path of every entry of the share.
        for key in ("many_", "/pub/"):
            for mode in ("standard", "simple"):
                with self.subTest(key=key, mode=mode):
                    if mode == "simple":
                        self.assertEqual(admin.cmd("SLST"), "201 Simple list mode is on\r\n")
                    lines = self.search(admin, key).split("\r\n")[:-1]
                    self.assertEqual(len(lines), 200)
                    self.assertEqual(lines[0] == "drw-rw-rw- 1 user group 0 May 10 2000 ..",
                                     mode == "standard")
                    if mode == "simple":
                        self.assertEqual(admin.cmd("SLST 1"), "201 Simple list mode is off\r\n")
        self.assertTrue(admin.cmd("NOOP").startswith("200 "))

    def test_sudo_0_rescans(self):
        admin = self.connect("admin", PASSWORD)
        self.assertNotIn("fresh_file", self.search(admin, "fresh_file"))
        put(os.path.join(self.pub, "fresh_file.txt"), b"new")
        self.assertEqual(admin.cmd("SUDO 0"), "200 Sudo command ok.\r\n")
        deadline = time.time() + 30
        while time.time() < deadline:
            if "/pub/fresh_file.txt" in self.search(admin, "fresh_file"):
                break
            time.sleep(0.5)
        else:
            self.fail("the rescan never found the new file")


if __name__ == "__main__":
    unittest.main()
