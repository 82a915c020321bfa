"""Mail notification against a real mail server (aiosmtpd, started here by
tests/smtp_peer.py on loopback): the report arrives over plain TCP and over
implicit TLS with its head lines, check value and recipients; a refused
password is logged with its error code and retried at once after NMAL; a
certificate from an authority the server does not trust is refused; the
time of the mail is kept in config/sendmail.txt; the password never shows
in the log."""
import email
import hashlib
import mailbox
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, free_port, make_certificate

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp_peer.py")
PYTHON = "/usr/bin/python3"
MAIL_USER = "owner@example.test"
MAIL_PASSWORD = "Mail-Pass-77"
PASSWORD = "Secret-1"


def have_aiosmtpd():
    return subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True).returncode == 0


@unittest.skipUnless(have_aiosmtpd(), "python3-aiosmtpd is not installed")
class MailTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvel_mail_")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.maildir = os.path.join(self.tmp, "Maildir")

    def start_peer(self, tls=False):
        port = free_port()
        args = [PYTHON, PEER, self.maildir, str(port), MAIL_USER, MAIL_PASSWORD]
        if tls:
            cert, key = make_certificate(self.tmp, name="localhost")
            self.cert = cert
            args += [cert, key]
        peer = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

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
        return port

    def start_server(self, port, tls=False, password=MAIL_PASSWORD, env=None):
        settings = {"Log_Level": 3, "NetClose_Enable": 1, "DebugMode_Enable": 1}
        mail = {"Enable_Sendmail": 1, "Server_port": port,
                "Server_addr": "localhost" if tls else "127.0.0.1", "Tls_Sendmail": int(tls),
                "Mail_username": MAIL_USER, "Mail_password": password,
                "Mail_from": "server@example.test", "Mail_sendto": "owner@example.test",
                "Mail_cc": "copy@example.test", "Mail_subject": "Home_ip_",
                "Encode_string": "sign-text-for-tests"}
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                                   "Pass_Word": PASSWORD}}
        srv = OrvelServer(settings=settings, accounts=accounts,
                          extra_sections={"OrvSvrMailSet": mail})
        self.addCleanup(srv.close)
        if env:
            srv.env.update(env)
        srv.start()
        self.addCleanup(srv.stop)
        return srv

    def mails(self):
        if not os.path.isdir(self.maildir):
            return []
        return list(mailbox.Maildir(self.maildir, factory=None))

    def wait_mails(self, count, timeout=70):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.mails()
            if len(found) >= count:
                return found
            time.sleep(0.5)
        return self.mails()

    def check_report(self, msg):
        self.assertEqual(msg["From"], "<server@example.test>")
        self.assertEqual(msg["To"], "<owner@example.test>")
        self.assertEqual(msg["X-RcptTo"], "owner@example.test, copy@example.test")
        self.assertEqual(msg["X-orvel-device"], "0")
        address, check, t, tick, port = msg["X-orvel-ipv6"].strip('"').split(" ")
        text = "%s_%s%s_%s" % (address, "sign-text-for-tests", t, tick)
        self.assertEqual(check, hashlib.md5(text.encode()).hexdigest()[:28])
        self.assertEqual(msg["Subject"], "Home_ip_" + t)
        body = msg.get_payload()
        self.assertTrue(body.startswith("Orvel report("), body[:80])
        self.assertIn("This is not a spam mail!", body)
        return int(t)

    def test_plain_report_and_the_sendmail_file(self):
        srv = self.start_server(self.start_peer())
        found = self.wait_mails(1)
        self.assertEqual(len(found), 1, srv.log())
        t = self.check_report(found[0])
        srv.wait_log("Send mail: success to send mail", timeout=10)
        with open(os.path.join(srv.config, "sendmail.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 13)
        self.assertLessEqual(abs(int(lines[0]) - t), 5)
        self.assertNotIn(MAIL_PASSWORD, srv.log())

    def test_implicit_tls_report(self):
        # The peer's certificate (for localhost) is the test's own authority;
        # the server trusts it through SSL_CERT_FILE.
        port = self.start_peer(tls=True)
        srv = self.start_server(port, tls=True, env={"SSL_CERT_FILE": self.cert})
        found = self.wait_mails(1)
        self.assertEqual(len(found), 1, srv.log())
        self.check_report(found[0])

    def test_unknown_authority_is_refused(self):
        port = self.start_peer(tls=True)
        srv = self.start_server(port, tls=True, env={"SSL_CERT_FILE": "/nonexistent.pem"})
        srv.wait_log("Send mail: failed to send mail,error=-11003", timeout=70)
        self.assertEqual(self.mails(), [])

    def test_refused_password_is_logged_and_retried_after_nmal(self):
        srv = self.start_server(self.start_peer(), password="wrong-password")
        srv.wait_log("Send mail: failed to send mail,error=-10050 [535", timeout=70)
        raw = RawFtp("127.0.0.1", srv.port, socket.AF_INET, timeout=30)
        self.addCleanup(raw.close)
        raw.line()
        raw.cmd("USER admin")
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        self.assertEqual(raw.cmd("NMAL"), "200 Command OK\r\n")
        deadline = time.time() + 20
        while time.time() < deadline and srv.log().count("error=-10050") < 2:
            time.sleep(0.3)
        self.assertEqual(srv.log().count("error=-10050"), 2, srv.log())
        self.assertNotIn("wrong-password", srv.log())
        self.assertEqual(self.mails(), [])


if __name__ == "__main__":
    unittest.main()
