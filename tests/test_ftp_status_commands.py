"""Status and administration commands against the real server: every gate
(before login, a user who is not the administrator, backup mode, the proxy
rules) with its exact refusal; the administrator's replies checked for their
fixed words and field counts (the numbers change); the memory account from
creation to expiry, with its password kept out of the log; file times,
saved places and recommended resources; the self-tests, whose digests are
computed here independently."""
import ftplib
import glob
import hashlib
import os
import re
import shutil
import socket
import ssl
import struct
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, make_certificate

PASSWORD = "Secret-1"
GUEST_PASSWORD = "guestpw"

BACKUP_REFUSAL = ("450 Login backup mode first(append .back with username , "
                  "example: admin.back)\r\n")
PLACE_REFUSAL = "450 Bad parameters or must not be backup mode\r\n"
SELF_TEST_REFUSAL = "450 Login first or need admin\r\n"


def fmt_regex(fmt):
    """A regular expression for a printf format: numbers where the format
    has conversions, every other character literal."""
    conv = re.compile(r"%(%|-?\d*(?:\.\d+)?(?:I64|ll|l)?[dusxcf])")
    out, pos = "", 0
    for m in conv.finditer(fmt):
        out += re.escape(fmt[pos:m.start()])
        kind = m.group(1)
        if kind == "%":
            out += "%"
        elif kind.endswith("s"):
            out += ".*?"
        elif kind.endswith("c"):
            out += "."
        elif kind.endswith("x"):
            out += "[0-9a-f]+"
        elif kind.endswith("f"):
            out += r"-?\d+\.\d+"
        else:
            out += r"-?\d+"
        pos = m.end()
    return "^" + out + re.escape(fmt[pos:]) + "$"


INFM_FORMAT = (
    "200 %u.%02u(w)[%u %s] ftp session %d:%d(%u)_%I64d:%I64d, http session %d:%d (%d),"
    "fw:%d[%d:%d]:%u:%u:%u map items:%d:%d Ftp %I64d:%I64d Http 0:%I64d CPE:%I64d disk "
    "warning[%I64d:%I64d:%I64d] [ip time:%d hours] Econn session:%d:%I64d:%I64d Debug:%d "
    "Hash(%I64d %I64d) Log:%d(%d:%d:%d:%d MB) Port:%d Mem:%I64d :%I64d :%I64d CPU:%I64d.%03d "
    "[%I64d.%03d] (%I64d: %.4f%%) Pool:%s Record:%s %d Sub:[%d:%d] DOS[%d:%d] Sus:%d Joint "
    "crc:%d (error=%u) Handle:%u ShareDir:%d Joint:%d  Backup:%d %d %I64d %d Io:%d %u Mime:%d "
    "Protect:%d Fmp:%d:%d %s Hmp:%d:%d %s Global:%s Start:%s %d:%d:%d\r\n")

INFO_LINES = [
    "200-Server information (Ipv4=%u Ipv6=%u Max=%u) Version:%d.%02d.%d Debug=%d paral=%d "
    "mempool:%d:%d\r\n",
    "200-Total login  Ipv4:%I64d(%I64d) Ipv6:%I64d(%I64d) deny:%I64d\r\n",
    "200-Ipv4 listen:%s Ipv4 daemon:%s , Ipv6 listen:%s Ipv6 daemon:%s Disk warning "
    "[%I64d:%I64d:%I64d]\r\n",
    "200-Http service:%s connect times=%I64d protect mode=%s mempool:%d:%d\r\n",
    # The fixed data port service always runs.
    "200-Econn connect Ipv4:  %I64d: %I64d Ipv6 [%I64d: %I64d]  Active wait[%d:%d]\r\n",
    "200-Preread system:%s active session:%d total read and msg:%I64d : %I64d\r\n",
    "200-Search thread:%s , time:%I64d Sendmail thread:%s Disk stand-by for linux:%s\r\n",
    "200-File hash [%s]: backup %d normal %d , times(quick):%I64d (full)%I64d\r\n",
]
INFO_SESSION = "200-[%02d] Ipv4:%u.%u.%u.%u level:%d time:%I64d %s %s [%I64d:%I64d:%u(%u)]\r\n"
INFO_END = "200 Up:%I64d Down:%I64d (Http:%I64d)--End\r\n"

