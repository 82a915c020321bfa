"""The DDNS command and the address watch in a network namespace of the
test's own: the server runs inside it, the test gives the namespace a
public IPv6 address and the configured command (a script recording its
arguments) runs with "?ipv6?" replaced; when that address goes and another
comes, the command runs again with the new one. GIP6 answers the address
over IPv4."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from orvel_harness import OrvelServer

PASSWORD = "Secret-1"


def run(*cmd):
    return subprocess.run(list(cmd), capture_output=True, text=True)


class DdnsTest(unittest.TestCase):
    def setUp(self):
        self.ns = "orvel_ddns_" + uuid.uuid4().hex[:8]
        r = run("ip", "netns", "add", self.ns)
        if r.returncode != 0:
            self.skipTest("ip netns add is not permitted here: %s" % r.stderr.strip())
        self.addCleanup(run, "ip", "netns", "del", self.ns)
        self.ip("link", "set", "lo", "up")
        # A veth pair with both ends inside: an interface that is up and
        # not loopback, to carry the addresses.
        r = run("ip", "netns", "exec", self.ns, "ip", "link", "add", "d0", "type", "veth",
                "peer", "name", "d1")
        if r.returncode != 0:
            self.skipTest("no veth interfaces here: %s" % r.stderr.strip())
        self.ip("link", "set", "d0", "up")
        self.ip("link", "set", "d1", "up")
        self.tmp = tempfile.mkdtemp(prefix="orvel_ddns_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.record = os.path.join(self.tmp, "calls")
        self.script = os.path.join(self.tmp, "update.sh")
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> %s\n" % self.record)
        os.chmod(self.script, 0o755)

    def ip(self, *args):
        r = run("ip", "netns", "exec", self.ns, "ip", *args)
        self.assertEqual(r.returncode, 0, r.stderr)

    def calls(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_call(self, text, timeout=75):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.calls():
                return True
            time.sleep(0.3)
        return False

    def gip6(self, srv):
        script = ("import ftplib,sys\nf=ftplib.FTP()\nf.connect('127.0.0.1',%d,timeout=20)\n"
                  "f.login('admin',%r)\nprint(f.sendcmd('GIP6'))\nf.quit()\n" % (srv.port, PASSWORD))
        r = run("ip", "netns", "exec", self.ns, "/usr/bin/python3", "-c", script)
        return r.stdout.strip() or r.stderr.strip()

    def test_command_runs_for_new_public_addresses(self):
        self.ip("-6", "addr", "add", "2001:db8:1::2/64", "dev", "d0", "nodad")
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                                   "Pass_Word": PASSWORD}}
        settings = {"Log_Level": 3, "DebugMode_Enable": 1, "Ipv6_Enable": 1,
                    "Ddnscmd_Enable": 1, "DDNS_Hournum": 2, "DDNS_Waitseconds": 5,
                    "Ddnsread_Enable": 1, "Ipv6_AntiDhcpv6": 0}
        srv = OrvelServer(settings=settings, accounts=accounts, extra_sections={
            "OrvSvrSetStr": {"DDNS_cmdline": self.script + " --ip=?ipv6? --host=home"}})
        srv.command_prefix = ["ip", "netns", "exec", self.ns]
        self.addCleanup(srv.close)
        srv.start()
        self.addCleanup(srv.stop)
        self.assertTrue(self.wait_call("--ip=2001:db8:1::2 --host=home"), srv.log())
        self.assertIn("[DDNS] success start ddns thread: cmd=" + self.script + "\r\n", srv.log())
        self.assertEqual(self.gip6(srv), "200 2001:db8:1::2")

        # The address given goes, another comes: the next pass runs it again.
        self.ip("-6", "addr", "del", "2001:db8:1::2/64", "dev", "d0")
        self.ip("-6", "addr", "add", "2001:db8:1::3/64", "dev", "d0", "nodad")
        self.assertTrue(self.wait_call("--ip=2001:db8:1::3 --host=home"), self.calls())
        self.assertEqual(len(self.calls()), 2)

    def test_link_local_only_never_runs_the_command(self):
        settings = {"Log_Level": 3, "DebugMode_Enable": 1, "Ddnscmd_Enable": 1,
                    "Ipv6_AntiDhcpv6": 0}
        srv = OrvelServer(settings=settings, extra_sections={
            "OrvSvrSetStr": {"DDNS_cmdline": self.script + " ?ipv6?"}})
        srv.command_prefix = ["ip", "netns", "exec", self.ns]
        self.addCleanup(srv.close)
        srv.start()
        self.addCleanup(srv.stop)
        self.ip("-6", "addr", "add", "fe80::99/64", "dev", "d0", "nodad")
        srv.wait_log("Warning : failed to find ipv6 address for ddns", timeout=75)
        self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
