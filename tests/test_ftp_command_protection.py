"""Command protection against the real server at every Cmd_Protect level:
CINT and NEXP with their exact answers, RETR and STOR refused without a
proof (and the session closed), a correct proof used once, replayed,
truncated, foreign and wrong-argument proofs refused with their codes, and
orvelftp answering the challenge by itself.

The secret and proof texts are computed here in Python after the layouts
documented in src/auth/command_proof.h, so a server that drifts from them
fails even when client and server drift together."""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftp_raw import RawFtp
from orvel_harness import BIN_DIR, OrvelServer

ORVELFTP = os.path.join(BIN_DIR, "orvelftp")
PASSWORD = "Pr0tect-me"
# The compiled account salt (Account_Salt's default).
SALT = "OrvelSalt~K2#d9Vq4"
FILE_DATA = b"protected download\n" * 100

CINT_RE = re.compile(r"^200 ([0-9a-f]+) ([0-9a-f]+)\r\n$")
NEXP_RE = re.compile(r"^200 (\d+)\r\n$")


def sha512(text):
    return hashlib.sha512(text.encode()).hexdigest()


def account_digest(password):
    return hashlib.sha256((password + SALT).encode()).hexdigest()


def session_secret(c, key, a, b):
    return sha512("OCP1%x|cint|:%s|A%X|Bv:%x" % (c, key, a, b))


def command_proof(argument, secret, kind, v, a):
    return sha512("OPV1%s%s%d:%x|sv:%X|ok" % (argument, secret, kind, v, a))


class Protected:
    """One raw session that did CINT, and keeps the server value as a client
    must: the step of each NEXP reply is added before the next proof."""

    def __init__(self, raw, key, c=0x1234abcd):
        self.raw = raw
        reply = raw.cmd("CINT %x" % c)
        m = CINT_RE.match(reply)
        assert m, reply
        self.a, self.b = int(m.group(1), 16), int(m.group(2), 16)
        self.reply = reply
        self.secret = session_secret(c, key, self.a, self.b)
        self.pending = 0

    def nexp_line(self, kind, argument, v=7):
        self.a += self.pending
        self.pending = 0
        return "NEXP %d %x*%s" % (kind, v, command_proof(argument, self.secret, kind, v, self.a))

    def nexp(self, kind, argument, v=7):
        reply = self.raw.cmd(self.nexp_line(kind, argument, v))
        m = NEXP_RE.match(reply)
        assert m, reply
        self.pending = int(m.group(1))
        return reply