FSLS_LINE = ("200-Ipv4(%d:%u) %c %c %c %c %c ip:%s time:%I64d:%I64d user: %s "
             ":%I64d:%I64d:%d %d\r\n")
HSLS_LINE = ("200-%s(%d:%u:%d:%u:%c) lastcode:%d ip:%s key:%I64x step:%u %I64d start:%I64d "
             "dtime:%I64d\r\n")
HINF_LINES = ["200-Orvel web service, ipv4:%s[%I64d] ipv6:%s[%I64d]\r\n",
              "200-Max map itmes:%d[%d] long time itimes[%d]\r\n",
              "200-Max users:%d[%d:%d:%I64d]\r\n"]
HINF_SESSION = "200-Http [%d:%u] step:%u ip=%s map=%d unicode=%I64x time=%I64d(%u:%I64d)\r\n"
VISITOR_SHORT = "200-%s: %s time:%s [%d]\r\n"

# Commands of the administrator: refused before login and to other users.
ADMIN_WORDS = "INFO INFM HINF FSLS HSLS SNAP VFUL VFLS VFCL VHLS VBLS WNLS WLLS FDLS FULS NMAL"
PLACE_WORDS = "SAVS LDIR LFIL AHOT ATOP GHOT GTOP"

# word -> (before login, logged-in user who is not the administrator)
GATES = dict(
    [(w, ("500 Login first\r\n", "550 Unknown command\r\n")) for w in ADMIN_WORDS.split()] +
    [("DLOG", ("500 Login first\r\n", "500 Unknown command\r\n")),
     ("NEWU", ("500 Command unknown\r\n", "500 Command unknown\r\n")),
     ("SETT", (BACKUP_REFUSAL, BACKUP_REFUSAL))] +
    [(w, (SELF_TEST_REFUSAL, SELF_TEST_REFUSAL)) for w in ("TEST", "T256", "TECC")] +
    [(w, ("500 Login first\r\n", None)) for w in PLACE_WORDS.split()])


def lines_of(reply):
    return [l + "\r\n" for l in reply.split("\r\n") if l]


def t256_digest(n):
    """The SHA-256 speed test's digest, computed from its description."""
    buf = bytearray(b"T" * 1048576)
    struct.pack_into("<II", buf, 0, 0, ~n & 0xffffffff)
    sha = hashlib.sha256()
    for k in range(2048):
        struct.pack_into("<II", buf, 409600 + 12 * k, n, (k % 16) * 255 + 383)
        sha.update(buf)
    return sha.hexdigest()


M64 = (1 << 64) - 1


def rotl(x, n):
    n %= 64
    return ((x << n) | (x >> (64 - n))) & M64 if n else x


def checksum_mix(data):
    """The block checksum's three words after every word of `data` was fed."""
    a, b, c, first = 0x6a2e07c1886012a5, 0x2d1933b6f13d4509, 0x368a02112ae5cc71, True
    data = bytes(data) + b"\0" * (-len(data) % 8)
    for (w,) in struct.iter_unpack("<Q", data):
        a ^= w
        b = ((((b >> 32) ^ (w & 0xffffffff)) << 32) |
             ((b & 0xffffffff) ^ (w >> 32) ^ 0x8d23165c))
        a ^= 0x7a58471e << 32
        if first:
            a = rotl(a, 27)
            b = rotl(b, 64 - ((((b & 0xffffffff) >> 24) & 15) + 7))
            c = ((c + b) & M64) ^ (0xffff << 48)
        else:
            b = rotl(b, 64 - 15)
            a = rotl(a, ((a >> 56) & 15) + 17)
            c = (rotl(c, (c & 7) + 3) + a) & M64
            c = (c & ~0xff & M64) | ((c + 1) & 0xff)
        first = not first
    return a, b, c


