"""FTP control connections against the real server: greeting, framing and
kill rules, the inline command texts, login with standard clients, the
last-slot rule, floods, and the login and idle time limits."""
import ftplib
import os
import socket
import subprocess
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, wait_until

ADMIN = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9, "User_Name": "admin",
         "Pass_Word": "Secret-1"}
GUEST = {"Active_Mode": 1, "Access_Level": 1, "User_Name": "guest", "Pass_Word": "guestpw"}


def accounts(**extra):
    a = {"User_admin": dict(ADMIN), "User_guest": dict(GUEST)}
    a.update(extra)
    return a


def login(raw, user="admin", password="Secret-1"):
    assert raw.cmd("USER " + user).startswith("331 ")
    return raw.cmd("PASS " + password)


class ServerCase(unittest.TestCase):
    settings = {}

    @classmethod
    def setUpClass(cls):
        s = {"Ipv6_Enable": 1, "Log_Level": 11}
        s.update(cls.settings)
        cls.srv = OrvelServer(settings=s, accounts=accounts())
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def connect(self, family=socket.AF_INET, source=None):
        host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
        port = self.srv.port6 if family == socket.AF_INET6 else self.srv.port
        raw = RawFtp(host, port, family, source=source)
        self.addCleanup(raw.close)
        greeting = raw.line()
        self.assertRegex(greeting, r"^220 Orvel service 3\.80\.1\[w\] .*\|0\r\n$")
        return raw


