"""Explicit TLS on FTP against the real server: AUTH TLS and AUTH SSL with
exact replies and with ftplib, PBSZ, PROT, CCC and CDC, the Ftpssl_ policies
(offered, required, a certificate that cannot be loaded), the 40-second
handshake limit and the login limit that restarts after the handshake, both
address families, and protected data connections with curl, ftplib (with and
without resuming the control session) and lftp."""
import ftplib
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, make_certificate

PASS_PHRASE = "Key pass 7"
CERTS = {}
FEAT4_TLS = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n REST STREAM\r\n"
             " AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n")
FEAT6_TLS = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n"
             " EPRT\r\n REST STREAM\r\n AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n")
FEAT4_PLAIN = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n"
               " EPRT\r\n REST STREAM\r\n211 End\r\n")
MUST = "Must in tls ssl mode first\r\n"
READY = "234 AUTH Command OK. Initializing SSL connection.\r\n"


def setUpModule():
    CERTS["dir"] = tempfile.mkdtemp(prefix="orvel_tls_certs_")
    CERTS["plain"] = make_certificate(CERTS["dir"])
    CERTS["locked"] = make_certificate(CERTS["dir"], passphrase=PASS_PHRASE, name="locked")


def tearDownModule():
    shutil.rmtree(CERTS["dir"], ignore_errors=True)


def tls_files(kind="plain", passphrase=None):
    cert, key = CERTS[kind]
    keys = {"TLS_certificatefile": cert, "TLS_privatekeyfile": key}
    if passphrase is not None:
        keys["TLS_privatekeypass"] = passphrase
    return {"OrvSvrSetStr": keys}


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def admin_accounts(backup_dir):
    return {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                           "User_Name": "admin", "Pass_Word": "Secret-1",
                           "Backup_dir": backup_dir}}


def skew(srv, seconds):
    """Moves the server's clock and waits until the server has seen it (it
    reads the skew every 100 ms)."""
    srv.skew_clock(seconds)
    time.sleep(0.4)


def host_of(family):
    return "::1" if family == socket.AF_INET6 else "127.0.0.1"


class TlsRaw(RawFtp):
    """A raw control connection that can switch to TLS after AUTH."""

    def starttls(self, context=None):
        assert self.buf == b"", "bytes left before the handshake: %r" % self.buf
        self.sock = (context or client_context()).wrap_socket(self.sock)
        return self.sock


class ServerCase(unittest.TestCase):
    settings = {}
    certificate = ("plain", None)  # kind and pass phrase of the certificate used

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_tls_data_")
        cls.share = os.path.join(cls.dir, "pub")
        cls.backup = os.path.join(cls.dir, "backup")
        os.makedirs(cls.share)
        os.makedirs(cls.backup)
        cls.payload = os.urandom(3 * 1024 * 1024 + 17)
        with open(os.path.join(cls.share, "a.bin"), "wb") as f:
            f.write(cls.payload)
        s = {"Ipv6_Enable": 1, "Log_Level": 11, "DebugMode_Enable": 1}
        s.update(cls.settings)
        cls.srv = OrvelServer(settings=s, accounts=admin_accounts(cls.backup + "/"),
                              shares=["0:0*pub*%s/" % cls.share],
                              extra_sections=tls_files(*cls.certificate))
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def port_of(self, family):
        return self.srv.port6 if family == socket.AF_INET6 else self.srv.port

    def connect(self, family=socket.AF_INET):
        raw = TlsRaw(host_of(family), self.port_of(family), family)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 Orvel service"))
        return raw

    def secured(self, family=socket.AF_INET, word="AUTH TLS"):
        raw = self.connect(family)
        self.assertEqual(raw.cmd(word), READY)
        raw.starttls()
        return raw

    def ftp_tls(self, family=socket.AF_INET, cls=ftplib.FTP_TLS):
        f = cls(context=client_context())
        f.connect(host_of(family), self.port_of(family), timeout=20)
        self.addCleanup(f.close)
        return f