class ProtectFixture:
    def __init__(self, level, sha_mode=False, log_level=1):
        self.dir = tempfile.mkdtemp(prefix="orvel_protect_")
        self.share = os.path.join(self.dir, "share")
        self.backup = os.path.join(self.dir, "backup")
        os.makedirs(self.share)
        os.makedirs(self.backup)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(self.share, name), "wb") as f:
                f.write(FILE_DATA)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        if sha_mode:
            # The stored digest is compared without regard to case; the
            # secret hashes it in lower case.
            stored = {"Pass_Word256": account_digest(PASSWORD).upper()}
        else:
            stored = {"Pass_Word": PASSWORD}
        accounts = {
            "User_admin": dict(user, User_Name="admin", Backup_dir=self.backup + "/", **stored),
        }
        settings = {"Cmd_Protect": level, "Log_Level": log_level,
                    "Account_Sha256": 1 if sha_mode else 0}
        if log_level >= 100:
            settings["DebugMode_Enable"] = 1  # log lines reach the file at once
        self.srv = OrvelServer(settings=settings,
                               accounts=accounts, shares=["0:0*pub*%s/" % self.share])
        self.srv.start()

    def close(self):
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ProtectCase(unittest.TestCase):
    level = 2
    sha_mode = False
    log_level = 1

    @classmethod
    def setUpClass(cls):
        cls.fx = ProtectFixture(cls.level, cls.sha_mode, cls.log_level)
        cls.srv = cls.fx.srv
        # What the secret hashes: the password, or its stored digest.
        cls.key = account_digest(PASSWORD) if cls.sha_mode else PASSWORD

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def login(self, user="admin", password=PASSWORD):
        raw = RawFtp("127.0.0.1", self.srv.port)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220"))
        self.assertTrue(raw.cmd("USER " + user).startswith("331"))
        self.assertTrue(raw.cmd("PASS " + password).startswith("230"))
        if not user.endswith(".back"):
            self.assertTrue(raw.cmd("CWD /pub").startswith("250"))
        return raw

    def retr(self, raw, name):
        """PASV, then RETR; returns (first reply, data, last reply or None)."""
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", raw.cmd("PASV"))
        self.assertIsNotNone(m)
        port = int(m.group(5)) * 256 + int(m.group(6))
        data = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            first = raw.cmd("RETR " + name)
            if not first.startswith("150"):
                return first, b"", None
            body = b""
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                body += chunk
        finally:
            data.close()
        return first, body, raw.reply()

    def assert_download(self, raw, name):
        first, body, last = self.retr(raw, name)
        self.assertTrue(first.startswith("150"), first)
        self.assertEqual(body, FILE_DATA)
        self.assertTrue(last.startswith("226"), last)

    def assert_refused(self, raw, name, code):
        first, _, _ = self.retr(raw, name)
        self.assertEqual(first, "550 Command verify failed %d\r\n" % code)
        self.assertTrue(raw.closed())

    def orvelftp(self, *commands, protect=True, user="admin"):
        """Runs the client; a command given as a tuple (remote, local) is a
        download."""
        args = [ORVELFTP, "raw", "--host", "127.0.0.1", "--port", str(self.srv.port), "--user", user,
                "--password-stdin", "--timeout-ms", "20000"]
        if not protect:
            args.append("--no-protect")
        for c in commands:
            args += ["--get", c[0], c[1]] if isinstance(c, tuple) else ["--cmd", c]
        r = subprocess.run(args, input=PASSWORD + "\n", capture_output=True, text=True,
                           timeout=60)
        return r.returncode, r.stdout.splitlines() + ["stderr: " + l for l in r.stderr.splitlines()]

    def local_file(self, name):
        d = tempfile.mkdtemp(prefix="orvel_protect_client_")
        self.addCleanup(shutil.rmtree, d, True)
        return os.path.join(d, name)

    def assert_orvelftp_downloads(self, protect=True):
        first, second = self.local_file("1"), self.local_file("2")
        rc, lines = self.orvelftp("CWD /pub", ("a.txt", first), ("b.txt", second),
                                  protect=protect)
        self.assertEqual(rc, 0, lines)
        for path in (first, second):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), FILE_DATA)
        return lines