class InlineCommandTest(ServerCase):
    def test_command_texts_before_and_after_login(self):
        feat4 = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n"
                 " EPRT\r\n REST STREAM\r\n211 End\r\n")
        feat6 = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n"
                 " EPSV\r\n EPRT\r\n REST STREAM\r\n211 End\r\n")
        before = [
            ("SYST", "200 UNIX Type:L8\r\n"),
            ("FEAT", feat4),
            ("feat", feat4),
            ("SHAK", "200 0 0\r\n"),
            ("VERS", "200 380 1 %d 1025\r\n" % self.srv.fix_port),
            ("NOOP", "500 Login first\r\n"),
            ("PWD", "500 Login first\r\n"),
            ("RNFR x", "500 Unknown command\r\n"),
            ("HELP", "500 Unknown command\r\n"),
            ("PLAY", "500 Unknown command\r\n"),
            ("SITE", "550 Bad site parameters\r\n"),
            ("SITE AUTH", "450 Not support\r\n"),
            ("SITE auth", "450 Not support\r\n"),
            ("SITE AUTHX", "502 unknown site command\r\n"),
            ("SITE GTPD", "450 Login first\r\n"),
            ("SITE HTTP", "500 Login first\r\n"),
            ("XLST", "450 Login first\r\n"),
            ("PASS x", "450 Error login\r\n"),
            ("KILL 0 0", "550 Unknown command\r\n"),
            ("USER", "500 Bad user name\r\n"),
        ]
        after = [
            ("NOOP", None),
            ("PWD", '257 "/" is current path\r\n'),
            ("MODE S", "200 Command OK\r\n"),
            ("MODE", "500 Bad parameter\r\n"),
            ("OPTS UTF8 ON", "200 UTF8 is ready\r\n"),
            ("OPTS utf8 on", "200 UTF8 is ready\r\n"),
            ("OPTS MLST", "451 Unknown options\r\n"),
            ("OPTS", "500 Invalid parameter\r\n"),
            ("ROOT", "201 380 1 admin account\r\n"),
            ("SLST 1", "201 Simple list mode is off\r\n"),
            ("SLST", "201 Simple list mode is on\r\n"),
            ("STIM x", "201 File time output mode is on\r\n"),
            ("STIM 3", "201 File time output mode is off\r\n"),
            ("CKUP", "205 Access level:9:0:0:0:1\r\n"),
            ("ACCS", "201 Access level ||9:0:0\r\n"),
            ("PRED", "500 Unknown command\r\n"),
            ("GTPD", "550 Command unknown\r\n"),
            ("MTPS", "550 Command unknown\r\n"),
            ("SITE GTPD", "550 Command unknown\r\n"),
            # The HTTP service runs beside FTP: its plain IPv4 port.
            ("SITE HTTP", "200 %d 0\r\n" % self.srv.http_port),
            ("SUDO 1", "200 Sudo command ok.\r\n"),
            ("SUDO x", "500 Bad parameter\r\n"),
            ("CIPW", "200 Clean ipwall done\r\n"),
            ("SHUT", "500 Unknown command\r\n"),
            ("SITE SHUT", "500 Unknown command\r\n"),
            ("KILL 0 62", "200 Command OK [No]\r\n"),
            ("KILL x", "450 Bad parameters\r\n"),
            ("KILL 0 63", "450 Bad parameters\r\n"),
            ("USER admin", "450 Error already login\r\n"),
            ("XLST", "550 Unknown command\r\n"),
            ("RSPC", "200 0\r\n"),
            ("CWD /", '250 "/" is current working directory.\r\n'),
        ]
        raw = self.connect()
        for command, want in before:
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), want)
        self.assertRegex(raw.cmd("XSEC"), r"^200 [0-9a-f]+ [0-9a-f]+\r\n$")
        self.assertRegex(raw.cmd("SITE SALT"), r"^200 \d+\r\n$")
        self.assertEqual(login(raw), "230 Login OK (1)\r\n")
        for command, want in after:
            with self.subTest(command=command):
                got = raw.cmd(command)
                if want is None:
                    self.assertRegex(got, r"^200 Command OK\(\d+\)\r\n$")
                else:
                    self.assertEqual(got, want)
        raw6 = self.connect(socket.AF_INET6)
        self.assertEqual(raw6.cmd("FEAT"), feat6)
        self.assertEqual(raw6.cmd("SITE AUTH"), "450 Not support\r\n")

    def test_user_reply_fields(self):
        a, b = self.connect(), self.connect()
        ra, rb = a.cmd("USER guest"), b.cmd("USER admin.BACK")
        self.assertRegex(ra, r"^331 User name ok,need password\|[0-9a-f]+ [0-9a-f]+ 0 [0-9a-f]+ "
                             r"380 0 0 0 [0-9a-f]+ 0 0\r\n$")
        self.assertTrue(rb.startswith("331 Backup user name ok,need password|"))
        fa, fb = ra.split("|")[1].split(), rb.split("|")[1].split()
        self.assertEqual(fa[3], fb[3])  # one server nonce
        self.assertNotEqual(fa[8], fb[8])  # two session nonces
        self.assertEqual(a.cmd("USER .BACK").split("|")[0], "331 User name ok,need password")

    def test_quit_answers_and_closes(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        self.assertTrue(raw.closed())

    def test_two_lines_in_one_packet_run_in_order(self):
        raw = self.connect()
        raw.send("USER admin\r\nPASS Secret-1\r\nPWD\r\nSYST\r\n")
        self.assertTrue(raw.reply().startswith("331 "))
        self.assertEqual(raw.reply(), "230 Login OK (1)\r\n")
        self.assertEqual(raw.reply(), '257 "/" is current path\r\n')
        self.assertEqual(raw.reply(), "200 UNIX Type:L8\r\n")


class FramingTest(ServerCase):
    def assertKilled(self, data):
        raw = self.connect()
        raw.send(data)
        self.assertTrue(raw.closed(), repr(data[:40]))

    def test_kill_rules(self):
        cases = [
            b"FEATX\r\n",
            b"FE\r\n",
            b"FE X\r\n",
            b"        SYST\r\n",          # eight blanks
            b"\x01\x02\x03\x04\x05\x06\x07\x08SYST\r\n",
            b"A" * 1300,                 # no line end
            b"USER " + b"a" * 65 + b"\r\n",
            b"PASS " + b"p" * 129 + b"\r\n",
        ]
        for data in cases:
            with self.subTest(data=data[:20]):
                self.assertKilled(data)

    def test_seven_blanks_and_a_split_line_are_fine(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("       SYST"), "200 UNIX Type:L8\r\n")
        raw.send("SY")
        time.sleep(0.1)
        raw.send("ST\r\n")
        self.assertEqual(raw.reply(), "200 UNIX Type:L8\r\n")

    def test_binary_garbage_does_not_disturb_others(self):
        good = self.connect()
        login(good)
        for payload in (bytes(range(256)) * 8, b"\r\n" * 50, b"\xff\xfe" * 700):
            bad = self.connect()
            bad.send(payload)
            bad.closed(2)
        self.assertEqual(good.cmd("PWD"), '257 "/" is current path\r\n')


class LoginTest(ServerCase):
    settings = {"Ipwall_Maxtrytimes": 6}

    def test_ftplib_login_and_failure(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.srv.port, timeout=10)
        with self.assertRaises(ftplib.error_perm) as e:
            f.login("guest", "wrong")
        self.assertIn("550 Login failed", str(e.exception))
        self.assertEqual(f.login("guest", "guestpw"), "230 Login OK (0)")
        self.assertEqual(f.pwd(), "/")
        f.quit()

    def test_curl_login(self):
        r = subprocess.run(["curl", "-sS", "-u", "admin:Secret-1", "-I",
                            "ftp://127.0.0.1:%d/" % self.srv.port, "-Q", "NOOP"],
                           capture_output=True, text=True, timeout=30)
        # The login and the quoted NOOP succeed; what follows depends on
        # commands of the data side.
        self.assertNotIn("Access denied", r.stderr)
        self.assertNotIn("530", r.stderr)

    def test_firewall_blocks_one_address_only(self):
        # Each address gets its own source on loopback.
        for _ in range(6):
            raw = self.connect(source="127.0.0.3")
            raw.cmd("USER guest")
            self.assertEqual(raw.cmd("PASS nope"), "550 Login failed\r\n")
            raw.close()
        blocked = self.connect(source="127.0.0.3")
        self.assertEqual(blocked.cmd("USER guest"), "550 Access denied by firewall\r\n")
        self.assertTrue(blocked.closed())
        other = self.connect(source="127.0.0.4")
        self.assertEqual(login(other, "guest", "guestpw"), "230 Login OK (0)\r\n")

    def test_firewall_counts_guesses_inside_one_session(self):
        # One USER, then password after password on the same connection: the
        # limit that holds across connections holds here too, for every
        # password command.
        for index, command in enumerate(("PASS nope", "PAS5 " + "0" * 32, "PAS6 " + "0" * 64)):
            with self.subTest(command=command):
                raw = self.connect(source="127.0.0.%d" % (10 + index))
                self.assertTrue(raw.cmd("USER guest").startswith("331 "))
                answers = [raw.cmd(command) for _ in range(6)]
                self.assertNotIn("550 Access denied by firewall\r\n", answers)
                self.assertEqual(raw.cmd("PASS guestpw"), "550 Access denied by firewall\r\n")
                self.assertTrue(raw.closed())


    def test_a_session_that_passed_user_before_the_block_is_refused_at_pass(self):
        # The USER check let this session in while the address was clean;
        # the guesses of other sessions block the address meanwhile, and
        # the right password no longer logs in.
        early = self.connect(source="127.0.0.20")
        self.assertTrue(early.cmd("USER guest").startswith("331 "))
        for _ in range(6):
            raw = self.connect(source="127.0.0.20")
            raw.cmd("USER guest")
            self.assertEqual(raw.cmd("PASS nope"), "550 Login failed\r\n")
            raw.close()
        self.assertEqual(early.cmd("PASS guestpw"), "550 Access denied by firewall\r\n")
        self.assertTrue(early.closed())

class PerAddressLimitTest(ServerCase):
    settings = {"User_MaxPerIp": 3, "Log_Level": 11, "DebugMode_Enable": 1}

    def test_one_address_cannot_take_every_slot(self):
        held = [self.connect(source="127.0.0.5") for _ in range(3)]
        over = RawFtp("127.0.0.1", self.srv.port, source="127.0.0.5")
        self.addCleanup(over.close)
        self.assertEqual(over.line(), "421 Too many connections from your address\r\n")
        self.assertTrue(over.closed())
        self.srv.wait_log("Too many connections [IPV4] :127.0.0.5")
        # Other addresses, and the other family, are served.
        self.assertEqual(login(self.connect(source="127.0.0.6"), "guest", "guestpw"),
                         "230 Login OK (0)\r\n")
        self.connect(family=socket.AF_INET6)
        # A session that ends frees its place for the same address.
        held.pop().close()

        def greeted():
            again = RawFtp("127.0.0.1", self.srv.port, source="127.0.0.5")
            self.addCleanup(again.close)
            return again.line().startswith("220 ")
        self.assertTrue(wait_until(greeted, 10, 0.1))


class WorkerPoolTest(ServerCase):
    settings = {"ThreadPool_FtpIpv4": 4, "User_Max": 20}

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.srv.pid()))

    def settle(self, want, timeout=10):
        wait_until(lambda: self.threads() == want, timeout, 0.05)
        return self.threads()

    def test_pooled_workers_stay_and_the_others_end(self):
        base = self.threads()
        base_after = base
        for round_ in range(2):
            conns = [self.connect() for _ in range(6)]
            for c in conns:
                self.assertEqual(login(c, "guest", "guestpw"), "230 Login OK (0)\r\n")
            # Round two reuses the four waiting workers.
            self.assertEqual(self.settle(base + 6), base + 6, round_)
            for c in conns:
                self.assertEqual(c.cmd("QUIT"), "200 Command OK\r\n")
                c.close()
            # Slots 0..3 keep a waiting worker; the workers of 4 and 5 end.
            self.assertEqual(self.settle(base + 4), base + 4, round_)
            base_after = base + 4
            time.sleep(1)  # the reaping frees the slots a moment later
        self.assertEqual(self.threads(), base_after)


