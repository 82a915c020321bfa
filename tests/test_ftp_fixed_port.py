"""The fixed data port against the real server, with raw sockets: CONN and
its 222 grant, the identification line and the service's answer, RESP,
MODC, CCHK, listings and transfers over the identified connection, the
ports in VERS, HTTP and INFO; and the bad input: a wrong key, a connection
from another address than the control connection's, a flood of half-open
connections (the thirteenth surplus one refused), a registration given up
by PORT, and an identified connection left unused until the wait time-out
(the next transfer answers "425 Connect failed"). After each the server
still serves another session. (orvelftp --fixed-port syncs whole trees
through it in test_joint_sync.py.)"""
import hashlib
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
DATA = os.urandom(300000)


def session_key(value, token):
    return hashlib.md5(("%x%x" % (value, token)).encode()).hexdigest()


class FixedPortFixture:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="orvel_fixed_")
        self.share = os.path.join(self.dir, "share")
        os.makedirs(self.share)
        with open(os.path.join(self.share, "data.bin"), "wb") as f:
            f.write(DATA)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {"User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                                       Backup_dir=self.share + "/")}
        self.srv = OrvelServer(
            settings={"Log_Level": 11, "FixDataLog_Enable": 1, "DebugMode_Enable": 1,
                      "Ipv6_Enable": 1, "User_MaxPerIp": 60, "Timeout_Fixdatawait": 30},
            accounts=accounts, shares=["0:0*pub*%s/" % self.share])
        self.srv.start()

    def close(self):
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class FixedPortTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = FixedPortFixture()
        cls.srv = cls.fx.srv

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def elog(self):
        return self.srv.log("elog.txt") or ""

    def wait_elog(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.elog():
                return
            time.sleep(0.05)
        self.fail("elog never showed %r:\n%s" % (text, self.elog()[-3000:]))

    def login(self, user="admin", source=None):
        raw = RawFtp("127.0.0.1", self.srv.port, source=source, timeout=20)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        raw.cmd("TYPE I")
        return raw

    def register(self, raw, value=0x1234abcd, command="CONN"):
        reply = raw.cmd("%s %x" % (command, value))
        m = re.match(r"^222 ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        port, slot, token = (int(g, 16) for g in m.groups())
        self.assertEqual(port, self.srv.fix_port)
        return slot, session_key(value, token)

    def data_socket(self, source=None):
        s = socket.socket()
        s.settimeout(20)
        if source:
            s.bind((source, 0))
        s.connect(("127.0.0.1", self.srv.fix_port))
        self.addCleanup(s.close)
        return s

    @staticmethod
    def ident(slot, key):
        return ("%08x %s\r\n" % (slot, key)).encode()

    @staticmethod
    def read_exactly(s, n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    @staticmethod
    def closed_by_server(s, timeout=5):
        """True when the server closes `s` within `timeout` (whatever it
        answered before)."""
        deadline = time.time() + timeout
        try:
            while time.time() < deadline:
                s.settimeout(max(0.01, deadline - time.time()))
                if s.recv(100) == b"":
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        return False

    @staticmethod
    def read_all(s):
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk

    def assert_serves_others(self):
        """Another session still gets a whole file through the fixed port."""
        raw = self.login()
        slot, key = self.register(raw, 0x77)
        s = self.data_socket()
        s.sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(s, 10), b"200 0077\r\n")
        self.assertEqual(raw.cmd("RETR /pub/data.bin"), "150 start pasv or fixed connect -1 [Clear]\r\n")
        self.assertEqual(self.read_all(s), DATA)
        self.assertTrue(raw.reply().startswith("226 "))

    def test_replies_and_ports(self):
        raw = RawFtp("127.0.0.1", self.srv.port, timeout=20)
        self.addCleanup(raw.close)
        raw.line()
        # The port without a login; a registration needs one.
        self.assertEqual(raw.cmd("CONN"), "204 %d\r\n" % self.srv.fix_port)
        self.assertEqual(raw.cmd("CONN 12"), "500 Login first\r\n")
        self.assertEqual(raw.cmd("CONS"), "422 Use conn please\r\n")  # no TLS configured
        self.assertEqual(raw.cmd("VERS"), "200 380 1 %d 1025\r\n" % self.srv.fix_port)
        raw = self.login()
        table = [
            ("RESP", "550 Bad parameter\r\n"), ("RESP x", "550 Bad parameter\r\n"),
            ("RESP 0", "200 Response : OFF\r\n"), ("RESP 5", "200 Response : ON\r\n"),
            ("MODC", "550 Bad parameter\r\n"), ("MODC 0", "200 Modc set to OFF\r\n"),
            ("CCHK", "550 Bad parameter\r\n"), ("CCHK 0", "450 Wrong connect mode\r\n"),
            ("CCHK -1", "205 Set no 150 response\r\n"), ("CCHK 1", "204 Done\r\n"),
            ("CONN xyz", "550 Bad parameter\r\n"),
        ]
        for command, want in table:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), want)
        self.assertRegex(raw.cmd("HTTP"), r"^\d{3} \d+ [01] 0 %d \d+ \d+\r\n$" % self.srv.fix_port)
        # MODC: PASV and EPSV name the fixed port and open no listener.
        self.assertEqual(raw.cmd("MODC 1"), "201 Modc set to ON\r\n")
        p = self.srv.fix_port
        self.assertEqual(raw.cmd("PASV"), "227 Entering pasv mode (127,0,0,1,%d,%d)\r\n" % (p >> 8, p & 255))
        self.assertEqual(raw.cmd("EPSV"), "229 Entering extend pasv mode (|||%d|)\r\n" % p)
        # Fixed mode without a registration is not ready.
        self.assertEqual(raw.cmd("RETR /pub/data.bin"), "500 Socket not ready\r\n")
        raw.cmd("MODC 0")

    def test_download_listing_and_upload_through_the_fixed_port(self):
        raw = self.login()
        slot, key = self.register(raw, 0xbeef0042)
        self.assertEqual(raw.cmd("CCHK 0"), "200 0\r\n")
        s = self.data_socket()
        s.sendall(self.ident(slot, key.upper()))  # the case of the key does not matter
        self.assertEqual(self.read_exactly(s, 10), b"200 0042\r\n")
        deadline = time.time() + 5
        while raw.cmd("CCHK 0") != "200 1\r\n" and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(raw.cmd("RETR /pub/data.bin"),
                         "150 start pasv or fixed connect -1 [Clear]\r\n")
        self.assertEqual(self.read_all(s), DATA)
        self.assertTrue(raw.reply().startswith("226 "))
        # Each transfer needs a registration of its own.
        self.assertEqual(raw.cmd("RETR /pub/data.bin"), "500 Socket not ready\r\n")
        # A listing, silent (RESP 0) and without the 150 line (CCHK -1); the
        # connection may come after the command.
        raw.cmd("RESP 0")
        slot, key = self.register(raw, 0x99)
        raw.cmd("CCHK -1")
        raw.send("LIST /pub\r\n")
        s = self.data_socket()
        s.sendall(self.ident(slot, key))
        self.assertIn(b"data.bin", self.read_all(s))
        self.assertTrue(raw.reply().startswith("226"))
        raw.cmd("RESP 1")
        # An upload in the backup view.
        up = self.login("admin.back")
        slot, key = self.register(up, 0x5)
        s = self.data_socket()
        s.sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(s, 10), b"200 0005\r\n")
        self.assertTrue(up.cmd("STOR fixed_up.bin").startswith("150 "))
        s.sendall(DATA)
        s.close()
        self.assertTrue(up.reply().startswith("226 "))
        with open(os.path.join(self.fx.share, "fixed_up.bin"), "rb") as f:
            self.assertEqual(f.read(), DATA)
        info = self.login().cmd("INFO")
        m = re.search(r"200-Econn connect Ipv4:  (\d+): (\d+) Ipv6 \[(\d+): (\d+)\]  Active wait\[(\d+):(\d+)\]\r\n", info)
        self.assertIsNotNone(m, info)
        self.assertGreaterEqual(int(m.group(1)), 3)
        self.assertIn("200-Preread system:No active session:0 total read and msg:0 : 0\r\n", info)
        self.assertIn("Add new entry[V4 :%d]" % slot, self.elog())
        # The key lets its session's address take the connection: the log
        # shows only its beginning.
        self.assertIn("key=%s**** res=ON" % key[:4], self.elog())
        self.assertNotIn(key, self.elog().lower())

    def test_ipv6_session_uses_the_ipv6_listener(self):
        raw = RawFtp("::1", self.srv.port6, socket.AF_INET6, timeout=20)
        self.addCleanup(raw.close)
        raw.line()
        self.assertEqual(raw.cmd("CONN"), "206 %d\r\n" % self.srv.fix_port)
        raw.cmd("USER admin")
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        slot, key = self.register(raw, 0x66)
        s = socket.socket(socket.AF_INET6)
        s.settimeout(20)
        self.addCleanup(s.close)
        s.connect(("::1", self.srv.fix_port))
        s.sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(s, 10), b"200 0066\r\n")
        self.assertTrue(raw.cmd("RETR /pub/data.bin").startswith("150 "))
        self.assertEqual(self.read_all(s), DATA)
        self.assertTrue(raw.reply().startswith("226 "))
        self.wait_elog("Add new entry[V6 :%d] ip=::1" % slot)
        # The IPv4 listener knows nothing of IPv6 registrations.
        slot, key = self.register(raw, 0x67)
        v4 = self.data_socket()
        v4.sendall(self.ident(slot, key))
        self.assertTrue(self.closed_by_server(v4))

    def test_wrong_key_and_another_address_are_refused(self):
        raw = self.login()
        slot, key = self.register(raw, 0x31)
        bad = self.data_socket()
        bad.sendall(self.ident(slot, "0" * 32))
        self.assertTrue(self.closed_by_server(bad))
        self.wait_elog("Connect denied(bad command): [127.0.0.1]")
        # No CR LF at the end of the line.
        bad = self.data_socket()
        bad.sendall(self.ident(slot, key)[:-2] + b"xx")
        self.assertTrue(self.closed_by_server(bad))
        self.wait_elog("V4 wait(Fail)")
        # The right key from another address: no entry waits for it.
        other = self.data_socket(source="127.0.0.2")
        other.sendall(self.ident(slot, key))
        self.assertTrue(self.closed_by_server(other))
        self.wait_elog("Connection denied(no entry): [127.0.0.2]")
        self.assertNotIn(key, self.elog().lower())
        self.assertEqual(raw.cmd("CCHK 0"), "200 0\r\n")
        # The entry still waits for its own client.
        good = self.data_socket()
        good.sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(good, 10), b"200 0031\r\n")
        self.assertTrue(raw.cmd("RETR /pub/data.bin").startswith("150 "))
        self.assertEqual(self.read_all(good), DATA)
        self.assertTrue(raw.reply().startswith("226 "))
        # PORT gives the registration up: the identified client is refused.
        slot, key = self.register(raw, 0x32)
        self.assertEqual(raw.cmd("PORT 127,0,0,1,4,0"), "200 Command OK\r\n")
        late = self.data_socket()
        late.sendall(self.ident(slot, key))
        self.assertTrue(self.closed_by_server(late))
        self.assert_serves_others()

    def test_flood_of_half_open_connections(self):
        # Another address than the other tests', so that their connections
        # do not count here.
        raw = self.login(source="127.0.0.3")
        slot, key = self.register(raw, 0x41)
        # One connection for the entry and twelve surplus ones stay open...
        held = [self.data_socket(source="127.0.0.3") for _ in range(13)]
        time.sleep(1)
        for s in held:
            self.assertFalse(self.closed_by_server(s, timeout=0.05))
        # ...the thirteenth surplus one is refused.
        extra = self.data_socket(source="127.0.0.3")
        self.assertTrue(self.closed_by_server(extra))
        self.wait_elog("Connect denied(too many): [127.0.0.3]")
        # A held one still identifies and carries the transfer.
        held[5].sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(held[5], 10), b"200 0041\r\n")
        self.assertTrue(raw.cmd("RETR /pub/data.bin").startswith("150 "))
        self.assertEqual(self.read_all(held[5]), DATA)
        self.assertTrue(raw.reply().startswith("226 "))
        # With no entry left, the others are purged.
        for i, s in enumerate(held):
            if i != 5:
                self.assertTrue(self.closed_by_server(s, timeout=10))
        self.assert_serves_others()

    def test_unused_connection_times_out_and_answers_425(self):
        raw = self.login(source="127.0.0.4")
        slot, key = self.register(raw, 0x51)
        s = self.data_socket(source="127.0.0.4")
        s.sendall(self.ident(slot, key))
        self.assertEqual(self.read_exactly(s, 10), b"200 0051\r\n")
        # Past the wait time-out (30 s here), well within the session's own
        # time limits: the sweep drops the connection.
        self.srv.skew_clock(45)
        self.addCleanup(self.srv.skew_clock, 0)
        self.assertTrue(self.closed_by_server(s, timeout=30))
        self.wait_elog("Wait use timeout : 127.0.0.4  (%d)" % slot)
        self.assertEqual(raw.cmd("RETR /pub/data.bin"), "425 Connect failed\r\n")
        # Spent: the next one has no registration at all.
        self.assertEqual(raw.cmd("RETR /pub/data.bin"), "500 Socket not ready\r\n")
        self.assert_serves_others()


if __name__ == "__main__":
    unittest.main()
