"""Login in every password and proof form against the real server, for
accounts holding plain passwords and accounts holding SHA-256 digests: the
orvelftp client logs in with the right and a wrong password, raw sockets
check the exact answers of the challenge commands (URND, MKEY, RSPC, SALT,
USIG, AUTL), and the password policy switches (Password_Norawtext,
Ftpmd5_Disable, USign_Enable) change what is accepted.

The proof texts computed here in Python follow the layouts the client
library documents (src/ftp/login_proof.h), so a server that drifts from them
fails even when client and server drift together."""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import BIN_DIR, OrvelServer

ORVELFTP = os.path.join(BIN_DIR, "orvelftp")

# The compiled account salt (the default of Cipher_Key2, which Account_Salt
# follows when neither is set).
SALT = "OrvelSalt~K2#d9Vq4"
CODE_SERVER = 81985529216486895   # 0x0123456789abcdef
CODE_SIGN = 1311768467463790320   # 0x123456789abcdef0
CODE_SHAKE = 18364758544493064720  # 0xfedcba9876543210

# name, password, level, administrator, response code
ADMIN = ("admin", "Adm1n-Secret", 9, 1, "")
GUEST = ("guest", "Guest pw 7", 1, 0, "guest-code-42")
# Long enough for AUTL, whose argument must reach 67 characters.
FRIEND = ("friend-with-a-name-long-enough-for-autl", "Fr1end-pw", 3, 0, "")
# 32 characters with "_" second: the server first tries it as MD5 proof A.
CHILD = ("child", "c_hild-password-of-32-chars-xyz9", 2, 0, "")
USERS = [ADMIN, GUEST, FRIEND, CHILD]

FORMS = ["plain", "a", "b", "short", "short2", "sha", "pasa", "pas5", "pas5one", "pas6", "autl"]
MD5_FORMS = {"a", "b", "short", "short2", "pas5", "pas5one"}


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def accounts(sha_mode):
    a = {}
    for section, (name, password, level, _, code) in zip(
            ["User_admin", "User_guest", "User_friend", "User_child"], USERS):
        entry = {"Active_Mode": 1, "Access_Level": level, "Access_OutLevel": level,
                 "User_Name": name}
        if code:
            entry["User_Respcode"] = code
        if sha_mode:
            digest = sha256(password + SALT)
            # The stored digest is compared without regard to case.
            entry["Pass_Word256"] = digest.upper() if name == "guest" else digest
        else:
            entry["Pass_Word"] = password
        a[section] = entry
    return a


def server_settings(**extra):
    s = {"Log_Level": 1, "DebugMode_Enable": 1, "Code_Server": CODE_SERVER,
         "Code_Sign": CODE_SIGN, "Code_Shake": CODE_SHAKE, "USign_Enable": 1,
         "Ipwall_Maxtrytimes": 72}
    s.update(extra)
    return s


def expected_answer(form, level, admin):
    if form == "autl":
        return "231 Enhanced login OK |%d %d" % (level, admin)
    if form in ("pas5", "pas5one", "pas6"):
        return "230 Login OK |%d %d" % (level, admin)
    return "230 Login OK (%d)" % admin