class TlsOfferedTest(ServerCase):
    settings = {"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1}

    def test_tls_is_announced(self):
        for family, feat, site in ((socket.AF_INET, FEAT4_TLS, "204 OK\r\n"),
                                   (socket.AF_INET6, FEAT6_TLS, "206 OK\r\n")):
            with self.subTest(family=family):
                raw = self.connect(family)
                self.assertEqual(raw.cmd("FEAT"), feat)
                self.assertEqual(raw.cmd("SITE AUTH"), site)

    def test_replies_before_and_after_the_handshake(self):
        plain = [
            ("PBSZ 0", "450 Tls or ssl not ready\r\n"),
            ("PROT P", "450 Tls or ssl not ready\r\n"),
            ("CCC", "550 Unknown command\r\n"),
            ("CDC", "550 Unknown command\r\n"),
            ("AUTH", "500 Bad auth parameters\r\n"),
            ("AUTH TLS1", "500 Bad auth parameters\r\n"),
            ("AUTH XYZ", "500 must be TLS or SSL\r\n"),
        ]
        secured = [
            ("PBSZ", "450 bad parameters\r\n"),
            ("PBSZ 1", "450 must be 0\r\n"),
            ("PBSZ x", "450 must be 0\r\n"),
            ("PBSZ 0", "200 PBSZ=0\r\n"),
            ("PROT", "450 bad parameters\r\n"),
            ("PROT p", '200 Data protection level set to "private"\r\n'),
            ("PROT C", '200 Data protection level set to "clear"\r\n'),
            ("PROT s", '200 Data protection level set to "private"\r\n'),
            ("PROT E", '200 Data protection level set to "private"\r\n'),
            ("PROT Z", "450 Bad parameters\r\n"),
            ("CCC", "550 Unknown command\r\n"),
            ("CDC", "550 Unknown command\r\n"),
            ("USER admin", None),
            ("PASS Secret-1", "230 Login OK (1)\r\n"),
            ("PWD", '257 "/" is current path\r\n'),
        ]
        for family in (socket.AF_INET, socket.AF_INET6):
            for word in ("AUTH TLS", "AUTH ssl"):
                with self.subTest(family=family, word=word):
                    raw = self.connect(family)
                    for command, reply in plain:
                        self.assertEqual(raw.cmd(command), reply, command)
                    self.assertEqual(raw.cmd(word), READY)
                    tls = raw.starttls()
                    self.assertIn(tls.version(), ("TLSv1.2", "TLSv1.3"))
                    for command, reply in secured:
                        got = raw.cmd(command)
                        if reply is None:
                            self.assertTrue(got.startswith("331 "), got)
                        else:
                            self.assertEqual(got, reply, command)
                    # TLS cannot be started twice: the session ends unanswered.
                    raw.send("AUTH TLS\r\n")
                    self.assertEqual(raw.line(), "")

    def test_auth_after_a_plain_login_is_refused(self):
        raw = self.connect()
        raw.cmd("USER admin")
        self.assertEqual(raw.cmd("PASS Secret-1"), "230 Login OK (1)\r\n")
        self.assertEqual(raw.cmd("AUTH TLS"), "450 Error already login\r\n")
        self.assertEqual(raw.cmd("PWD"), '257 "/" is current path\r\n')

    def test_plain_text_behind_auth_never_runs_as_a_protected_command(self):
        raw = self.connect()
        raw.send("AUTH TLS\r\nFEAT\r\n")
        self.assertEqual(raw.line(), READY)
        raw.starttls()
        self.assertEqual(raw.cmd("SYST"), "200 UNIX Type:L8\r\n")

    def test_a_burst_larger_than_the_receive_buffer_is_answered_whole(self):
        # One TLS record holds more than the session's buffer takes at once;
        # the rest waits inside the TLS layer where no socket wait sees it.
        raw = self.secured()
        raw.send("SYST\r\n" * 300)
        for i in range(300):
            self.assertEqual(raw.line(), "200 UNIX Type:L8\r\n", i)

    def test_a_failed_handshake_ends_the_session(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("AUTH TLS"), READY)
        raw.send("USER admin\r\n")
        self.assertTrue(raw.closed(10))
        self.srv.wait_log("[TLS-SSL] Ipv4 disconnect, bad return i=")

    def test_ftplib_login_and_ccc(self):
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                f = self.ftp_tls(family)
                self.assertEqual(f.auth(), READY.strip())
                self.assertEqual(f.login("admin", "Secret-1"), "230 Login OK (1)")
                self.assertEqual(f.prot_p(), '200 Data protection level set to "private"')
                with self.assertRaises(ftplib.error_perm) as e:
                    f.ccc()
                self.assertIn("550 Unknown command", str(e.exception))
                self.assertEqual(f.pwd(), "/")
                f.quit()

    # --- protected data connections -------------------------------------

    def curl(self, family, *args):
        host = "[::1]" if family == socket.AF_INET6 else "127.0.0.1"
        url_base = "ftp://%s:%d" % (host, self.port_of(family))
        cmd = ["curl", "-sS", "--ssl-reqd", "-k", "--max-time", "60"]
        cmd += [a.replace("URL", url_base) for a in args]
        return subprocess.run(cmd, capture_output=True, timeout=90)

    def test_curl_lists_downloads_and_uploads_over_tls(self):
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                r = self.curl(family, "-u", "admin:Secret-1", "URL/pub/")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b" a.bin", r.stdout)
                r = self.curl(family, "-u", "admin:Secret-1", "URL/pub/a.bin")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout == self.payload, "download differs")
                upload = os.path.join(self.dir, "up_%d.bin" % family)
                data = os.urandom(2 * 1024 * 1024 + 5)
                with open(upload, "wb") as f:
                    f.write(data)
                r = self.curl(family, "-u", "admin.back:Secret-1", "-T", upload,
                              "URL/curl_%d.bin" % family)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(self.backup, "curl_%d.bin" % family), "rb") as f:
                    self.assertTrue(f.read() == data, "upload differs")
        log = self.srv.wait_log("[TLS-SSL data] Ipv6  in tls-ssl data connection i=")
        self.assertIn("[TLS-SSL data] Ipv4  in tls-ssl data connection i=", log)

    def early_session(self, family, user="admin"):
        """A protected, logged-in raw session and the port of its EPSV."""
        raw = self.secured(family)
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS Secret-1").startswith("230 "))
        self.assertEqual(raw.cmd("PBSZ 0"), "200 PBSZ=0\r\n")
        self.assertTrue(raw.cmd("PROT P").startswith("200 "))
        reply = raw.cmd("EPSV")
        m = re.match(r"^229 .*\(\|\|\|(\d+)\|\)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        return raw, int(m.group(1))

    def early_handshake(self, family, port, control=None):
        """Connects to the passive port and runs the whole TLS handshake
        before any transfer command, as curl does; resumes the session of
        the `control` connection when given."""
        data = socket.create_connection((host_of(family), port), timeout=20)
        self.addCleanup(data.close)
        context = control.sock.context if control else client_context()
        tls = context.wrap_socket(data, do_handshake_on_connect=False,
                                  session=control.sock.session if control else None)
        self.addCleanup(tls.close)
        tls.settimeout(20)
        # Left to the transfer command, the server would never answer this.
        tls.do_handshake()
        return tls

    def test_a_data_handshake_begun_before_the_command_finishes_at_once(self):
        # curl begins the data connection's handshake right after EPSV and
        # reads no reply until it is through; the handshake must not wait for
        # RETR, and everything in between is answered.
        upload = os.urandom(600 * 1024 + 1)

        def retr(raw, tls, family):
            raw.send("RETR /pub/a.bin\r\n")
            self.assertTrue(raw.line().startswith("150 "))
            got = b""
            while True:
                chunk = tls.recv(1 << 16)
                if not chunk:
                    break
                got += chunk
            self.assertTrue(got == self.payload, "download differs")

        stored = []

        def stor(raw, tls, family):
            stored.append("early_%d_%d.bin" % (family, len(stored)))
            raw.send("STOR %s\r\n" % stored[-1])
            self.assertTrue(raw.line().startswith("150 "))
            tls.sendall(upload)
            tls.unwrap()

        def nlst(raw, tls, family):
            raw.send("NLST /pub\r\n")
            self.assertTrue(raw.line().startswith("150 "))
            listing = b""
            while True:
                chunk = tls.recv(4096)
                if not chunk:
                    break
                listing += chunk
            self.assertIn(b"a.bin", listing)

        with open(os.path.join(self.backup, "probe.bin"), "wb") as f:
            f.write(b"12345")
        size = "213 %d\r\n" % len(self.payload)
        cases = (("admin", "/pub/a.bin", size, retr), ("admin.back", "probe.bin", "213 5\r\n", stor),
                 ("admin", "/pub/a.bin", size, nlst))
        for family in (socket.AF_INET, socket.AF_INET6):
            for user, path, size_reply, command in cases:
                with self.subTest(family=family, command=command.__name__):
                    raw, port = self.early_session(family, user)
                    tls = self.early_handshake(family, port, raw)
                    self.assertTrue(tls.session_reused)
                    self.assertEqual(raw.cmd("TYPE I"), "200 Type set to I\r\n")
                    self.assertEqual(raw.cmd("SIZE " + path), size_reply)
                    command(raw, tls, family)
                    self.assertTrue(raw.line().startswith("226 "))
                    # The next transfer starts its own early connection.
                    tls = self.early_handshake(family, self.passive_port_of(raw))
                    command(raw, tls, family)
                    self.assertTrue(raw.line().startswith("226 "))
        self.assertEqual(len(stored), 4)
        for name in stored:
            with open(os.path.join(self.backup, name), "rb") as f:
                self.assertTrue(f.read() == upload, "upload differs")

    def passive_port_of(self, raw):
        reply = raw.cmd("EPSV")
        m = re.match(r"^229 .*\(\|\|\|(\d+)\|\)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        return int(m.group(1))

    def test_a_data_connection_dropped_or_failed_before_the_command(self):
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family, case="not TLS"):
                # Bytes that are no handshake: the transfer command fails, the
                # session goes on.
                raw, port = self.early_session(family)
                data = socket.create_connection((host_of(family), port), timeout=20)
                self.addCleanup(data.close)
                data.sendall(b"GET / HTTP/1.0\r\n\r\n")
                self.assertEqual(raw.cmd("PWD"), '257 "/" is current path\r\n')
                raw.send("RETR /pub/a.bin\r\n")
                self.assertTrue(raw.line().startswith("150 "))
                self.assertEqual(raw.line(), "425 Connect failed\r\n")
                tls = self.early_handshake(family, self.passive_port_of(raw))
                raw.send("NLST /pub\r\n")
                self.assertTrue(raw.line().startswith("150 "))
                self.assertIn(b"a.bin", tls.recv(4096))
                self.assertTrue(raw.line().startswith("226 "))
                # The session's log lines reach the log when it ends.
                self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
            with self.subTest(family=family, case="new mode"):
                # A new EPSV drops the connection started for the old one.
                raw, port = self.early_session(family)
                old = self.early_handshake(family, port)
                tls = self.early_handshake(family, self.passive_port_of(raw))
                try:
                    rest = old.recv(4096)
                except OSError:
                    rest = b""
                self.assertEqual(rest, b"")
                raw.send("NLST /pub\r\n")
                self.assertTrue(raw.line().startswith("150 "))
                self.assertIn(b"a.bin", tls.recv(4096))
                self.assertTrue(raw.line().startswith("226 "))
        self.srv.wait_log("[TLS-SSL data] Ipv6 disconnct, shakehand failed i=")

    def test_wget_downloads_over_ftps(self):
        out = os.path.join(self.dir, "wget.bin")
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                host = "[::1]" if family == socket.AF_INET6 else "127.0.0.1"
                url = "ftps://admin:Secret-1@%s:%d/pub/a.bin" % (host, self.port_of(family))
                r = subprocess.run(["wget", "-q", "-T", "30", "-t", "1", "--no-check-certificate",
                                    "-O", out, url], capture_output=True, timeout=90)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == self.payload, "download differs")

    def test_ftplib_protected_data_with_and_without_session_resumption(self):
        resumed = []

        class ResumingFtpTls(ftplib.FTP_TLS):
            # Data connections resume the control connection's session, as
            # clients that insist on it do.
            def ntransfercmd(self, cmd, rest=None):
                conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
                if self._prot_p:
                    conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                                    session=self.sock.session)
                    resumed.append(conn.session_reused)
                return conn, size

        for family in (socket.AF_INET, socket.AF_INET6):
            for cls in (ftplib.FTP_TLS, ResumingFtpTls):
                with self.subTest(family=family, client=cls.__name__):
                    del resumed[:]
                    f = self.ftp_tls(family, cls)
                    f.login("admin.back", "Secret-1")
                    f.prot_p()
                    data = os.urandom(700 * 1024 + 3)
                    name = "py_%d_%s.bin" % (family, cls.__name__)
                    with tempfile.TemporaryFile() as src:
                        src.write(data)
                        src.seek(0)
                        self.assertTrue(f.storbinary("STOR " + name, src).startswith("226 "))
                    got = []
                    self.assertTrue(f.retrbinary("RETR " + name, got.append).startswith("226 "))
                    self.assertTrue(b"".join(got) == data, "round trip differs")
                    self.assertIn(name, f.nlst())
                    # The same session also moves data in the clear on request.
                    f.prot_c()
                    got = []
                    f.retrbinary("RETR " + name, got.append)
                    self.assertTrue(b"".join(got) == data, "clear download differs")
                    f.quit()
                    if cls is ResumingFtpTls:
                        self.assertEqual(resumed, [True, True, True])

    def test_lftp_forced_tls_listing_download_and_upload(self):
        upload = os.path.join(self.dir, "lftp_src.bin")
        data = os.urandom(1024 * 1024 + 9)
        with open(upload, "wb") as f:
            f.write(data)
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                host = "[::1]" if family == socket.AF_INET6 else "127.0.0.1"
                target = os.path.join(self.dir, "lftp_%d.bin" % family)
                script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                          "set ssl:verify-certificate no; set net:max-retries 1; "
                          "set net:timeout 20; cls -1 pub; get pub/a.bin -o %s; bye" % target)
                r = subprocess.run(["lftp", "-u", "admin,Secret-1", "-e", script,
                                    "ftp://%s:%d" % (host, self.port_of(family))],
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"pub/a.bin", r.stdout)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == self.payload, "download differs")
                script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                          "set ssl:verify-certificate no; set net:max-retries 1; "
                          "set net:timeout 20; put %s -o lftp_up_%d.bin; bye" % (upload, family))
                r = subprocess.run(["lftp", "-u", "admin.back,Secret-1", "-e", script,
                                    "ftp://%s:%d" % (host, self.port_of(family))],
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(self.backup, "lftp_up_%d.bin" % family), "rb") as f:
                    self.assertTrue(f.read() == data, "upload differs")