def block_checksum(data):
    """The 64-bit block checksum, written from its description."""
    if not data:
        return 0x6a2e07c1886012a5
    a, b, c = checksum_mix(data)
    c = ~rotl(c, 25) & M64
    rev = sum(((c >> (16 * k)) & 0xffff) << (16 * (3 - k)) for k in range(4))
    a = ~(a ^ rev) & M64
    a ^= (b & 0xffffffff) << 32
    a ^= b >> 32
    return a or 1


class StatusServer(unittest.TestCase):
    """One server with an administrator, a guest, a share and a backup
    folder; the tests here leave the server as they found it."""
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="orvel_status_")
        for d in ("share", "backup", "outside"):
            os.makedirs(os.path.join(cls.base, d))
        for rel in ("share/file.txt", "backup/own.txt", "outside/keep.txt"):
            with open(os.path.join(cls.base, rel), "wb") as f:
                f.write(b"x")
        os.symlink(os.path.join(cls.base, "outside", "keep.txt"),
                   os.path.join(cls.base, "backup", "link_out"))
        user = {"Active_Mode": 1, "Access_Level": 1}
        accounts = {
            "User_admin": dict(user, Access_Level=9, Access_OutLevel=9, User_Name="admin",
                               Pass_Word=PASSWORD, Backup_dir=os.path.join(cls.base, "backup")),
            "User_guest": dict(user, User_Name="guest", Pass_Word=GUEST_PASSWORD),
            "User_memory": {"Active_Mode": 1, "Access_Level": 2, "Access_alivesecond": 7200},
        }
        settings = {"Log_Level": 100, "NetClose_Enable": 1, "DebugMode_Enable": 1}
        settings.update(cls.settings)
        cls.srv = OrvelServer(settings=settings, accounts=accounts,
                              shares=["0:0*pub*" + os.path.join(cls.base, "share")])
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.base, ignore_errors=True)

    def connect(self, user=None, password=None):
        raw = RawFtp("127.0.0.1", self.srv.port, socket.AF_INET, timeout=60)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        if user:
            self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
            reply = raw.cmd("PASS " + password)
            self.assertTrue(reply.startswith("230 "), reply)
        return raw

    def admin(self, backup=False):
        return self.connect("admin.back" if backup else "admin", PASSWORD)

    def guest(self):
        return self.connect("guest", GUEST_PASSWORD)


class GateTest(StatusServer):
    def test_every_gate_refuses_with_its_own_text(self):
        before, guest = self.connect(), self.guest()
        for word, (refused_before, refused_guest) in GATES.items():
            with self.subTest(word=word):
                self.assertEqual(before.cmd(word + " 1"), refused_before)
                if refused_guest is not None:
                    self.assertEqual(guest.cmd(word + " 1"), refused_guest)
        # Both sessions are still served.
        self.assertEqual(before.cmd("PWD"), "500 Login first\r\n")
        self.assertTrue(guest.cmd("PWD").startswith("257 "))

    def test_backup_mode_and_long_arguments_close_the_place_commands(self):
        backup, plain = self.admin(backup=True), self.admin()
        for word in PLACE_WORDS.split():
            with self.subTest(word=word):
                self.assertEqual(backup.cmd(word), PLACE_REFUSAL)
                self.assertEqual(plain.cmd(word + " " + "a" * 1039), PLACE_REFUSAL)
        # Backup mode is what SETT needs; the self-tests only ask for the
        # administrator.
        self.assertEqual(backup.cmd("SETT 0 0*none.txt"), "200 0 0\r\n")
        self.assertTrue(backup.cmd("TEST").startswith("200 Thread:1 "))