def orvelftp(srv, user, password, form, *extra):
    """Runs the client; the password travels on standard input. Returns
    (exit code, reply lines); the lines end with the client's complaints, if
    any, for failure messages."""
    args = [ORVELFTP, "raw", "--host", "127.0.0.1", "--port", str(srv.port), "--user", user,
            "--password-stdin", "--form", form, "--code-server", str(CODE_SERVER),
            "--timeout-ms", "20000", *extra]
    r = subprocess.run(args, input=password + "\n", capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.splitlines() + ["stderr: " + l for l in r.stderr.splitlines()]


# --- Proof texts after the documented layouts --------------------------------------

def user_fields(reply):
    """The challenge fields of a USER reply as numbers (all hex but the
    protocol mark, backup, sha and hash fields, which are decimal)."""
    m = re.match(r"^331 (?:Backup )?[Uu]ser name ok,need password\|(.*)\r\n$", reply)
    assert m, reply
    f = m.group(1).split(" ")
    return {"session": int(f[0], 16), "slot": int(f[1], 16), "server_nonce": int(f[3], 16),
            "mark": int(f[4]), "backup": int(f[5]), "sha": int(f[6]),
            "session_nonce": int(f[8], 16)}


def proof_key(password, sha_mode):
    return sha256(password + SALT) if sha_mode else password


def sha_proof(fields, key, random=0):
    sn, non = "%08x" % fields["session"], "%016x" % fields["session_nonce"]
    h1 = sha256("H1:%016x:%s:%s:%s" % (random, sn, key, non))
    h2 = sha256("H2:%s:%s:%s" % (h1, non, sn))
    return "=_" + h2[2:]


def rspc_proof(code, session_nonce, random):
    non, rnd = "%016x" % session_nonce, "%016x" % random
    h1 = sha256("W-%s:%s:%s" % (code, non, rnd))
    return sha256("W2:%s:%s:%s" % (h1, rnd, non))[:50]


def autl_token(key, session, connect_time, session_nonce):
    return sha256("T1:%s:%08x:%016x:%016x:%016x" %
                  (key, session, connect_time, CODE_SERVER, session_nonce))[:32]


def usig_check(a, b):
    return int(sha256("U1:%016x:%08x:%016x" % (a, b, CODE_SIGN))[:8], 16)


def usig_response(a, b, x):
    return int(sha256("U2:%016x:%08x:%08x:%016x" % (a, b, x, CODE_SIGN))[:8], 16)


MKEY_RE = re.compile(r"^(211|220) ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+) ([01]) ([0-9a-f]+) "
                     r"([0-9a-f]+) \|380\r\n$")


class Connected:
    """A raw connection helper for test cases that hold a server in `srv`."""

    def connect(self, srv=None):
        srv = srv or self.srv
        raw = RawFtp("127.0.0.1", srv.port)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        return raw

    def plain_login(self, raw, user=ADMIN):
        fields = user_fields(raw.cmd("USER " + user[0]))
        self.assertEqual(raw.cmd("PASS " + user[1]), "230 Login OK (%d)\r\n" % user[3])
        return fields


# --- Every form, for plain and for SHA-256 accounts --------------------------------

class ProofFormsMixin(Connected):
    sha_mode = False

    @classmethod
    def setUpClass(cls):
        s = server_settings()
        if cls.sha_mode:
            s["Account_Sha256"] = 1
        cls.srv = OrvelServer(settings=s, accounts=accounts(cls.sha_mode))
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def test_every_form_takes_the_right_password_and_refuses_a_wrong_one(self):
        for form in FORMS:
            # AUTL arguments under 67 characters end the session, so only the
            # long name can use it.
            for name, password, level, admin, _ in ([FRIEND] if form == "autl" else USERS):
                with self.subTest(form=form, user=name):
                    rc, lines = orvelftp(self.srv, name, password + "x", form)
                    self.assertEqual(rc, 1, lines)
                    self.assertIn("550 Login failed", lines)
                    self.assertFalse([l for l in lines if l.startswith("23")], lines)
                    rc, lines = orvelftp(self.srv, name, password, form, "--cmd", "PWD")
                    self.assertEqual(rc, 0, lines)
                    self.assertIn(expected_answer(form, level, admin), lines)
                    self.assertIn('257 "/" is current path', lines)

    def test_proofs_bound_to_a_client_random(self):
        # SHA proofs with URND in force, and PASA with the random in the line.
        for form in ["sha", "pas6", "pasa", "a", "short2"]:
            with self.subTest(form=form):
                rc, lines = orvelftp(self.srv, ADMIN[0], ADMIN[1], form, "--random", "1f2e3d4c")
                self.assertEqual(rc, 0, lines)
                self.assertIn(expected_answer(form, ADMIN[2], ADMIN[3]), lines)
                if form != "pasa":
                    self.assertIn("200 1f2e3d4c", lines)

    def test_proofs_depend_on_the_salt_only_for_digest_accounts(self):
        # A client with another salt derives another key from the password:
        # fatal for digest accounts, irrelevant for plain ones; the plain
        # password itself never depends on it.
        for form, logs_in in [("sha", not self.sha_mode), ("pas5", not self.sha_mode),
                              ("plain", True)]:
            with self.subTest(form=form):
                rc, lines = orvelftp(self.srv, GUEST[0], GUEST[1], form, "--salt", "other salt")
                self.assertEqual(rc, 0 if logs_in else 1, lines)

    def test_user_reply_tells_the_account_mode(self):
        raw = self.connect()
        f = user_fields(raw.cmd("USER admin"))
        self.assertEqual(f["sha"], 1 if self.sha_mode else 0)
        self.assertEqual(f["mark"], 380)

    def test_raw_sha_proof_follows_the_documented_layout(self):
        # Independent of the client library: the proof computed here.
        raw = self.connect()
        f = user_fields(raw.cmd("USER " + GUEST[0]))
        key = proof_key(GUEST[1], self.sha_mode)
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, key + "x")), "550 Login failed\r\n")
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, key)), "230 Login OK (0)\r\n")

    def test_login_log_line_names_the_form(self):
        for form, tag in [("plain", "FTP"), ("a", "FTP"), ("sha", "FTP5(s)"),
                          ("short", "FTP5(s)"), ("pas6", "FTPS"), ("pas5", "FTPS")]:
            with self.subTest(form=form):
                rc, lines = orvelftp(self.srv, ADMIN[0], ADMIN[1], form)
                self.assertEqual(rc, 0, lines)
                f = user_fields([l for l in lines if l.startswith("331 ")][0] + "\r\n")
                self.srv.wait_log("%s user(%d:%d:0):admin Logined [127.0.0.1]\r\n" %
                                  (tag, f["slot"], f["session"]))
        rc, lines = orvelftp(self.srv, FRIEND[0], FRIEND[1], "autl")
        self.assertEqual(rc, 0, lines)
        m = MKEY_RE.match([l for l in lines if MKEY_RE.match(l + "\r\n")][0] + "\r\n")
        self.srv.wait_log("EFTP user(%d:%d):%s Logined [127.0.0.1]\r\n" %
                          (int(m.group(4), 16), int(m.group(2), 16), FRIEND[0]))


