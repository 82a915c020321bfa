"""The report file of the real server: written at every start with its
lines in order and a check value computed here independently, changed by a
setting it shows, left alone with Report_Disable, readable by the owner
only."""
import hashlib
import os
import shutil
import stat
import tempfile
import unittest

from orvel_harness import OrvelServer

CHECK_TEXT = "Orvel server report/check text, format version 1"
PASSWORD = "Secret-1"


def check_of(report):
    text, crc = report.rsplit("CRC=", 1)
    digested = (text + CHECK_TEXT).replace("\r\n", "--")
    return crc, "%s\r\n" % hashlib.md5(digested.encode("latin-1")).hexdigest()


class ReportFileTest(unittest.TestCase):
    def setUp(self):
        self.share = tempfile.mkdtemp(prefix="orvel_report_")
        self.addCleanup(shutil.rmtree, self.share, True)

    def server(self, settings):
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                                   "Pass_Word": PASSWORD}}
        srv = OrvelServer(settings=dict({"Log_Level": 1}, **settings), accounts=accounts,
                          shares=["0:0*pub*" + self.share])
        self.addCleanup(srv.close)
        return srv

    def report(self, srv):
        with open(os.path.join(srv.config, "report.txt"), "rb") as f:
            return f.read().decode("latin-1")

    def test_lines_check_value_and_a_changed_setting(self):
        srv = self.server({"Timeout_Noop": 488, "Report_Disable": 0})
        srv.start()
        srv.stop()
        first = self.report(srv)
        path = os.path.join(srv.config, "report.txt")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        lines = first.split("\r\n")
        self.assertEqual(lines[0], "Orvel server report [version: 3.80 release:1 build:1025]")
        self.assertEqual(lines[2], "        Config")
        self.assertIn("Ftp: Ipv4 ftp port=%d [TLS:0 Net type:0]" % srv.port, lines[4])
        self.assertIn("Noop timeout seconds:488 , Socket snd timeout=0", lines)
        self.assertIn("Account admin : download:9 upload:0 speedlimit:0 backmode:No name:admin",
                      lines)
        self.assertIn("Map dir [0:0]: pub | %s/" % self.share, lines)
        self.assertEqual(lines[-4:-1], ["End of report", "********", lines[-2]])
        crc, digest = check_of(first)
        self.assertRegex(crc, r"^[0-9a-f]{40}\r\n$")
        self.assertEqual(crc[8:], digest)

        # Another value of a setting the report shows: another digest.
        srv.settings["Timeout_Noop"] = 489
        srv.draw_ports()  # set.ini written again (with new ports)
        srv.start()
        srv.stop()
        second = self.report(srv)
        self.assertIn("Noop timeout seconds:489 , Socket snd timeout=0\r\n", second)
        crc2, digest2 = check_of(second)
        self.assertEqual(crc2[8:], digest2)
        self.assertNotEqual(crc2[8:], crc[8:])

    def test_report_disable_leaves_an_old_file(self):
        srv = self.server({"Report_Disable": 1})
        with open(os.path.join(srv.config, "report.txt"), "w") as f:
            f.write("old report\n")
        srv.start()
        srv.stop()
        self.assertEqual(self.report(srv), "old report\n")


if __name__ == "__main__":
    unittest.main()
