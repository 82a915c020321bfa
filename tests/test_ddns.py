"""The DDNS command and the address watch in a network namespace of the
test's own: the server runs inside it, the test gives the namespace a
public IPv6 address and the configured command (a script recording its
arguments) runs with "?ipv6?" replaced; when that address goes and another
comes, the command runs again with the new one, the owner gets a mail with
the new address (aiosmtpd, started inside the namespace by
tests/smtp_peer.py) and the long-time links are gone. GIP6 answers the
address over IPv4."""
import email.utils
import mailbox
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_peer.py")
PYTHON = "/usr/bin/python3"
MAIL_USER = "owner@example.test"
MAIL_PASSWORD = "Mail-Pass-77"
MAIL_PORT = 2525  # inside the namespace: nothing else listens there


def have_aiosmtpd():
    return subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode == 0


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

    def ftp_replies(self, srv, *commands):
        """The replies to `commands` of an administrator's session from
        inside the namespace, one line each."""
        script = ("import ftplib\nf=ftplib.FTP()\nf.connect('127.0.0.1',%d,timeout=20)\n"
                  "f.login('admin',%r)\n"
                  "for c in %r:\n"
                  "    try:\n        print(f.sendcmd(c))\n"
                  "    except ftplib.Error as e:\n        print(e)\n"
                  "f.quit()\n" % (srv.port, PASSWORD, list(commands)))
        r = run("ip", "netns", "exec", self.ns, PYTHON, "-c", script)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.splitlines()

    def start_mail_peer(self):
        """aiosmtpd inside the namespace, storing mails in a Maildir."""
        if not have_aiosmtpd():
            self.skipTest("python3-aiosmtpd is not installed")
        self.maildir = os.path.join(self.tmp, "Maildir")
        peer = subprocess.Popen(["ip", "netns", "exec", self.ns, PYTHON, PEER, self.maildir,
                                 str(MAIL_PORT), MAIL_USER, MAIL_PASSWORD],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def stop():
            peer.stdin.close()
            try:
                peer.wait(10)
            except subprocess.TimeoutExpired:
                peer.kill()
                peer.wait()
            peer.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(peer.stdout.readline().strip(), b"ready")

    def wait_mails(self, count, timeout=75):
        deadline = time.time() + timeout
        found = []
        while time.time() < deadline:
            if os.path.isdir(self.maildir):
                found = sorted(mailbox.Maildir(self.maildir, factory=None),
                               key=lambda m: int(m["X-orvel-ipv6"].strip('"').split(" ")[2]))
                if len(found) >= count:
                    break
            time.sleep(0.5)
        return found

    @staticmethod
    def announced(msg):
        return msg["X-orvel-ipv6"].strip('"').split(" ")[0]

    @staticmethod
    def sendmail_addresses(srv):
        """The address list of config/sendmail.txt (two little-endian
        halves per line), unused entries left out."""
        import ipaddress
        with open(os.path.join(srv.config, "sendmail.txt")) as f:
            lines = f.read().splitlines()[1:]
        out = []
        for line in lines:
            lo, hi = (int(x, 16) for x in line.split())
            if lo or hi:
                out.append(str(ipaddress.IPv6Address(
                    lo.to_bytes(8, "little") + hi.to_bytes(8, "little"))))
        return out

    def test_command_and_mail_for_new_public_addresses(self):
        self.ip("-6", "addr", "add", "2001:db8:1::2/64", "dev", "d0", "nodad")
        self.start_mail_peer()
        share = os.path.join(self.tmp, "share")
        os.makedirs(share)
        with open(os.path.join(share, "a.txt"), "w") as f:
            f.write("a")
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                                   "Pass_Word": PASSWORD}}
        settings = {"Log_Level": 3, "DebugMode_Enable": 1, "Ipv6_Enable": 1,
                    "Ddnscmd_Enable": 1, "DDNS_Hournum": 2, "DDNS_Waitseconds": 5,
                    "Ddnsread_Enable": 1, "Ipv6_AntiDhcpv6": 0, "Removelongmap_Onipchange": 1}
        mail = {"Enable_Sendmail": 1, "Server_port": MAIL_PORT, "Server_addr": "127.0.0.1",
                "Mail_username": MAIL_USER, "Mail_password": MAIL_PASSWORD,
                "Mail_from": "server@example.test", "Mail_sendto": MAIL_USER}
        srv = OrvelServer(settings=settings, accounts=accounts, shares=["0:0*pub*" + share],
                          extra_sections={
                              "OrvSvrSetStr": {"DDNS_cmdline": self.script + " --ip=?ipv6? --host=home"},
                              "OrvSvrMailSet": mail})
        srv.command_prefix = ["ip", "netns", "exec", self.ns]
        self.addCleanup(srv.close)
        srv.start()
        self.addCleanup(srv.stop)
        self.assertTrue(self.wait_call("--ip=2001:db8:1::2 --host=home"), srv.log())
        self.assertIn("[DDNS] success start ddns thread: cmd=" + self.script + "\r\n", srv.log())
        self.assertEqual(self.ftp_replies(srv, "GIP6"), ["200 2001:db8:1::2"])

        # The first pass mails (no mail was sent before), with the address.
        first = self.wait_mails(1)
        self.assertEqual(len(first), 1, srv.log())
        self.assertEqual(self.announced(first[0]), "2001:db8:1::2")
        srv.wait_log("Send mail: success to send mail", timeout=20)
        self.assertIn("2001:db8:1::2", self.sendmail_addresses(srv))
        lmpf, glmp = self.ftp_replies(srv, "LMPF /pub/a.txt", "GLMP 0")
        self.assertRegex(lmpf, r"^2\d\d \S+$")
        link = lmpf.split(" ")[1]
        self.assertIn(link, glmp)

        # A change is mailed only a minute after the last mail: move on.
        srv.skew_clock(61)
        # The address given goes, another comes: the next pass runs the
        # command again and mails the new address.
        self.ip("-6", "addr", "del", "2001:db8:1::2/64", "dev", "d0")
        self.ip("-6", "addr", "add", "2001:db8:1::3/64", "dev", "d0", "nodad")
        self.assertTrue(self.wait_call("--ip=2001:db8:1::3 --host=home"), self.calls())
        self.assertEqual(len(self.calls()), 2)
        mails = self.wait_mails(2)
        self.assertEqual(len(mails), 2, srv.log())
        self.assertEqual(self.announced(mails[1]), "2001:db8:1::3")
        body = mails[1].get_payload()
        self.assertIn("Ipv6 [internet] :2001:db8:1::3\n", body)
        self.assertNotIn("2001:db8:1::2", body)
        self.assertEqual(email.utils.parseaddr(mails[1]["To"])[1], MAIL_USER)
        deadline = time.time() + 20
        while time.time() < deadline and srv.log().count("Send mail: success") < 2:
            time.sleep(0.3)
        addresses = self.sendmail_addresses(srv)
        self.assertIn("2001:db8:1::3", addresses)
        self.assertNotIn("2001:db8:1::2", addresses)
        # The long-time link handed out for the old address is gone.
        self.assertEqual(self.ftp_replies(srv, "GLMP 0"), ["500 End"])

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