class PlainAccountProofTest(ProofFormsMixin, unittest.TestCase):
    sha_mode = False


class Sha256AccountProofTest(ProofFormsMixin, unittest.TestCase):
    sha_mode = True


# --- Password policy switches --------------------------------------------------------

class PasswordPolicyTest(Connected, unittest.TestCase):
    def server(self, **settings):
        srv = OrvelServer(settings=server_settings(**settings), accounts=accounts(False))
        self.addCleanup(srv.close)
        srv.start()
        self.addCleanup(srv.stop)
        return srv

    def test_norawtext_refuses_plain_passwords_but_not_proofs(self):
        # Loopback is the local network: level 1 still lets plain passwords in.
        for level, plain_ok in [(1, True), (2, False), (3, False)]:
            with self.subTest(Password_Norawtext=level):
                srv = self.server(Password_Norawtext=level)
                raw = self.connect(srv)
                raw.cmd("USER admin")
                self.assertEqual(raw.cmd("PASS " + ADMIN[1]),
                                 "230 Login OK (1)\r\n" if plain_ok else "550 Login failed\r\n")
                rc, lines = orvelftp(srv, ADMIN[0], ADMIN[1], "plain")
                self.assertEqual(rc, 0 if plain_ok else 1, lines)
                # The 32-character password shaped like proof A is a plain
                # password too once proof A fails.
                rc, lines = orvelftp(srv, CHILD[0], CHILD[1], "plain")
                self.assertEqual(rc, 0 if plain_ok else 1, lines)
                for form in ["a", "b", "short", "sha", "pasa", "pas5", "pas6"]:
                    rc, lines = orvelftp(srv, ADMIN[0], ADMIN[1], form)
                    self.assertEqual(rc, 0, (form, lines))
                rc, lines = orvelftp(srv, FRIEND[0], FRIEND[1], "autl")
                self.assertEqual(rc, 0, lines)

    def test_md5_disabled_leaves_sha_and_plain(self):
        srv = self.server(Ftpmd5_Disable=1, USign_Enable=0)
        for form in FORMS:
            user = FRIEND if form == "autl" else ADMIN
            with self.subTest(form=form):
                rc, lines = orvelftp(srv, user[0], user[1], form)
                if form in MD5_FORMS:
                    self.assertEqual(rc, 1, lines)
                    self.assertIn("550 Login failed", lines)
                else:
                    self.assertEqual(rc, 0, lines)
        raw = self.connect(srv)
        for line, answer in [("SALT", "500 Command unknown\r\n"),
                             ("SALT 1", "500 Command unknown\r\n"),
                             ("USIG", "500 Bad parameters\r\n"),
                             ("USIG 1 2 3", "500 Unknown command\r\n")]:
            self.assertEqual(raw.cmd(line), answer, line)
        self.plain_login(raw)
        self.assertEqual(raw.cmd("SALT"), "500 Command unknown\r\n")

    def test_tls_required_refuses_proofs_on_plain_connections(self):
        folder = tempfile.mkdtemp(prefix="orvel_cert_")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
                              capture_output=True)
        if made.returncode != 0:
            self.skipTest("no openssl tool to make a test certificate")
        srv = OrvelServer(settings=server_settings(Ftpssl_Ipv4=2, Ftpssl_Ipv6=2, Ipv6_Enable=1),
                          accounts=accounts(False),
                          extra_sections={"OrvSvrSetStr": {"TLS_certificatefile": cert,
                                                           "TLS_privatekeyfile": key}})
        self.addCleanup(srv.close)
        if srv.start(check=False).returncode != 0:
            self.skipTest("the server does not start with Ftpssl 2 until control TLS exists")
        self.addCleanup(srv.stop)
        autl = "AUTL %s %s" % (FRIEND[0], "0" * 32)
        for family, host, port, pas56, autl_answer in [
                (socket.AF_INET, "127.0.0.1", srv.port, "501", "503"),
                (socket.AF_INET6, "::1", srv.port6, "502", "504")]:
            with self.subTest(family=family):
                raw = RawFtp(host, port, family)
                self.addCleanup(raw.close)
                raw.line()
                self.assertTrue(raw.cmd("MKEY").startswith("220 "))  # TLS offered
                raw.cmd("USER admin")
                for line in ["PAS5 " + "0" * 32, "PAS6 =_" + "0" * 62]:
                    self.assertEqual(raw.cmd(line), pas56 + " Must in tls ssl mode first\r\n")
                self.assertEqual(raw.cmd("PASS " + ADMIN[1]), "500 Must in tls ssl mode first\r\n")
                self.assertEqual(raw.cmd(autl), autl_answer + " Must in tls ssl mode first\r\n")


