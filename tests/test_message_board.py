"""The message board against the real server: the two rings as GBBS lists
them, the text limits, DBBS from any user, the board switched off, and a
restart, after which the board is empty (it lives in memory only)."""
import shutil
import socket
import tempfile
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
USER_PASSWORD = "userpw"
EMPTY = "200-========\r\n200 .\r\n"


def make_server(bbs_enable):
    share = tempfile.mkdtemp(prefix="orvel_bbs_")
    user = {"Active_Mode": 1, "Access_Level": 1}
    accounts = {
        "User_admin": dict(user, Access_Level=9, User_Name="admin", Pass_Word=PASSWORD),
        "User_guest": dict(user, User_Name="guest", Pass_Word=USER_PASSWORD),
    }
    srv = OrvelServer(settings={"Log_Level": 100, "BBS_Enable": bbs_enable},
                      accounts=accounts, shares=["0:0*pub*" + share])
    return srv, share


class BoardTest(unittest.TestCase):
    def setUp(self):
        self.srv, share = make_server(1)
        self.addCleanup(shutil.rmtree, share, True)
        self.addCleanup(self.srv.close)
        self.srv.start()
        self.addCleanup(self.srv.stop)

    def connect(self, user=None, password=None):
        raw = RawFtp("127.0.0.1", self.srv.port, socket.AF_INET, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def test_rings_limits_clear_and_restart(self):
        before = self.connect()
        for word in ("GBBS", "ABBS x", "DBBS"):
            self.assertEqual(before.cmd(word), "500 Login first\r\n", word)
        admin = self.connect("admin", PASSWORD)
        guest = self.connect("guest", USER_PASSWORD)
        self.assertEqual(guest.cmd("GBBS"), EMPTY)
        for i in range(1, 10):
            self.assertEqual(guest.cmd("ABBS user message %d" % i), "200 Command done\r\n")
        self.assertEqual(admin.cmd("ABBS from the admin"), "200 Command done\r\n")
        users = "".join("200-user message %d\r\n" % i for i in range(2, 10))
        self.assertEqual(guest.cmd("GBBS"),
                         "200-from the admin\r\n200-========\r\n" + users + "200 .\r\n")

        # 220 characters are kept whole; 221 and an empty text add nothing
        # but are still answered as done.
        self.assertEqual(guest.cmd("DBBS"), "200 BBS cleared\r\n")  # any user clears both
        self.assertEqual(admin.cmd("GBBS"), EMPTY)
        # Control bytes would let a message forge lines of the listing: such
        # a text is not added either.
        for text in ("a" * 220, "b" * 221, "", "bell\x07", "x\r200 forged", "esc\x1b[2J"):
            self.assertEqual(guest.cmd(("ABBS " + text).rstrip()), "200 Command done\r\n",
                             repr(text))
        self.assertEqual(guest.cmd("GBBS"), "200-========\r\n200-" + "a" * 220 + "\r\n200 .\r\n")

        # Nothing is kept on disk: a restart shows an empty board.
        for raw in (before, admin, guest):
            raw.close()
        self.srv.stop()
        self.srv.start()
        self.assertEqual(self.connect("guest", USER_PASSWORD).cmd("GBBS"), EMPTY)


class BoardOffTest(unittest.TestCase):
    def test_every_word_is_unknown(self):
        srv, share = make_server(0)
        self.addCleanup(shutil.rmtree, share, True)
        with srv:
            srv.start()
            raw = RawFtp("127.0.0.1", srv.port, socket.AF_INET, timeout=30)
            self.addCleanup(raw.close)
            raw.line()
            raw.cmd("USER admin")
            self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
            for word in ("GBBS", "ABBS hello", "DBBS"):
                self.assertEqual(raw.cmd(word), "500 Unknown command\r\n", word)
            srv.stop()


if __name__ == "__main__":
    unittest.main()