class Level2Test(ProtectCase):
    level = 2

    def test_retr_without_cint_fails_and_closes(self):
        for user, code in (("admin", -4), ("admin.back", -2)):
            with self.subTest(user=user):
                self.assert_refused(self.login(user), "a.txt", code)

    def test_a_proof_works_once_and_its_replay_fails(self):
        raw = self.login()
        p = Protected(raw, self.key)
        nexp = p.nexp_line(1, "a.txt")
        reply = raw.cmd(nexp)
        self.assertRegex(reply, NEXP_RE)
        p.pending = int(NEXP_RE.match(reply).group(1))
        self.assert_download(raw, "a.txt")
        # The same NEXP line again: taken, but the server value has moved.
        self.assertRegex(raw.cmd(nexp), NEXP_RE)
        self.assert_refused(raw, "a.txt", -100)

    def test_second_command_after_one_proof_fails(self):
        raw = self.login()
        p = Protected(raw, self.key)
        p.nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")
        self.assert_refused(raw, "a.txt", -10)

    def test_proofs_in_a_row_follow_the_steps(self):
        raw = self.login()
        p = Protected(raw, self.key)
        for name, v in (("a.txt", 1), ("b.txt", 0xffffffff), ("./a.txt", 5)):
            with self.subTest(name=name):
                p.nexp(1, name, v)
                self.assert_download(raw, name)
        self.assertTrue(p.pending > 0)

    def test_bad_proofs_fail_with_their_codes(self):
        other = Protected(self.login(), self.key)  # a second session's secret
        cases = [
            # what, (kind, argument, key or None for the session's own), command, code
            ("wrong argument", (1, "b.txt", None), "a.txt", -100),
            ("foreign session", (1, "a.txt", "other"), "a.txt", -100),
            ("wrong password", (1, "a.txt", "wrong"), "a.txt", -100),
            ("wrong kind", (2, "a.txt", None), "a.txt", -11),
        ]
        for what, (kind, argument, source), command, code in cases:
            with self.subTest(what=what):
                raw = self.login()
                key = self.key + "x" if source == "wrong" else self.key
                p = Protected(raw, key)
                if source == "other":
                    p.secret = other.secret
                p.nexp(kind, argument)
                self.assert_refused(raw, command, code)

    def test_stor_with_a_download_proof_fails(self):
        raw = self.login("admin.back")
        p = Protected(raw, self.key)
        p.nexp(1, "new.bin")
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", raw.cmd("PASV"))
        self.assertIsNotNone(m)
        self.assertEqual(raw.cmd("STOR new.bin"), "550 Command verify failed -11\r\n")
        self.assertTrue(raw.closed())
        self.assertFalse(os.path.exists(os.path.join(self.fx.backup, "new.bin")))

    def test_file_management_needs_its_own_proof(self):
        # Each changing command in the backup view: refused without a proof
        # (nothing changes), and done once with a proof of its kind and name.
        # RNAM renames as MKD and DELE change names, SETT writes times as
        # an upload writes the file: they need proofs of those kinds.
        os.makedirs(os.path.join(self.fx.backup, "gone"), exist_ok=True)
        for name in ("old.txt", "ren.txt", "timed.txt"):
            with open(os.path.join(self.fx.backup, name), "wb") as f:
                f.write(b"old")
        os.utime(os.path.join(self.fx.backup, "timed.txt"), (1000000000, 1000000000))
        backup_mtime = lambda b, n: os.stat(os.path.join(b, n)).st_mtime
        cases = [
            # command, kind, argument, the reply once proven, the change to see
            ("MKD", 3, "made", "257", lambda b: os.path.isdir(os.path.join(b, "made"))),
            ("DELE", 3, "old.txt", "2",
             lambda b: not os.path.exists(os.path.join(b, "old.txt"))),
            ("RMD", 3, "gone", "2", lambda b: not os.path.exists(os.path.join(b, "gone"))),
            ("RNAM", 3, "ren.txt|renamed.txt", "250",
             lambda b: os.path.exists(os.path.join(b, "renamed.txt"))),
            ("SETT", 2, "0 1500000000*timed.txt", "200",
             lambda b: backup_mtime(b, "timed.txt") == 1500000000),
        ]
        for command, kind, argument, code, changed in cases:
            with self.subTest(command=command):
                raw = self.login("admin.back")
                self.assertEqual(raw.cmd("%s %s" % (command, argument)),
                                 "550 Command verify failed -2\r\n")
                self.assertTrue(raw.closed())
                self.assertFalse(changed(self.fx.backup))
                raw = self.login("admin.back")
                p = Protected(raw, self.key)
                p.nexp(kind, argument)
                self.assertTrue(raw.cmd("%s %s" % (command, argument)).startswith(code))
                self.assertTrue(changed(self.fx.backup))

    def test_malformed_nexp_closes_the_session(self):
        for what, text, reply in (
                ("truncated proof", "1 7*" + "a" * 127, "502 0\r\n"),
                ("long proof", "1 7*" + "a" * 129, "502 0\r\n"),
                ("no star", "1 7 " + "a" * 128, "501 0\r\n"),
                ("bad head", "x 7*" + "a" * 128, "503 0\r\n"),
        ):
            with self.subTest(what=what):
                raw = self.login()
                Protected(raw, self.key)
                self.assertEqual(raw.cmd("NEXP " + text), reply)
                self.assertTrue(raw.closed())

    def test_cint_and_nexp_refusals(self):
        raw = RawFtp("127.0.0.1", self.srv.port)
        self.addCleanup(raw.close)
        raw.line()
        self.assertEqual(raw.cmd("CINT 1"), "500 Login first\r\n")
        self.assertEqual(raw.cmd("NEXP 1 1*x"), "500 Login first\r\n")
        raw = self.login()
        self.assertEqual(raw.cmd("CINT"), "500 Bad parameters\r\n")
        self.assertEqual(raw.cmd("NEXP " + "1" * 1039), "500 Bad parameters\r\n")
        # NEXP before CINT is refused, and the session stays.
        self.assertEqual(raw.cmd("NEXP 1 7*" + "a" * 128), "500 0\r\n")
        self.assertEqual(raw.cmd("CINT zz"), "550 Failed to init command protect system (1)\r\n")
        p = Protected(raw, self.key)
        digit = 0 if p.secret.startswith("0") else 1
        self.assertEqual(raw.cmd("CINT 5"),
                         "550 Failed to init command protect system (%d)\r\n" % digit)
        # The session still works with its first secret.
        p.nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")

    def test_orvelftp_downloads_with_proofs(self):
        lines = self.assert_orvelftp_downloads()
        self.assertEqual(len([l for l in lines if l.startswith("226")]), 2, lines)
        self.assertEqual(len([l for l in lines if NEXP_RE.match(l + "\r\n")]), 2, lines)
        rc, lines = self.orvelftp("CWD /pub", ("a.txt", self.local_file("x")), protect=False)
        self.assertEqual(rc, 1, lines)
        self.assertIn("550 Command verify failed -4", lines)

    def test_orvelftp_answers_the_challenge_by_itself(self):
        rc, lines = self.orvelftp("MAPF /pub/a.txt", "MAPF /pub/b.txt", "PWD")
        self.assertEqual(rc, 0, lines)
        self.assertEqual(len([l for l in lines if re.match(r"^200 \S+/fx_", l)]), 2, lines)
        self.assertTrue([l for l in lines if CINT_RE.match(l + "\r\n")], lines)
        rc, lines = self.orvelftp("MAPF /pub/a.txt", protect=False)
        self.assertIn("550 Command verify failed -4", lines)


