"""The login rule of every command word against the real server: each word
that needs a login is refused before it, each administrator word is refused
to a logged-in user who is not the administrator, and the uploads refuse a
client that has not logged in. The expected rules are written out here on
purpose, apart from the server's command table, so that a rule loosened
there fails this test."""
import socket
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

LOGGED_IN = """MTPS GTPD CWD PORT CKUP MODE MKD PASV EPRT EPSV RETR ABOR NOOP LIST NLST MLSD
CDUP TYPE REST PWD ACCS RNAM DELE RMD XRMD SLST STIM OPTS SIZE SKEY SIZT Q256 F256 GBBS ABBS
DBBS LMPF LMPX GLMP GIP6 UMAP RMAP NMAL CONN CONS RESP CCHK MODC DLOG PRED SNAP MAPF MAPX
HTTP INFO INFM HINF ROOT SNMF MAPS RSPC PUSH PCUT PRMF PRMA POWR JKEY STOM RETM
RCPY ADIR EDIR LDIR LFIL SAVS GHOT AHOT GTOP ATOP CINT NEXP FSLS HSLS VFLS VHLS VFCL VFUL VBLS
WNLS WLLS FDLS FULS""".split()
LOGGED_IN_450 = "XLST XGET XSET".split()
ADMIN = "KILL SUDO CIPW".split()
# Status words of the administrator: before login "500 Login first", for
# other users "550 Unknown command".
ADMIN_STATUS = "FSLS HSLS VFLS VHLS VFCL VFUL VBLS WNLS WLLS FDLS FULS INFO INFM HINF SNAP NMAL".split()
# Words with a gate of their own, the same before login and after it.
OWN_GATE = {
    "NEWU": "500 Command unknown\r\n",
    "SETT": "450 Login backup mode first(append .back with username , example: admin.back)\r\n",
    "TEST": "450 Login first or need admin\r\n",
    "T256": "450 Login first or need admin\r\n",
    "TECC": "450 Login first or need admin\r\n",
}


class CommandRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        user = {"Active_Mode": 1, "Access_Level": 1}
        cls.srv = OrvelServer(
            settings={"Log_Level": 1, "Mlsd_Enable": 1},
            accounts={"User_admin": dict(user, Access_Level=9, User_Name="admin",
                                         Pass_Word="Secret-1"),
                      "User_guest": dict(user, User_Name="guest", Pass_Word="guestpw")})
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def connect(self, user=None, password=None):
        raw = RawFtp("127.0.0.1", self.srv.port, socket.AF_INET)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def test_words_that_need_a_login_are_refused_before_it(self):
        raw = self.connect()
        table = ([(w, "500 Login first\r\n") for w in LOGGED_IN] +
                 [(w, "450 Login first\r\n") for w in LOGGED_IN_450] +
                 [(w, "550 Unknown command\r\n") for w in ADMIN] +
                 list(OWN_GATE.items()))
        for word, want in table:
            with self.subTest(word=word):
                self.assertEqual(raw.cmd(word + " x"), want)
        # Still the same session, still not logged in.
        self.assertEqual(raw.cmd("PWD"), "500 Login first\r\n")

    def test_administrator_words_are_refused_to_other_users(self):
        raw = self.connect("guest", "guestpw")
        for word in ADMIN + ADMIN_STATUS:
            with self.subTest(word=word):
                self.assertEqual(raw.cmd(word + " x"), "550 Unknown command\r\n")
        for word, want in OWN_GATE.items():
            with self.subTest(word=word):
                self.assertEqual(raw.cmd(word + " x"), want)
        self.assertTrue(raw.cmd("PWD").startswith("257 "))

    def test_uploads_refuse_a_client_without_login(self):
        for word in ("STOR", "APPE", "STOU"):
            with self.subTest(word=word):
                raw = self.connect()
                reply = raw.cmd(word + " x.bin")
                self.assertFalse(reply.startswith(("1", "2")), reply)


if __name__ == "__main__":
    unittest.main()