class StatusReplyTest(StatusServer):
    def test_info_lists_the_server_and_every_logged_in_session(self):
        raw = self.admin()
        self.guest()
        lines = lines_of(raw.cmd("INFO"))
        self.assertRegex(lines[-1], fmt_regex(INFO_END))
        fixed = [l for l in lines if not l.startswith("200-[")]
        self.assertEqual(len(fixed), len(INFO_LINES) + 1, lines)
        for line, fmt in zip(fixed, INFO_LINES):
            self.assertRegex(line, fmt_regex(fmt))
        self.assertIn("Ipv4 listen:Yes Ipv4 daemon:Yes", lines[2])
        self.assertIn("200-Http service:Active ", lines[3])
        sessions = [l for l in lines if l.startswith("200-[")]
        for line in sessions:
            self.assertRegex(line, fmt_regex(INFO_SESSION))
        users = sorted(re.search(r" FTP (\S+) \[", l).group(1) for l in sessions)
        self.assertEqual(users, ["admin", "guest"])
        self.assertTrue(any(" level:9 " in l for l in sessions))

    def test_infm_is_one_line_of_the_full_format(self):
        line = self.admin().cmd("INFM")
        self.assertLessEqual(len(line), 1197)
        self.assertRegex(line, fmt_regex(INFM_FORMAT))
        self.assertTrue(line.startswith("200 3.80(w)[1025 -] ftp session "), line)

    def test_session_lists(self):
        raw = self.admin()
        self.guest()
        # An HTTP connection that has not sent its request yet is a session.
        http = socket.create_connection(("127.0.0.1", self.srv.http_port), timeout=10)
        self.addCleanup(http.close)
        for argument in ("", " 0", " 99"):  # a start beyond the last slot starts at 0
            with self.subTest(argument=argument):
                lines = lines_of(raw.cmd("FSLS" + argument))
                self.assertRegex(lines[-1], r"^200 Ftp:\d+\r\n$")
                self.assertGreaterEqual(len(lines) - 1, 2)
                for line in lines[:-1]:
                    self.assertRegex(line, fmt_regex(FSLS_LINE))
                self.assertTrue(any(" user: guest :" in l for l in lines))
        deadline = time.time() + 10
        while True:
            lines = lines_of(raw.cmd("HSLS"))
            if len(lines) > 1 or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertRegex(lines[-1], r"^200 Http:\d+\r\n$")
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], fmt_regex(HSLS_LINE))
        self.assertIn(" ip:127.0.0.1 ", lines[0])
        hinf = lines_of(raw.cmd("HINF"))
        self.assertEqual(hinf[-1], "200 End\r\n")
        for line, fmt in zip(hinf, HINF_LINES):
            self.assertRegex(line, fmt_regex(fmt))
        self.assertTrue(hinf[0].startswith("200-Orvel web service, ipv4:Enable["), hinf[0])
        self.assertEqual(len(hinf), len(HINF_LINES) + 2, hinf)
        self.assertRegex(hinf[3], fmt_regex(HINF_SESSION))

    def test_session_list_follows_a_running_upload(self):
        # The uploading session's worker counts while the lister reads
        # (the ThreadSanitizer stage runs this too).
        up = self.admin(backup=True)
        lister = self.admin()
        reply = up.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.addCleanup(data.close)
        up.send("STOR counted.bin\r\n")
        self.assertTrue(up.line().startswith("150 "))
        chunk = 256 * 1024

        def moved_bytes():
            counts = [int(m.group(1)) for m in re.finditer(r" user: admin :(\d+):\d+:\d+ \d+\r\n",
                                                           lister.cmd("FSLS"))]
            return max(counts, default=0)
        for sent in (chunk, 2 * chunk, 3 * chunk):
            data.sendall(b"c" * chunk)
            deadline = time.time() + 30
            seen = moved_bytes()
            while seen < sent and time.time() < deadline:
                time.sleep(0.01)
                seen = moved_bytes()
            self.assertEqual(seen, sent)
        data.close()
        self.assertEqual(up.line(), "226 Upload done|%d bytes\r\n" % (3 * chunk))
        os.remove(os.path.join(self.base, "backup", "counted.bin"))

    def test_snapshot_file(self):
        raw = self.admin()
        before = set(glob.glob(os.path.join(self.srv.config, "Snap_*.txt")))
        self.assertEqual(raw.cmd("SNAP"), "200 Success\r\n")
        made = set(glob.glob(os.path.join(self.srv.config, "Snap_*.txt"))) - before
        self.assertEqual(len(made), 1)
        name = os.path.basename(made.pop())
        self.assertRegex(name, r"^Snap_\d\d_\d\d_\d\d_\d+_\d\d_\d\d_\d+_\d+\.txt$")
        with open(os.path.join(self.srv.config, name), "rb") as f:
            text = f.read().decode()
        lines = lines_of(text)
        self.assertRegex(lines[0], fmt_regex(FSLS_LINE[4:]))
        self.assertIn("user: admin :", text)
        self.assertTrue(any(re.match(r"^Ftp:\d+\r\n$", l) for l in lines), lines)
        self.assertTrue(any(re.match(fmt_regex(INFM_FORMAT), l) for l in lines), lines)
        # Login lists follow (records are on by default).
        self.assertTrue(any(re.match(fmt_regex(VISITOR_SHORT), l) for l in lines), lines)

    def test_snapshots_in_a_loop_keep_the_newest(self):
        # The server keeps 32 snapshot files: older ones go, the new one stays.
        raw = self.admin()
        pattern = os.path.join(self.srv.config, "Snap_*.txt")
        keep = 32
        for _ in range(keep + 8):
            # A snapshot's name tells the second and the millisecond: two
            # taken within one millisecond share it, the later one replacing
            # the earlier.
            time.sleep(0.002)
            before = set(glob.glob(pattern))
            self.assertEqual(raw.cmd("SNAP"), "200 Success\r\n")
            after = set(glob.glob(pattern))
            self.assertEqual(len(after - before), 1)
            self.assertLessEqual(len(after), keep)
        self.assertEqual(len(after), keep)

    def test_last_logins_and_visitor_lists(self):
        raw = self.admin()
        vful = lines_of(raw.cmd("VFUL"))
        self.assertEqual(vful[-1], "200 End.\r\n")
        self.assertRegex(vful[-2], r"^200-Admin:127\.0\.0\.1 time \d\d:\d\d:\d\d \d+-\d\d-\d\d\r\n$")
        self.assertIn("200-Memory:--\r\n", vful)
        labels = [l[4:].split(":")[0] for l in vful[:-1]]
        # The configured kinds, in the fixed order.
        self.assertEqual([k for k in labels if k != "Guest"], ["Memory", "Admin"])
        # A failed login lands in the bad-visitor list.
        bad = self.connect()
        bad.cmd("USER nobody")
        self.assertEqual(bad.cmd("PASS wrong"), "550 Login failed\r\n")
        cases = [
            ("VFLS", "200 Ftp l-vistor list\r\n", "Ftp"),
            ("VFCL", "200 Ftp c-vistor list\r\n", "Ftp"),
        ]
        for word, last, kind in cases:
            with self.subTest(word=word):
                for _ in range(2):  # the family order alternates; both give the same here
                    lines = lines_of(raw.cmd(word))
                    self.assertEqual(lines[-1], last)
                    self.assertGreaterEqual(len(lines), 2)
                    for line in lines[:-1]:
                        self.assertRegex(line, fmt_regex(VISITOR_SHORT))
                        self.assertTrue(line.startswith("200-%s: 127.0.0.1 time:" % kind))
        vbls = lines_of(raw.cmd("VBLS"))
        self.assertEqual(vbls[-1], "200 Ftp bad vistor list\r\n")
        self.assertRegex(vbls[0], r"^200-Ftp: 127\.0\.0\.1 time:.* \[E_Pass:\d+\]\r\n$")
        # Nothing was uploaded, downloaded or fetched through a link.
        for word in ("FULS", "FDLS", "WNLS", "WLLS", "VHLS"):
            with self.subTest(word=word):
                self.assertEqual(raw.cmd(word), "200 No data\r\n")
        self.assertEqual(raw.cmd("NMAL"), "200 Command OK\r\n")