class VanishTest(ServerCase):
    settings = {"User_Max": 20}

    def test_clients_vanishing_mid_command_free_their_slots(self):
        # More vanishing clients than slots: every slot must come back.
        for _ in range(45):
            raw = RawFtp("127.0.0.1", self.srv.port)
            raw.send("USER guest\r\nPASS guestpw\r\nPWD\r\n")
            raw.close()
        def all_greeted():
            conns = [RawFtp("127.0.0.1", self.srv.port) for _ in range(20)]
            free = sum(1 for c in conns if c.line().startswith("220 "))
            for c in conns:
                c.close()
            return free == 20
        self.assertTrue(wait_until(all_greeted, 10, 0.3))


class LastSlotTest(ServerCase):
    settings = {"User_Max": 2}

    def test_third_connection_closed_and_last_slot_for_admin(self):
        first = self.connect()
        self.assertEqual(login(first, "guest", "guestpw"), "230 Login OK (0)\r\n")
        second = self.connect()
        self.assertEqual(login(second, "guest", "guestpw"),
                         "501 Login failed [server is full]\r\n")
        third = RawFtp("127.0.0.1", self.srv.port)
        self.addCleanup(third.close)
        self.assertEqual(third.line(), "")  # closed without a word
        self.assertEqual(login(second), "230 Login OK (1)\r\n")


