"""Power control against the real server. The harness makes the server only
record its power requests (ORVEL_POWER_RECORD), so these tests read the
record: SHUT, SITE SHUT and POWR reach it with the right action only when
the settings and the session allow, the timed shutdown switches off at its
hour, and the keep-awake request is made by the daemon tasks."""
import os
import shutil
import socket
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
USER_PASSWORD = "userpw"


class PowerServer(unittest.TestCase):
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.share = tempfile.mkdtemp(prefix="orvel_power_")
        user = {"Active_Mode": 1, "Access_Level": 1}
        accounts = {
            "User_admin": dict(user, Access_Level=9, User_Name="admin", Pass_Word=PASSWORD),
            "User_guest": dict(user, User_Name="guest", Pass_Word=USER_PASSWORD),
        }
        settings = {"Log_Level": 100}
        settings.update(cls.settings)
        cls.srv = OrvelServer(settings=settings, accounts=accounts,
                              shares=["0:0*pub*" + cls.share])
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.share, ignore_errors=True)

    def setUp(self):
        self.clear_record()

    def clear_record(self):
        if os.path.exists(self.srv.power_record):
            os.remove(self.srv.power_record)

    def record(self, with_awake=False):
        """The recorded requests; the keep-awake request of the daemon
        tasks (made once, at any moment) only when asked for."""
        try:
            with open(self.srv.power_record) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [l for l in lines if with_awake or not l.startswith("awake")]

    def wait_record(self, line, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if line in self.record(with_awake=True):
                return True
            time.sleep(0.2)
        return False

    def connect(self, user=None, password=None):
        raw = RawFtp("127.0.0.1", self.srv.port, socket.AF_INET, timeout=30)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            reply = raw.cmd("PASS " + password)
            self.assertTrue(reply.startswith("230 "), reply)
        return raw

    def admin(self):
        return self.connect("admin", PASSWORD)

    def guest(self):
        return self.connect("guest", USER_PASSWORD)


class AllowedTest(PowerServer):
    settings = {"NetClose_Enable": 1}

    def test_shut_and_site_shut_reach_the_power_control(self):
        admin = self.admin()
        cases = [("SHUT", "poweroff"), ("SHUT now", "reboot"), ("SITE SHUT", "poweroff")]
        for command, action in cases:
            self.clear_record()
            self.assertEqual(admin.cmd(command), "200 Close result:Succ\r\n", command)
            self.assertEqual(self.record(), [action], command)

    def test_refusals_reach_nothing(self):
        before, guest = self.connect(), self.guest()
        cases = [
            (before, "SHUT", "500 Unknown command\r\n"),
            (before, "SITE SHUT", "500 Login first\r\n"),
            (before, "POWR", "500 Login first\r\n"),
            (guest, "SHUT", "500 Unknown command\r\n"),
            (guest, "SHUT 1", "500 Unknown command\r\n"),
            (guest, "SITE SHUT", "500 Unknown command\r\n"),
            (guest, "POWR", "500 Unknown command\r\n"),
        ]
        for raw, command, reply in cases:
            self.assertEqual(raw.cmd(command), reply, command)
        self.assertEqual(self.record(), [])

    def test_powr_hibernates_or_sleeps_and_ends_the_session(self):
        # Sleeping is forced while Hibernate_forcemode is on (its default).
        for argument, number, action in (("", 1, "hibernate force"),
                                         (" 0", 1, "hibernate force"),
                                         (" 2", 2, "suspend force")):
            self.clear_record()
            admin = self.admin()
            self.assertEqual(admin.cmd("POWR" + argument), "200 Command OK [%d]\r\n" % number)
            self.assertTrue(admin.closed(10), argument)
            self.assertTrue(self.wait_record(action, 10), (argument, self.record()))
            self.assertEqual(self.record(), [action])
            admin.close()
            time.sleep(0.5)  # the closed session leaves its slot

    def test_powr_refused_while_another_session_is_in_use(self):
        admin = self.admin()
        other = self.connect()
        # The greeting goes out before the slot counts as in use; a reply
        # from the session proves it does.
        other.cmd("NOOP")
        self.assertEqual(admin.cmd("POWR 2"), "450 found active user\r\n")
        other.close()
        time.sleep(1)
        self.assertEqual(self.record(), [])


class ForbiddenTest(PowerServer):
    settings = {"NetClose_Enable": 0, "NoAuth_Shutdown": 1}

    def test_netclose_off_refuses_even_the_administrator(self):
        admin = self.admin()
        for command in ("SHUT", "SHUT 1", "SITE SHUT", "POWR"):
            self.assertEqual(admin.cmd(command), "500 Unknown command\r\n", command)
        self.assertEqual(self.record(), [])


class NoAuthShutdownTest(PowerServer):
    settings = {"NetClose_Enable": 1, "NoAuth_Shutdown": 1}

    def test_site_shut_without_the_administrator_check(self):
        guest = self.guest()
        self.assertEqual(guest.cmd("SHUT"), "500 Unknown command\r\n")
        self.assertEqual(guest.cmd("SITE SHUT"), "200 Close result:Succ\r\n")
        self.assertEqual(self.record(), ["poweroff"])


class TimedShutdownTest(PowerServer):
    # This hour and the next, so that a run across the full hour still
    # finds its hour; sleep mode on and nothing busy: no keep-awake.
    hour = time.localtime().tm_hour
    settings = {"Timer_Shutdown": 1, "Str_TimerHour": "%d,%d" % (hour, (hour + 1) % 24),
                "Enable_WinSleepMode": 1}

    def test_the_computer_is_switched_off_at_its_hour(self):
        self.assertTrue(self.wait_record("poweroff", 60), self.record())
        self.assertIn("[System] Server shutdown by timer!", self.srv.log())
        self.assertNotIn("awake", self.record(with_awake=True))


class KeepAwakeTest(PowerServer):
    settings = {"Enable_WinSleepMode": 0}

    def test_every_daemon_pass_asks_to_stay_awake(self):
        self.assertTrue(self.wait_record("awake", 60), self.record())
        self.assertNotIn("poweroff", self.record())


if __name__ == "__main__":
    unittest.main()