class StatusUnderTlsTest(unittest.TestCase):
    def test_reports_are_closed_under_tls(self):
        folder = tempfile.mkdtemp(prefix="orvel_status_tls_")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = make_certificate(folder)
        accounts = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                                   "Pass_Word": PASSWORD}}
        with OrvelServer(settings={"Ftpssl_Ipv4": 1}, accounts=accounts,
                         extra_sections={"OrvSvrSetStr": {"TLS_certificatefile": cert,
                                                          "TLS_privatekeyfile": key}}) as srv:
            srv.start()
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            ftp = ftplib.FTP_TLS(context=ctx)
            ftp.connect("127.0.0.1", srv.port, timeout=20)
            self.addCleanup(ftp.close)
            ftp.login("admin", PASSWORD)
            for word, want in (("INFO", "450 This command is disabled under tls-ssl"),
                               ("HINF", "450 This command is disabled under tls_ssl")):
                with self.subTest(word=word):
                    with self.assertRaises(ftplib.error_temp) as e:
                        ftp.sendcmd(word)
                    self.assertEqual(str(e.exception), want)
            self.assertTrue(ftp.sendcmd("INFM").startswith("200 3.80(w)"))
            # Under TLS an administrator may make the memory account from
            # anywhere; this server has none configured.
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("NEWU 1")
            self.assertEqual(str(e.exception), "500 Command unknown")
            ftp.quit()
            srv.stop()