class TlsRequireReuseTest(ServerCase):
    """TLS_RequireReuse: a protected data connection must resume the
    control connection's own TLS session."""
    settings = {"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1, "TLS_RequireReuse": 1}

    # curl and lftp resume the control session: they work as before.
    curl = TlsOfferedTest.curl
    test_curl_lists_downloads_and_uploads_over_tls = \
        TlsOfferedTest.test_curl_lists_downloads_and_uploads_over_tls
    test_lftp_forced_tls_listing_download_and_upload = \
        TlsOfferedTest.test_lftp_forced_tls_listing_download_and_upload

    def test_clients_list_again_and_again_over_one_tls13_session(self):
        # Every data connection resumes the control connection's session, so
        # its ticket must serve them all, not the first alone.
        listings = 5

        def python_ftplib(family):
            context = client_context()
            context.minimum_version = ssl.TLSVersion.TLSv1_3
            resumed = []

            class Resuming(ftplib.FTP_TLS):
                def ntransfercmd(self, cmd, rest=None):
                    conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
                    conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                                    session=self.sock.session)
                    resumed.append((conn.version(), conn.session_reused))
                    return conn, size

            f = Resuming(context=context)
            f.connect(host_of(family), self.port_of(family), timeout=20)
            self.addCleanup(f.close)
            f.login("admin", "Secret-1")
            f.prot_p()
            for _ in range(listings):
                self.assertIn("a.bin", f.nlst("/pub"))
            f.quit()
            self.assertEqual(resumed, [("TLSv1.3", True)] * listings)

        def curl(family):
            r = self.curl(family, "--tlsv1.3", "-u", "admin:Secret-1",
                          *["URL/pub/"] * listings)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.count(b" a.bin"), listings)

        def lftp(family):
            host = "[::1]" if family == socket.AF_INET6 else "127.0.0.1"
            script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                      "set ssl:verify-certificate no; set net:max-retries 1; "
                      "set net:timeout 20; " + "cls -1 pub; " * listings + "bye")
            r = subprocess.run(["lftp", "-u", "admin,Secret-1", "-e", script,
                                "ftp://%s:%d" % (host, self.port_of(family))],
                               capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.count(b"pub/a.bin"), listings)

        for client in (python_ftplib, curl, lftp):
            for family in (socket.AF_INET, socket.AF_INET6):
                with self.subTest(client=client.__name__, family=family):
                    client(family)

    def secured_with(self, context):
        raw = self.connect()
        self.assertEqual(raw.cmd("AUTH TLS"), READY)
        raw.starttls(context)
        return raw

    def passive_port(self, raw):
        reply = raw.cmd("PASV")
        m = re.match(r"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
        self.assertIsNotNone(m, reply)
        return int(m.group(5)) * 256 + int(m.group(6))

    def fetch(self, raw, context, session):
        """RETR /pub/a.bin over a data connection whose TLS handshake offers
        `session`: (bytes received, final reply)."""
        data = socket.create_connection(("127.0.0.1", self.passive_port(raw)), timeout=20)
        self.addCleanup(data.close)
        raw.send("RETR /pub/a.bin\r\n")
        self.assertTrue(raw.line().startswith("150 "))
        received = b""
        try:
            tls = context.wrap_socket(data, session=session)
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (ssl.SSLError, OSError):
            pass
        return received, raw.line()

    def test_only_the_holder_of_the_control_session_gets_the_data(self):
        context = client_context()
        victim = self.secured_with(context)
        self.assertTrue(victim.cmd("USER admin").startswith("331 "))
        self.assertTrue(victim.cmd("PASS Secret-1").startswith("230 "))
        self.assertTrue(victim.cmd("PBSZ 0").startswith("200 "))
        self.assertTrue(victim.cmd("PROT P").startswith("200 "))
        # Another client of the same server, with a TLS session of its own
        # control connection, reaches the passive port first.
        thief = self.secured_with(context)
        thief.cmd("NOOP")  # takes the session tickets in
        received, final = self.fetch(victim, context, thief.sock.session)
        self.assertEqual(received, b"")
        self.assertEqual(final, "425 Connect failed\r\n")
        self.srv.wait_log("session not resumed, refused")
        # The victim's own client, resuming its session, still gets the file.
        received, final = self.fetch(victim, context, victim.sock.session)
        self.assertTrue(received == self.payload, "download differs")
        self.assertTrue(final.startswith("226 "), final)

    def test_a_thief_cannot_upload_into_the_holders_file(self):
        # The same guard on the upload side, over IPv4 and IPv6: a client
        # with a session of its own control connection that reaches the
        # passive port first writes nothing.
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                context = client_context()
                victim = self.connect(family)
                self.assertEqual(victim.cmd("AUTH TLS"), READY)
                victim.starttls(context)
                self.assertTrue(victim.cmd("USER admin.back").startswith("331 "))
                self.assertTrue(victim.cmd("PASS Secret-1").startswith("230 "))
                self.assertTrue(victim.cmd("PBSZ 0").startswith("200 "))
                self.assertTrue(victim.cmd("PROT P").startswith("200 "))
                thief = self.connect(family)
                self.assertEqual(thief.cmd("AUTH TLS"), READY)
                thief.starttls(context)
                thief.cmd("NOOP")  # takes the session tickets in
                m = re.match(r"^229 .*\(\|\|\|(\d+)\|\)\r\n$", victim.cmd("EPSV"))
                self.assertIsNotNone(m)
                data = socket.create_connection((host_of(family), int(m.group(1))), timeout=20)
                self.addCleanup(data.close)
                name = "stolen_%d.bin" % family
                with open(os.path.join(self.backup, name), "wb") as f:
                    f.write(b"the owner's")
                victim.send("STOR %s\r\n" % name)
                self.assertTrue(victim.line().startswith("150 "))
                try:
                    tls = context.wrap_socket(data, session=thief.sock.session)
                    tls.sendall(b"forged" * 1000)
                    tls.close()
                except (ssl.SSLError, OSError):
                    pass
                self.assertEqual(victim.line(), "425 Connect failed\r\n")
                with open(os.path.join(self.backup, name), "rb") as f:
                    self.assertEqual(f.read(), b"the owner's")

    def test_a_client_that_never_resumes_is_refused(self):
        f = self.ftp_tls()
        f.login("admin", "Secret-1")
        f.prot_p()
        try:
            f.retrbinary("RETR /pub/a.bin", lambda _: None)
            self.fail("the download went through")
        except ftplib.error_temp as e:
            reply = str(e)
        except (ssl.SSLError, OSError):
            # The client noticed the refusal on the data connection first.
            with self.assertRaises(ftplib.error_temp) as e:
                f.getresp()
            reply = str(e.exception)
        self.assertIn("425 Connect failed", reply)


class TlsRequiredTest(ServerCase):
    # The key is encrypted: the pass phrase setting unlocks it.
    settings = {"Ftpssl_Ipv4": 2, "Ftpssl_Ipv6": 2}
    certificate = ("locked", PASS_PHRASE)

    def test_passwords_only_over_tls(self):
        for family, v in ((socket.AF_INET, (501, 503)), (socket.AF_INET6, (502, 504))):
            with self.subTest(family=family):
                raw = self.connect(family)
                self.assertTrue(raw.cmd("USER admin").startswith("331 "))
                for command, code in (("PASS Secret-1", 500), ("PASA %s|x" % ("p" * 70), 500),
                                      ("PAS5 abc", v[0]), ("PAS6 abc", v[0]),
                                      ("AUTL " + "a" * 70, v[1])):
                    self.assertEqual(raw.cmd(command), "%d %s" % (code, MUST), command)
                f = self.ftp_tls(family)
                f.auth()
                self.assertEqual(f.login("admin", "Secret-1"), "230 Login OK (1)")
                f.quit()


class HandshakeLimitTest(unittest.TestCase):
    def server(self):
        srv = OrvelServer(settings={"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 1, "Ipv6_Enable": 1,
                                    "Log_Level": 11, "DebugMode_Enable": 1},
                          accounts=admin_accounts("/tmp/"), extra_sections=tls_files())
        self.addCleanup(srv.close)
        srv.start()
        return srv

    def test_a_handshake_that_never_finishes_ends_after_40_seconds(self):
        srv = self.server()
        silent = []
        for family, port in ((socket.AF_INET, srv.port), (socket.AF_INET6, srv.port6)):
            raw = TlsRaw(host_of(family), port, family)
            self.addCleanup(raw.close)
            raw.line()
            self.assertEqual(raw.cmd("AUTH TLS"), READY)
            silent.append(raw)
        skew(srv, 30)  # neither the 40 s limit nor the login limit
        for raw in silent:
            self.assertFalse(raw.closed(1.5))
        skew(srv, 41)
        for raw in silent:
            self.assertTrue(raw.closed(10))
        log = srv.wait_log("[TLS-SSL] ipv6 disconnct, timeout i=")
        self.assertIn("[TLS-SSL] Ipv4 disconnct, timeout i=", log)

    def test_the_login_limit_counts_from_the_finished_handshake(self):
        srv = self.server()
        plain = TlsRaw("127.0.0.1", srv.port)
        self.addCleanup(plain.close)
        plain.line()
        raw = TlsRaw("127.0.0.1", srv.port)
        self.addCleanup(raw.close)
        raw.line()
        skew(srv, 50)
        self.assertEqual(raw.cmd("AUTH TLS"), READY)
        skew(srv, 60)
        raw.starttls()
        self.assertEqual(raw.cmd("SYST"), "200 UNIX Type:L8\r\n")
        # 120 s after connecting, 70 s after AUTH, 60 s after the handshake.
        skew(srv, 120)
        self.assertTrue(plain.closed(10))
        self.assertEqual(raw.cmd("PWD"), "500 Login first\r\n")
        skew(srv, 130)
        self.assertTrue(raw.closed(10))
        srv.stop()
        self.assertIn("[TLS-SSL] ipv4 cmd connection ok i=", srv.log())


class NoTlsTest(unittest.TestCase):
    def test_tls_offered_but_certificate_missing_serves_plain(self):
        missing = {"OrvSvrSetStr": {"TLS_certificatefile": "/nonexistent/cert.pem",
                                    "TLS_privatekeyfile": CERTS["plain"][1]}}
        with OrvelServer(settings={"Ftpssl_Ipv4": 1, "Ftpssl_Ipv6": 0, "Ipv6_Enable": 1,
                                   "DebugMode_Enable": 1},
                         accounts=admin_accounts("/tmp/"), extra_sections=missing) as srv:
            srv.start()
            log = srv.wait_log("SSL_Error: SSL_Ipv4  , init ctx failed\r\n")
            self.assertIn("Waring: service failed to find certificate file for TLS\r\n", log)
            self.assertNotIn("SSL_Ipv6", log)
            for family, port in ((socket.AF_INET, srv.port), (socket.AF_INET6, srv.port6)):
                with self.subTest(family=family):
                    raw = TlsRaw(host_of(family), port, family)
                    self.addCleanup(raw.close)
                    raw.line()
                    if family == socket.AF_INET:
                        self.assertEqual(raw.cmd("FEAT"), FEAT4_PLAIN)
                    self.assertEqual(raw.cmd("SITE AUTH"), "450 Not support\r\n")
                    self.assertEqual(raw.cmd("AUTH TLS"), "504 Unknown command\r\n")
                    self.assertTrue(raw.cmd("USER admin").startswith("331 "))
                    self.assertEqual(raw.cmd("PASS Secret-1"), "230 Login OK (1)\r\n")
            srv.stop()

    def test_noauth_shutdown_ends_the_session_after_the_refusal(self):
        with OrvelServer(settings={"NoAuth_Shutdown": 1}, accounts=admin_accounts("/tmp/"),
                         extra_sections=tls_files()) as srv:
            srv.start()
            raw = TlsRaw("127.0.0.1", srv.port)
            self.addCleanup(raw.close)
            raw.line()
            self.assertEqual(raw.cmd("AUTH SSL"), "504 Unknown command\r\n")
            self.assertTrue(raw.closed(10))
            srv.stop()

    def test_required_tls_with_a_key_that_cannot_be_unlocked_fails_the_start(self):
        with OrvelServer(settings={"Ftpssl_Ipv4": 2}, accounts=admin_accounts("/tmp/"),
                         extra_sections=tls_files("locked", "wrong phrase")) as srv:
            srv.start(check=False)
            log = srv.wait_log("Error: SSL_Ipv4 ,init ctx failed\r\n")
            self.assertIn("SSL_Error: SSL_Ipv4  , init ctx failed\r\n", log)
            self.assertNotIn("service failed to find certificate", log)
            # The process ends: nobody listens any more.
            deadline = time.time() + 10
            while time.time() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", srv.port), timeout=2).close()
                except OSError:
                    break
                time.sleep(0.1)
            else:
                self.fail("the FTP port still answers")


if __name__ == "__main__":
    unittest.main()
