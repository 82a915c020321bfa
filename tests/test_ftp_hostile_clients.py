"""Hostile clients against the real server: control bytes inside command
lines cannot forge log lines."""
import re
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
ACCOUNTS = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                           "User_Name": "admin", "Pass_Word": PASSWORD}}
FEAT4 = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n"
         " EPRT\r\n REST STREAM\r\n211 End\r\n")


def connect(srv):
    raw = RawFtp("127.0.0.1", srv.port, timeout=30)
    assert raw.line().startswith("220 "), "no greeting"
    return raw


def login(raw):
    assert raw.cmd("USER admin").startswith("331 ")
    assert raw.cmd("PASS " + PASSWORD).startswith("230 ")


class ForgedLogLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = OrvelServer(settings={"Log_Level": 100, "DebugMode_Enable": 1},
                              accounts=ACCOUNTS)
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def test_control_bytes_in_commands_stay_on_their_log_line(self):
        forged = "06:00:00 2024-01-01  FTP4 user(0:1):eve Logined [10.0.0.1]"
        raw = connect(self.srv)
        self.addCleanup(raw.close)
        # Before login, the user name is logged as it came.
        self.assertTrue(raw.cmd("USER eve\n" + forged).startswith("331 "))
        self.assertEqual(raw.cmd("CWD a\rb\tc\x1bd\\x0a"), "500 Login first\r\n")
        self.assertEqual(raw.cmd("FEAT"), FEAT4)
        login(raw)
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        self.assertTrue(raw.closed())
        log = self.srv.wait_log("]: QUIT\r\n")
        # The forged text is only ever inside the line that quotes the
        # command; the command lines are there, escaped, each ending in CR LF.
        for line in log.split("\n"):
            if "10.0.0.1" in line:
                self.assertRegex(line, r"Ftp response \[\d+:\d+\]: USER eve\\n06:00:00 ", line)
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: USER eve\\n" + re.escape(forged) + "\r\n")
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: CWD a\\rb\\tc\\x1bd\\\\x0a\r\n")
        # The server's own multi-line reply keeps its lines.
        self.assertIn("]: " + FEAT4, log)
        # Password commands keep their argument out of the log.
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: PASS \*\*\*\*\r\n")
        self.assertNotIn(PASSWORD, log)


if __name__ == "__main__":
    unittest.main()