class MemoryAccountTest(StatusServer):
    NAME = r"[A-W][0-9a-f]{8}m"
    PASS = r"T[0-9a-f]{6,}\d{1,5}#[A-Za-z]{5}"

    def parse(self, reply):
        m = re.match(r"^200 (%s) (%s) \| 2 (\d+)\r\n$" % (self.NAME, self.PASS), reply)
        self.assertIsNotNone(m, reply)
        self.assertIn(int(m.group(3)), (1, 2))
        return m.group(1), m.group(2)

    def test_life_of_the_memory_account(self):
        raw = self.admin()
        self.assertEqual(raw.cmd("NEWU -1"), "200 command OK\r\n")
        self.assertEqual(raw.cmd("NEWU"), "400 Memory account not exist!\r\n")
        name, password = self.parse(raw.cmd("NEWU 1"))
        self.assertEqual(self.parse(raw.cmd("NEWU 0")), (name, password))
        self.assertEqual(self.parse(raw.cmd("NEWU")), (name, password))
        mem = self.connect(name, password)
        self.assertEqual(mem.cmd("ROOT"), "202 380 0 common user account\r\n")
        # The memory account's own session may not make another.
        self.assertEqual(mem.cmd("NEWU 1"), "500 Command unknown\r\n")
        # A new account ends the sessions of the old one.
        name2, password2 = self.parse(raw.cmd("NEWU 5"))
        self.assertNotEqual((name2, password2), (name, password))
        self.assertTrue(mem.closed())
        old = self.connect()
        old.cmd("USER " + name)
        self.assertEqual(old.cmd("PASS " + password), "550 Login failed\r\n")
        mem2 = self.connect(name2, password2)
        self.assertEqual(raw.cmd("NEWU -3"), "200 command OK\r\n")
        self.assertTrue(mem2.closed())
        self.assertEqual(raw.cmd("NEWU"), "400 Memory account not exist!\r\n")
        # A session's lines reach the main log when it ends.
        raw.cmd("QUIT")
        log = self.srv.wait_log("Remove memory account", timeout=20)
        self.assertIn("-> Make memory account: %s level=2 [" % name, log)
        self.assertIn("-> Get memory account: %s level=2 [" % name, log)
        # Replies are logged at this level, the passwords are not.
        self.assertIn("Ftp response", log)
        for secret in (password, password2):
            self.assertNotIn(secret, log)
            self.assertNotIn(secret, self.srv.log() or "")

    def test_expiry_removes_the_account(self):
        raw = self.admin()
        name, password = self.parse(raw.cmd("NEWU 1"))
        mem = self.connect(name, password)
        raw.close()
        mem.close()
        self.srv.skew_clock(7300)
        time.sleep(0.5)  # the server reads the skew file every 100 ms
        try:
            late = self.connect()
            late.cmd("USER " + name)
            self.assertEqual(late.cmd("PASS " + password), "550 Login failed\r\n")
            # The daemon tasks clear it within about 20 seconds.
            deadline = time.time() + 40
            while True:
                reply = self.admin().cmd("NEWU")
                if reply == "400 Memory account not exist!\r\n" or time.time() > deadline:
                    break
                time.sleep(1)
            self.assertEqual(reply, "400 Memory account not exist!\r\n")
        finally:
            self.srv.skew_clock(0)
            time.sleep(0.5)


