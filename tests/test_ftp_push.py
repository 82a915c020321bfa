"""Push folders against the real server: PUSH copies a file of the backup
folder into the open push dir (the share marked 8888), PCUT moves it, PRMF
removes a pushed file, PRMA empties the push dir; Push_CheckExist and
MaxSize_Openbkfile; the refusals and their exact answers."""
import os
import shutil
import tempfile
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"


class PushFixture:
    def __init__(self, settings):
        self.dir = tempfile.mkdtemp(prefix="orvel_push_")
        self.backup = os.path.join(self.dir, "backup")
        self.push = os.path.join(self.dir, "push")
        os.makedirs(os.path.join(self.backup, "sub"))
        os.makedirs(os.path.join(self.push, "keepdir"))
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {
            "User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                               Backup_dir=self.backup + "/"),
            "User_friend": dict(user, Access_Level=4, User_Name="friend", Pass_Word="friendpw",
                                Backup_dir=self.backup + "/"),
        }
        self.srv = OrvelServer(settings=dict({"Log_Level": 11, "DebugMode_Enable": 1}, **settings),
                               accounts=accounts,
                               shares=["0:0:8888*drop*%s/" % self.push])
        self.srv.start()

    def write(self, rel, data):
        with open(os.path.join(self.backup, rel), "wb") as f:
            f.write(data)

    def close(self):
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class PushTest(unittest.TestCase):
    SETTINGS = {}

    @classmethod
    def setUpClass(cls):
        cls.fx = PushFixture(cls.SETTINGS)

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def login(self, user="admin.back", password=PASSWORD):
        raw = RawFtp("127.0.0.1", self.fx.srv.port, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def pushed(self, name):
        path = os.path.join(self.fx.push, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


class PushReplaceTest(PushTest):
    def test_push_cut_remove_and_clean(self):
        fx = self.fx
        fx.write("sub/a.txt", b"first")
        os.utime(os.path.join(fx.backup, "sub", "a.txt"), (1600000000, 1600000000))
        raw = self.login()
        self.assertTrue(raw.cmd("CWD /sub").startswith("250 "))
        self.assertEqual(raw.cmd("PUSH a.txt"), "200 Push file OK\r\n")
        self.assertEqual(self.pushed("a.txt"), b"first")
        self.assertEqual(int(os.stat(os.path.join(fx.push, "a.txt")).st_mtime), 1600000000)
        fx.write("sub/a.txt", b"second")
        self.assertEqual(raw.cmd("PUSH a.txt"), "200 Push file OK\r\n")   # replaced
        self.assertEqual(self.pushed("a.txt"), b"second")
        fx.write("sub/b.txt", b"moved")
        self.assertEqual(raw.cmd("PCUT b.txt"), "200 Push file OK\r\n")
        self.assertEqual(self.pushed("b.txt"), b"moved")
        self.assertFalse(os.path.exists(os.path.join(fx.backup, "sub", "b.txt")))
        self.assertEqual(raw.cmd("PUSH missing.txt"), "550 Push failed\r\n")
        self.assertEqual(raw.cmd("PRMF b.txt"), "200 Done\r\n")
        self.assertIsNone(self.pushed("b.txt"))
        self.assertEqual(raw.cmd("PRMF b.txt"), "550 Remove failed\r\n")
        self.assertEqual(raw.cmd("PRMA"), "200 Clean shares done\r\n")
        self.assertEqual(os.listdir(fx.push), ["keepdir"])
        raw.cmd("QUIT")  # the session's log lines reach the main log at its end
        log = fx.srv.wait_log("prma: *\r\n", timeout=30)
        self.assertIn("push:%s/a.txt" % fx.push, log)

    def test_refusals(self):
        raw = RawFtp("127.0.0.1", self.fx.srv.port, timeout=30)
        self.addCleanup(raw.close)
        raw.line()
        self.assertEqual(raw.cmd("PUSH a"), "500 Login first\r\n")
        plain = self.login("admin")
        self.assertEqual(plain.cmd("PUSH a.txt"), "550 Command denied!\r\n")
        back = self.login()
        for bad in ("PUSH", "PUSH /a.txt", "PUSH " + "x" * 1039):
            self.assertEqual(back.cmd(bad), "550 Bad filename or not ready\r\n", bad)
        self.assertEqual(back.cmd("PUSH ../outside"), "550 Push failed\r\n")
        friend = self.login("friend.back", "friendpw")
        self.assertEqual(friend.cmd("PRMA"), "450 Login first or not ready\r\n")


class PushCheckExistTest(PushTest):
    SETTINGS = {"Push_CheckExist": 1, "MaxSize_Openbkfile": 0x600000}

    def test_no_overwrite_no_remove_and_size_limit(self):
        fx = self.fx
        fx.write("c.txt", b"one")
        raw = self.login()
        self.assertEqual(raw.cmd("PUSH c.txt"), "200 Push file OK\r\n")
        fx.write("c.txt", b"two")
        self.assertEqual(raw.cmd("PUSH c.txt"), "550 Push failed\r\n")
        self.assertEqual(raw.cmd("PCUT c.txt"), "550 Push failed\r\n")
        self.assertEqual(self.pushed("c.txt"), b"one")
        self.assertEqual(raw.cmd("PRMF c.txt"), "550 Remove failed\r\n")
        fx.write("big.bin", b"\0" * (0x600000 + 1))
        self.assertEqual(raw.cmd("PUSH big.bin"), "550 Push failed\r\n")
        self.assertIsNone(self.pushed("big.bin"))


if __name__ == "__main__":
    unittest.main()