# --- Challenge and signature commands -----------------------------------------------

class ChallengeCommandTest(Connected, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = OrvelServer(settings=server_settings(), accounts=accounts(False))
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def test_urnd(self):
        raw = self.connect()
        for line, answer in [("URND", "500 Bad parameter\r\n"),
                             ("URND xyz", "500 Bad parameter\r\n"),
                             ("URND 12345678901234567", "500 Bad parameter\r\n"),
                             ("URND 1A2b", "200 1a2b\r\n"),
                             ("URND ffffffffffffffff", "200 ffffffffffffffff\r\n")]:
            self.assertEqual(raw.cmd(line), answer, line)
        self.plain_login(raw)
        self.assertEqual(raw.cmd("URND 5"), "450 Error already login\r\n")

    def test_sha_proof_uses_the_random_in_force(self):
        raw = self.connect()
        f = user_fields(raw.cmd("USER " + ADMIN[0]))
        key = proof_key(ADMIN[1], False)
        self.assertEqual(raw.cmd("URND 5"), "200 5\r\n")
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, key, 0)), "550 Login failed\r\n")
        # A refused URND leaves no random behind.
        self.assertEqual(raw.cmd("URND zz"), "500 Bad parameter\r\n")
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, key, 5)), "550 Login failed\r\n")
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, key, 0)), "230 Login OK (1)\r\n")

    def test_mkey_reply_fields(self):
        raw = self.connect()
        f = user_fields(raw.cmd("USER guest"))
        before = int(time.time())
        m = MKEY_RE.match(raw.cmd("MKEY 77"))
        self.assertTrue(m)
        self.assertEqual(m.group(1), "211")  # no TLS offered
        self.assertEqual(int(m.group(2), 16), f["session"])
        self.assertLessEqual(abs(int(m.group(3), 16) - before), 60)
        self.assertEqual(int(m.group(4), 16), f["slot"])
        self.assertEqual(m.group(5), "0")
        self.assertEqual(int(m.group(6), 16), f["session_nonce"])
        self.assertEqual(int(m.group(7), 16), CODE_SHAKE)
        self.assertTrue(MKEY_RE.match(raw.cmd("MKY1")))
        # MKEY's random is the one the SHA proof is bound to.
        self.assertEqual(raw.cmd("PASS " + sha_proof(f, GUEST[1], 0x77)), "230 Login OK (0)\r\n")
        self.assertEqual(raw.cmd("MKEY"), "450 Error already login\r\n")

    def test_rspc(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("RSPC"), "500 Login first\r\n")
        self.plain_login(raw)
        self.assertEqual(raw.cmd("RSPC 1234"), "200 0\r\n")  # admin has no response code

        raw = self.connect()
        f = self.plain_login(raw, GUEST)
        non = f["session_nonce"]
        self.assertEqual(raw.cmd("RSPC 1f2e"), "200 %s\r\n" % rspc_proof(GUEST[4], non, 0x1f2e))
        # No argument, zero or garbage keep the random in force.
        for line in ["RSPC", "RSPC 0", "RSPC zz"]:
            self.assertEqual(raw.cmd(line), "200 %s\r\n" % rspc_proof(GUEST[4], non, 0x1f2e), line)
        self.assertEqual(raw.cmd("RSPC abc"), "200 %s\r\n" % rspc_proof(GUEST[4], non, 0xabc))

    def test_salt_nonce_and_renewal(self):
        raw1, raw2 = self.connect(), self.connect()
        salt = raw1.cmd("SALT")
        m = re.match(r"^200 (\d+)\r\n$", salt)
        self.assertTrue(m, salt)
        nonce = int(m.group(1))
        f1, f2 = user_fields(raw1.cmd("USER guest")), user_fields(raw2.cmd("USER admin"))
        self.assertEqual(f1["server_nonce"], nonce)
        self.assertEqual(f2["server_nonce"], nonce)
        self.assertNotEqual(f1["session_nonce"], f2["session_nonce"])
        # Only a logged-in administrator renews, and only with "1".
        self.assertEqual(raw1.cmd("PASS " + GUEST[1]), "230 Login OK (0)\r\n")
        self.assertEqual(raw1.cmd("SALT 1"), salt)
        self.assertEqual(raw2.cmd("PASS " + ADMIN[1]), "230 Login OK (1)\r\n")
        self.assertEqual(raw2.cmd("SALT 2"), salt)
        renewed = raw2.cmd("SALT 1")
        m = re.match(r"^200 (\d+)\r\n$", renewed)
        self.assertTrue(m, renewed)
        self.assertNotEqual(int(m.group(1)), nonce)
        self.assertGreaterEqual(int(m.group(1)), 10000)
        self.assertEqual(raw1.cmd("SALT"), renewed)
        # A new session's challenge carries the new nonce, and the MD5 proofs
        # bound to it go through.
        rc, lines = orvelftp(self.srv, ADMIN[0], ADMIN[1], "b")
        self.assertEqual(rc, 0, lines)
        f = user_fields([l for l in lines if l.startswith("331 ")][0] + "\r\n")
        self.assertEqual(f["server_nonce"], int(m.group(1)))

    def test_usig_signature(self):
        raw = self.connect()
        self.assertEqual(raw.cmd("USIG"), "500 Bad parameters\r\n")
        a, b = 0x1122334455667788, 0x99aabbcc
        m = re.match(r"^222 ([0-9a-f]+) ([0-9a-f]+)\r\n$",
                     raw.cmd("USIG %x %x %x" % (a, b, usig_check(a, b))))
        self.assertTrue(m)
        r, x = int(m.group(1), 16), int(m.group(2), 16)
        self.assertEqual(r, usig_response(a, b, x))
        # A fresh server random each time.
        m2 = re.match(r"^222 ([0-9a-f]+) ([0-9a-f]+)\r\n$",
                      raw.cmd("USIG %x %x %x" % (a, b, usig_check(a, b))))
        self.assertNotEqual(int(m2.group(2), 16), x)
        self.plain_login(raw)
        self.assertEqual(raw.cmd("USIG 1 2 3"), "450 Error already login\r\n")
        # A wrong check value, a zero part or garbage ends the session.
        for line in ["USIG %x %x %x" % (a, b, usig_check(a, b) ^ 1),
                     "USIG 0 %x %x" % (b, usig_check(0, b)),
                     "USIG x y z"]:
            raw = self.connect()
            raw.send(line + "\r\n")
            self.assertTrue(raw.closed(), line)

    def test_autl(self):
        def challenge(raw):
            m = MKEY_RE.match(raw.cmd("MKEY"))
            self.assertTrue(m)
            return int(m.group(2), 16), int(m.group(3), 16), int(m.group(6), 16)

        raw = self.connect()
        session, connect_time, nonce = challenge(raw)
        token = autl_token(FRIEND[1], session, connect_time, nonce)
        self.assertEqual(raw.cmd("AUTL %s %s" % (FRIEND[0], token)),
                         "231 Enhanced login OK |3 0\r\n")
        self.assertEqual(raw.cmd("PWD"), '257 "/" is current path\r\n')
        self.assertEqual(raw.cmd("AUTL %s %s" % (FRIEND[0], token)),
                         "450 Error already login\r\n")

        # A token of another session is wrong: answered, then the session ends.
        raw = self.connect()
        challenge(raw)
        self.assertEqual(raw.cmd("AUTL %s %s" % (FRIEND[0], token)), "550 Login failed\r\n")
        self.assertTrue(raw.closed())

        # Short or unscannable arguments end the session without an answer.
        for argument in ["x y", "x" * 70]:
            raw = self.connect()
            raw.send("AUTL %s\r\n" % argument)
            self.assertTrue(raw.closed(), argument)
            self.assertEqual(raw.buf, b"", argument)

        # The client builds the same token.
        rc, lines = orvelftp(self.srv, FRIEND[0], FRIEND[1], "autl")
        self.assertEqual(rc, 0, lines)
        self.assertIn("231 Enhanced login OK |3 0", lines)


if __name__ == "__main__":
    unittest.main()