class ServiceCommandTest(StatusServer):
    def test_file_times_in_backup_mode(self):
        raw = self.admin(backup=True)
        own = os.path.join(self.base, "backup", "own.txt")
        outside = os.path.join(self.base, "outside", "keep.txt")
        outside_mtime = os.stat(outside).st_mtime
        cases = [
            ("SETT", "502 Bad parameter\r\n"),
            ("SETT " + "1 2*" + "a" * 1040, "502 Bad parameter\r\n"),
            ("SETT 1 2 own.txt", "502 Bad filename\r\n"),
            ("SETT 1 2*   ", "502 Bad filename[1]\r\n"),
            ("SETT x 2*own.txt", "505 Bad filetime[2]\r\n"),
            ("SETT 1*own.txt", "505 Bad filetime[2]\r\n"),
            ("SETT 1 2*../outside/keep.txt", "502 Bad filename[3]\r\n"),
            ("SETT 0 0*missing.txt", "200 0 0\r\n"),
            ("SETT 0 1500000000*missing.txt", "550 Access failed\r\n"),
            ("SETT 0 1500000000*link_out", "550 Access failed\r\n"),
            ("SETT 1400000000 1600000000*own.txt  ", "200 1400000000 1600000000\r\n"),
            ("SETT 0 -5*own.txt", "200 0 -5\r\n"),
        ]
        for command, want in cases:
            with self.subTest(command=command[:40]):
                self.assertEqual(raw.cmd(command), want)
        self.assertEqual(int(os.stat(own).st_mtime), 1600000000)
        self.assertEqual(os.stat(outside).st_mtime, outside_mtime)

    def test_saved_place_is_shared_by_the_account_only(self):
        raw, other, guest = self.admin(), self.admin(), self.guest()
        self.assertEqual(raw.cmd("SAVS"), "200 Command OK\r\n")  # in the root: cleared
        self.assertEqual(raw.cmd("LDIR"), "450 No dir found\r\n")
        self.assertEqual(raw.cmd("LFIL"), "450 No file found\r\n")
        self.assertTrue(raw.cmd("CWD /pub").startswith("250"))
        self.assertEqual(raw.cmd("SAVS a/b"), "550 Bad filename 1\r\n")
        self.assertEqual(raw.cmd("SAVS " + "n" * 1000), "550 Bad filename 2\r\n")
        self.assertEqual(raw.cmd("SAVS file.txt"), "200 Command OK\r\n")
        self.assertEqual(other.cmd("LDIR"), "201 /pub\r\n")
        self.assertEqual(other.cmd("LFIL"), "200 file.txt\r\n")
        self.assertEqual(guest.cmd("LDIR"), "450 No dir found\r\n")
        self.assertEqual(raw.cmd("SAVS"), "200 Command OK\r\n")
        self.assertEqual(other.cmd("LDIR"), "200 /pub\r\n")
        self.assertEqual(other.cmd("LFIL"), "450 No file found\r\n")

    def test_recommended_resources(self):
        admin, guest = self.admin(), self.guest()
        self.assertTrue(guest.cmd("CWD /pub").startswith("250"))
        self.assertEqual(guest.cmd("AHOT file.txt"), "550 Unknow commmand\r\n")
        self.assertEqual(guest.cmd("ATOP file.txt"), "200 Success add recommend resource\r\n")
        self.assertEqual(admin.cmd("GTOP"), "200 /pub/file.txt\r\n")
        self.assertEqual(admin.cmd("AHOT file.txt"), "450 Failed to add recommend resource\r\n")
        self.assertTrue(admin.cmd("CWD /pub").startswith("250"))
        self.assertEqual(admin.cmd("AHOT a/b"), "450 Failed to add recommend resource\r\n")
        self.assertEqual(admin.cmd("AHOT file.txt"), "200 Success add recommend resource\r\n")
        self.assertEqual(guest.cmd("GHOT"), "200 /pub/file.txt\r\n")
        self.assertEqual(admin.cmd("AHOT"), "201 Clear recommend resource done\r\n")
        self.assertEqual(guest.cmd("GHOT"), "450 No recommend resource found\r\n")
        self.assertEqual(guest.cmd("ATOP"), "201 Clear recommend resource done\r\n")
        self.assertEqual(admin.cmd("GTOP"), "450 No recommend resource found\r\n")