class Level2ShaAccountTest(ProtectCase):
    level = 2
    sha_mode = True

    def test_secret_hashes_the_stored_digest(self):
        raw = self.login()
        p = Protected(raw, self.key)
        p.nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")
        raw = self.login()
        Protected(raw, PASSWORD).nexp(1, "a.txt")  # the password itself is no key here
        self.assert_refused(raw, "a.txt", -100)

    def test_orvelftp_answers_the_challenge_by_itself(self):
        rc, lines = self.orvelftp("MAPF /pub/a.txt")
        self.assertEqual(rc, 0, lines)
        self.assertTrue([l for l in lines if re.match(r"^200 \S+/fx_", l)], lines)


class Level3Test(ProtectCase):
    level = 3
    log_level = 100  # every command line and reply is logged

    def test_the_secret_stays_out_of_the_log(self):
        raw = self.login()
        p = Protected(raw, self.key)
        p.nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")
        # A session's lines reach the log when it ends.
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        log = self.srv.wait_log(p.reply.strip(), timeout=30)
        self.assertNotIn(p.secret, log)
        self.assertNotIn(PASSWORD, log)

    def test_retr_without_cint_fails_and_closes(self):
        for user in ("admin", "admin.back"):
            with self.subTest(user=user):
                self.assert_refused(self.login(user), "a.txt", -3)

    def test_retr_with_a_proof(self):
        raw = self.login()
        Protected(raw, self.key).nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")


class Level1Test(ProtectCase):
    level = 1

    def test_free_until_cint_then_proofs_needed(self):
        raw = self.login()
        self.assert_download(raw, "a.txt")
        self.assert_download(raw, "b.txt")
        p = Protected(raw, self.key)
        p.nexp(1, "a.txt")
        self.assert_download(raw, "a.txt")
        self.assert_refused(raw, "b.txt", -10)

    def test_orvelftp_protects_when_the_server_asks(self):
        rc, lines = self.orvelftp("MAPF /pub/a.txt")
        self.assertEqual(rc, 0, lines)
        self.assertTrue([l for l in lines if re.match(r"^200 \S+/fx_", l)], lines)
        self.assertTrue([l for l in lines if CINT_RE.match(l + "\r\n")], lines)


class Level0Test(ProtectCase):
    level = 0

    def test_nothing_is_checked_and_cint_is_refused(self):
        raw = self.login()
        self.assertEqual(raw.cmd("CINT 1"), "550 Failed to init command protect system (1)\r\n")
        self.assertEqual(raw.cmd("NEXP 1 7*" + "a" * 128), "500 0\r\n")
        self.assert_download(raw, "a.txt")
        self.assert_download(raw, "a.txt")

    def test_orvelftp_sends_no_cint(self):
        lines = self.assert_orvelftp_downloads()
        # The replies orvelftp prints show neither a CINT nor a NEXP answer.
        self.assertFalse([l for l in lines if "protect" in l or CINT_RE.match(l + "\r\n")
                          or NEXP_RE.match(l + "\r\n")], lines)
        rc, lines = self.orvelftp("MAPF /pub/a.txt")
        self.assertEqual(rc, 0, lines)
        self.assertFalse([l for l in lines if "protect" in l], lines)
        self.assertTrue([l for l in lines if re.match(r"^200 \S+/fx_", l)], lines)


if __name__ == "__main__":
    unittest.main()