class FloodTest(ServerCase):
    def flood(self, family):
        conns = [self.connect(family) for _ in range(63)]
        host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
        port = self.srv.port6 if family == socket.AF_INET6 else self.srv.port
        extra = RawFtp(host, port, family)
        self.assertEqual(extra.line(), "")
        extra.close()
        for i, c in enumerate(conns[:-1]):
            self.assertEqual(login(c, "guest", "guestpw"), "230 Login OK (0)\r\n", i)
        self.assertEqual(login(conns[-1]), "230 Login OK (1)\r\n")
        for c in conns:
            self.assertEqual(c.cmd("PWD"), '257 "/" is current path\r\n')
            c.close()
        # Every slot comes free again.
        def all_greeted():
            again = [RawFtp(host, port, family) for _ in range(63)]
            ok = all(c.line().startswith("220 ") for c in again)
            for c in again:
                c.close()
            return ok
        self.assertTrue(wait_until(all_greeted, 20, 0.5))

    def test_63_sessions_per_family(self):
        self.flood(socket.AF_INET)
        self.flood(socket.AF_INET6)


class TimeLimitTest(unittest.TestCase):
    def test_login_and_idle_limits_follow_the_clock(self):
        with OrvelServer(settings={"Send421_OnTimeout": 1}, accounts=accounts()) as srv:
            srv.start()
            idle = RawFtp("127.0.0.1", srv.port)
            idle.line()
            self.assertEqual(login(idle), "230 Login OK (1)\r\n")
            silent = RawFtp("127.0.0.1", srv.port)
            silent.line()
            srv.skew_clock(70)   # past the login limit (65 s), not the idle one
            self.assertTrue(silent.closed(10))
            self.assertEqual(idle.cmd("PWD"), '257 "/" is current path\r\n')
            srv.skew_clock(70 + 490)  # past the 488 s idle limit
            self.assertEqual(idle.line(), "421 timeout\r\n")
            self.assertTrue(idle.closed(10))
            srv.stop()


if __name__ == "__main__":
    unittest.main()