class SelfTestTest(StatusServer):
    def test_lock_and_pool_tests(self):
        raw = self.admin()
        self.assertRegex(raw.cmd("TEST"), r"^200 Thread:1 succ:\d+ fail:\d+\r\n$")
        # Test_function is off: the pool test does nothing.
        self.assertEqual(raw.cmd("TEST 1"), "200 test:0\r\n")

    def test_sha256_speed_test_digest(self):
        raw = self.admin()
        want = {7: t256_digest(7), 380: t256_digest(380)}
        # A missing n scans like 0; each run hashes 2 GiB, so two runs.
        for argument, n in (("7", 7), ("0", 380)):
            with self.subTest(argument=argument):
                m = re.match(r"^200 (\d+) ([0-9a-f]{64})\r\n$", raw.cmd(("T256 " + argument).strip()))
                self.assertIsNotNone(m)
                self.assertEqual(m.group(2), want[n])

    def test_sha256_speed_test_stops_when_the_client_speaks(self):
        raw = self.admin()
        raw.send("T256 9\r\n")
        time.sleep(0.05)
        raw.send("NOOP\r\n")
        self.assertEqual(raw.reply(), "550 0 0\r\n")
        self.assertTrue(raw.reply().startswith("200 Command OK"))

    def test_checksum_speed_test(self):
        pattern = bytearray(b"\x01" * 1024)
        struct.pack_into("<I", pattern, 0, 0x12345678)
        struct.pack_into("<I", pattern, 63 * 4, 0x12345678)
        raw = self.admin()
        # One run: it checksums 1 GiB, slow in a sanitizer build.
        for argument in (" 7",):
            with self.subTest(argument=argument):
                m = re.match(r"^200 Crc rate : (\d+) ms per GB :([0-9a-f]+) ([0-9a-f]+)\r\n$",
                             raw.cmd("TECC" + argument))
                self.assertIsNotNone(m)
                self.assertGreaterEqual(int(m.group(1)), 1)
                self.assertEqual(int(m.group(3), 16), block_checksum(pattern))


class LogCleanTest(StatusServer):
    def test_dlog_empties_the_main_log(self):
        self.admin().cmd("QUIT")  # its lines reach the main log when it ends
        self.srv.wait_log("Logined", timeout=20)
        self.assertEqual(self.admin().cmd("DLOG"), "200 Command done\r\n")
        self.assertNotIn("Logined", self.srv.log() or "")


class SwitchesTest(StatusServer):
    settings = {"Disable_logclean": 1, "Test_function": 1}

    def test_dlog_is_unknown_while_log_cleaning_is_off(self):
        self.assertEqual(self.admin().cmd("DLOG"), "500 Unknown command\r\n")

    def test_memory_pool_test_gets_every_block(self):
        raw = self.admin()
        for _ in range(2):
            self.assertEqual(raw.cmd("TEST 1"), "200 test:0\r\n")
        self.assertTrue(raw.cmd("NOOP").startswith("200 Command OK"))


class BlockChecksumExampleTest(unittest.TestCase):
    def test_the_reference_checksum_matches_the_documented_example(self):
        # The checksum above is only a reference if it is right.
        self.assertEqual(checksum_mix(b"abcdefgh"),
                         (0xd7601b8623c08935, 0xa6092f4a3ae28f26, 0x236c315b65c85b97))


if __name__ == "__main__":
    unittest.main()
