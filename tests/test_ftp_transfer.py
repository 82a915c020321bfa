"""Data connections and file transfers against the real server: downloads
and uploads with curl, lftp, wget and ftplib in every data mode and on both
families, ranges and resumed downloads, the exact replies of the mode and
transfer commands, NOOP and aborts during transfers, the connect and data
time-outs (with the server clock moved forward), a disk that fills up
during an upload, path traversal, and the passive port's peer check with
clients in a network namespace."""
import ftplib
import hashlib
import io
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer

PASSWORD = "Secret-1"
BIG_BYTES = 6 * 1024 * 1024 + 4321   # larger than the socket buffers together
MID_BYTES = 1536 * 1024
SMALL_RECV_BUFFER = 16384
CLIENT_TIMEOUT = 60

START_LINE_PASSIVE = "150 start pasv or fixed connect 1 [Clear]\r\n"
START_LINE_ACTIVE = "150 start port connect 0 [Clear]\r\n"
BACKUP_ONLY = "450 Login backup mode first(append .back with username , example: admin.back)\r\n"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    with open(path, "rb") as f:
        return sha(f.read())


class TransferFixture:
    """Temporary share and backup folders with known files, and a server."""

    def __init__(self, settings=None, extra_sections=None):
        self.dir = tempfile.mkdtemp(prefix="orvel_xfer_")
        self.share = os.path.join(self.dir, "share")
        self.backup = os.path.join(self.dir, "backup")
        self.secret = os.path.join(self.dir, "secret.txt")
        os.makedirs(os.path.join(self.share, "sub"))
        os.makedirs(self.backup)
        with open(self.secret, "w") as f:
            f.write("outside the shares\n")
        self.big = os.urandom(BIG_BYTES)
        self.mid = os.urandom(MID_BYTES)
        self.write(os.path.join(self.share, "big.bin"), self.big)
        self.write(os.path.join(self.share, "sub", "mid.bin"), self.mid)
        self.write(os.path.join(self.share, "empty.bin"), b"")
        self.write(os.path.join(self.backup, "own.bin"), self.mid)
        user = {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9}
        accounts = {
            "User_admin": dict(user, User_Name="admin", Pass_Word=PASSWORD,
                               Backup_dir=self.backup + "/"),
            "User_guest": dict(user, Access_Level=1, Access_OutLevel=1, User_Name="guest",
                               Pass_Word="guestpw"),
            "User_friend": dict(user, User_Name="slow", Pass_Word="slowpw",
                                Access_speedlimit=1000000),
        }
        s = {"Ipv6_Enable": 1, "Log_Level": 11}
        s.update(settings or {})
        self.srv = OrvelServer(settings=s, accounts=accounts, shares=["0:0*pub*%s/" % self.share],
                               extra_sections=extra_sections)
        self.srv.start()

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def close(self):
        self.srv.stop()
        self.srv.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, path, user="admin", family=4):
        host = "[::1]" if family == 6 else "127.0.0.1"
        port = self.srv.port6 if family == 6 else self.srv.port
        return "ftp://%s:%s@%s:%d/%s" % (user, PASSWORD, host, port, path)


class ServerCase(unittest.TestCase):
    settings = None

    @classmethod
    def setUpClass(cls):
        cls.fx = TransferFixture(cls.settings)
        cls.srv = cls.fx.srv

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def local_dir(self):
        d = tempfile.mkdtemp(prefix="orvel_client_")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def run_tool(self, args, cwd=None):
        r = subprocess.run(args, capture_output=True, timeout=CLIENT_TIMEOUT, cwd=cwd)
        self.assertEqual(r.returncode, 0, "%s failed: %s" % (args[0], r.stderr.decode(errors="replace")))
        return r.stdout

    def connect(self, family=4, source=None):
        host = "::1" if family == 6 else "127.0.0.1"
        port = self.srv.port6 if family == 6 else self.srv.port
        raw = RawFtp(host, port, socket.AF_INET6 if family == 6 else socket.AF_INET,
                     source=source, timeout=20)
        self.addCleanup(raw.close)
        self.assertTrue(raw.line().startswith("220 "))
        return raw

    def login(self, user="admin", password=PASSWORD, family=4, source=None):
        raw = self.connect(family, source)
        self.assertTrue(raw.cmd("USER " + user).startswith("331 "))
        self.assertTrue(raw.cmd("PASS " + password).startswith("230 "))
        return raw

    def passive(self, raw, family=4, recv_buffer=None, source=None, send_buffer=None):
        """EPSV (or PASV on IPv4 with family 0): the connected data socket."""
        if family == 0:
            reply = raw.cmd("PASV")
            m = re.match(r"^227 Entering pasv mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\r\n$", reply)
            self.assertIsNotNone(m, reply)
            host, port = ".".join(m.group(1, 2, 3, 4)), int(m.group(5)) * 256 + int(m.group(6))
            fam = socket.AF_INET
        else:
            reply = raw.cmd("EPSV")
            m = re.match(r"^229 Entering extend pasv mode \(\|\|\|(\d+)\|\)\r\n$", reply)
            self.assertIsNotNone(m, reply)
            host, fam = ("::1", socket.AF_INET6) if family == 6 else ("127.0.0.1", socket.AF_INET)
            port = int(m.group(1))
        data = socket.socket(fam, socket.SOCK_STREAM)
        self.addCleanup(data.close)
        data.settimeout(20)
        if recv_buffer:
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, recv_buffer)
        if send_buffer:
            data.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        if source:
            data.bind((source, 0))
        data.connect((host, port))
        return data

    @staticmethod
    def read_all(sock):
        chunks = []
        while True:
            b = sock.recv(1 << 16)
            if not b:
                return b"".join(chunks)
            chunks.append(b)

    @staticmethod
    def read_some(sock, count):
        got = b""
        while len(got) < count:
            b = sock.recv(count - len(got))
            if not b:
                break
            got += b
        return got


class ClientTransferTest(ServerCase):
    """Standard clients, as users run them."""

    def test_curl_download_in_every_data_mode(self):
        cases = [
            (4, []),                                         # EPSV
            (4, ["--disable-epsv"]),                         # PASV
            (4, ["--ftp-port", "127.0.0.1"]),                # EPRT
            (4, ["--ftp-port", "127.0.0.1", "--disable-eprt"]),  # PORT
            (6, []),                                         # EPSV on IPv6
            (6, ["--ftp-port", "::1"]),                      # EPRT |2| on IPv6
        ]
        want = sha(self.fx.big)
        for family, extra in cases:
            with self.subTest(family=family, args=extra):
                out = self.run_tool(["curl", "-sS", "--max-time", "50", *extra,
                                     self.fx.url("pub/big.bin", family=family)])
                self.assertEqual(sha(out), want)

    def test_curl_ranges_resume_at_the_right_byte(self):
        data = self.fx.big
        for rng, want in (("1000-1999", data[1000:2000]), ("5000000-", data[5000000:]),
                          ("0-0", data[:1]), ("%d-" % (len(data) - 7), data[-7:])):
            with self.subTest(range=rng):
                out = self.run_tool(["curl", "-sS", "--max-time", "50", "-r", rng,
                                     self.fx.url("pub/big.bin")])
                self.assertEqual(out, want)

    def test_curl_upload_and_append_in_the_backup_view(self):
        local = self.local_dir()
        part1, part2 = os.urandom(700000), os.urandom(333333)
        TransferFixture.write(os.path.join(local, "p1"), part1)
        TransferFixture.write(os.path.join(local, "p2"), part2)
        self.run_tool(["curl", "-sS", "--max-time", "50", "-T", os.path.join(local, "p1"),
                       self.fx.url("curl_up.bin", user="admin.BACK")])
        self.run_tool(["curl", "-sS", "--max-time", "50", "-a", "-T", os.path.join(local, "p2"),
                       self.fx.url("curl_up.bin", user="admin.BACK")])
        self.assertEqual(file_sha(os.path.join(self.fx.backup, "curl_up.bin")), sha(part1 + part2))
        # And back down through the backup view, actively over IPv6.
        out = self.run_tool(["curl", "-sS", "--max-time", "50", "--ftp-port", "::1",
                             self.fx.url("curl_up.bin", user="admin.BACK", family=6)])
        self.assertEqual(sha(out), sha(part1 + part2))

    def test_curl_upload_needs_the_backup_view(self):
        local = self.local_dir()
        TransferFixture.write(os.path.join(local, "x"), b"data")
        r = subprocess.run(["curl", "-sS", "--max-time", "30", "-T", os.path.join(local, "x"),
                            self.fx.url("x.bin")], capture_output=True, timeout=CLIENT_TIMEOUT)
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.fx.backup, "x.bin")))

    def test_lftp_get_put_mirror_passive_and_active(self):
        local = self.local_dir()
        up = os.urandom(900000)
        TransferFixture.write(os.path.join(local, "lftp_up.bin"), up)
        for family in (4, 6):
            host, port = ("::1", self.srv.port6) if family == 6 else ("127.0.0.1", self.srv.port)
            for passive in ("true", "false"):
                with self.subTest(family=family, passive=passive):
                    tag = "%d_%s" % (family, passive)
                    got = os.path.join(local, "got_" + tag)
                    mirror = os.path.join(local, "mirror_" + tag)
                    script = ("set ftp:passive-mode %s; set net:max-retries 1; set net:timeout 20; "
                              "set ftp:use-feat false; get pub/big.bin -o %s; mirror pub/sub %s"
                              % (passive, got, mirror))
                    self.run_tool(["lftp", "-u", "admin," + PASSWORD, "-p", str(port),
                                   "-e", script + "; quit", host])
                    self.assertEqual(file_sha(got), sha(self.fx.big))
                    self.assertEqual(file_sha(os.path.join(mirror, "mid.bin")), sha(self.fx.mid))
                    script = ("set ftp:passive-mode %s; set net:max-retries 1; set net:timeout 20; "
                              "put %s -o lftp_%s.bin" % (passive, os.path.join(local, "lftp_up.bin"), tag))
                    self.run_tool(["lftp", "-u", "admin.BACK," + PASSWORD, "-p", str(port),
                                   "-e", script + "; quit", host])
                    self.assertEqual(file_sha(os.path.join(self.fx.backup, "lftp_%s.bin" % tag)),
                                     sha(up))

    def test_ftplib_retr_stor_and_rest(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(f.close)
        f.login("admin.BACK", PASSWORD)
        chunks = []
        f.retrbinary("RETR own.bin", chunks.append)
        self.assertEqual(b"".join(chunks), self.fx.mid)
        chunks = []
        f.retrbinary("RETR own.bin", chunks.append, rest=123457)
        self.assertEqual(b"".join(chunks), self.fx.mid[123457:])
        payload = os.urandom(1234567)
        self.assertEqual(f.storbinary("STOR py_up.bin", io.BytesIO(payload)),
                         "226 Upload done|%d bytes" % len(payload))
        self.assertEqual(file_sha(os.path.join(self.fx.backup, "py_up.bin")), sha(payload))
        f.set_pasv(False)
        chunks = []
        f.retrbinary("RETR py_up.bin", chunks.append)
        self.assertEqual(sha(b"".join(chunks)), sha(payload))
        f.quit()

    def test_wget_download(self):
        local = self.local_dir()
        out = os.path.join(local, "w.bin")
        self.run_tool(["wget", "-q", "-T", "30", "-t", "1", "-O", out, self.fx.url("pub/sub/mid.bin")])
        self.assertEqual(file_sha(out), sha(self.fx.mid))
        self.run_tool(["wget", "-q", "-T", "30", "-t", "1", "--no-passive-ftp", "-O", out,
                       self.fx.url("pub/big.bin")])
        self.assertEqual(file_sha(out), sha(self.fx.big))

    def test_speed_limited_download_is_complete(self):
        # The limited path reads the file block by block itself.
        out = self.run_tool(["curl", "-sS", "--max-time", "50",
                             "ftp://slow:slowpw@127.0.0.1:%d/pub/sub/mid.bin" % self.srv.port])
        self.assertEqual(sha(out), sha(self.fx.mid))


class ModeCommandTest(ServerCase):
    """Exact replies of the data mode and transfer commands."""

    def test_mode_command_replies(self):
        v4 = [
            ("PORT 10,0,0,5,4,0", "200 Command OK\r\n"),
            ("PORT 10,0,0,5,3,255", "500 Out of range\r\n"),
            ("PORT 10,0,0,5,256,0", "500 Bad parameter\r\n"),
            ("PORT 10,0,0,5,4,256", "500 Bad parameter\r\n"),
            ("PORT 256,0,0,5,4,0", "200 Command OK\r\n"),
            ("PORT", "500 Bad parameter\r\n"),
            ("EPRT |2|::1|1023|", "502 Bad protocol , use (1)\r\n"),
            ("EPRT |1|127.0.0.1|5000|", "200 Command OK\r\n"),
            ("EPRT |7|127.0.0.1|5000|", "502 Bad protocol , use (1)\r\n"),
            ("EPRT", "500 Bad parameter\r\n"),
            ("EPSV 2", "522 use (1)\r\n"),
            ("EPSV x", "522 use (1)\r\n"),
            ("TYPE I", "200 Type set to I\r\n"),
            ("TYPE a", "200 Please set type to I\r\n"),
            ("TYPE", "500 Type must set to I\r\n"),
            ("REST", "500 Bad parameter\r\n"),
            ("REST x", "500 Bad parameter\r\n"),
            ("REST 0", "350 Reset at 0\r\n"),
            ("ABOR", "226 Transmit aborted!\r\n"),
            ("RETR", "502 Bad filename\r\n"),
            ("STOR x", BACKUP_ONLY),
            ("APPE x", BACKUP_ONLY),
            ("STOU x", BACKUP_ONLY),
        ]
        v6 = [
            ("PASV", "500 Use EPSV please\r\n"),
            ("EPSV 1", "522 use (2)\r\n"),
            ("EPRT |1|127.0.0.1|1023|", "502 Bad protocol , use (2)\r\n"),
        ]
        for family, table in ((4, v4), (6, v6)):
            raw = self.login(family=family)
            for command, want in table:
                with self.subTest(family=family, command=command):
                    self.assertEqual(raw.cmd(command), want)
            for command in ("EPSV ALL", "EPSV all", "EPSV"):
                self.assertRegex(raw.cmd(command), r"^229 Entering extend pasv mode \(\|\|\|\d+\|\)\r\n$")
        raw = self.login()
        self.assertRegex(raw.cmd("PASV"), r"^227 Entering pasv mode \(127,0,0,1,\d+,\d+\)\r\n$")
        self.assertRegex(raw.cmd("EPSV 1"), r"^229 ")
        self.assertEqual(self.connect().cmd("PORT 127,0,0,1,4,0"), "500 Login first\r\n")

    def test_transfers_need_a_ready_data_connection(self):
        raw = self.login("admin.BACK")
        for command in ("RETR own.bin", "STOR x.bin"):
            with self.subTest(command=command):
                self.assertEqual(raw.cmd(command), "500 Socket not ready\r\n")
        self.assertEqual(raw.cmd("REST 10"), "450 Socket not ready\r\n")
        # A NOOP between EPSV and RETR discards the listener.
        raw.cmd("EPSV")
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")
        self.assertEqual(raw.cmd("RETR own.bin"), "500 Socket not ready\r\n")
        # So does a refused PORT.
        raw.cmd("EPSV")
        self.assertEqual(raw.cmd("PORT 1,2,3,4,0,80"), "500 Out of range\r\n")
        self.assertEqual(raw.cmd("RETR own.bin"), "500 Socket not ready\r\n")

    def test_port_connects_to_the_control_peer(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        port = listener.getsockname()[1]
        raw = self.login()
        raw.cmd("CWD pub")
        # The address numbers name some other host; the server connects back
        # to this client all the same.
        self.assertEqual(raw.cmd("PORT 10,0,0,5,%d,%d" % (port >> 8, port & 255)), "200 Command OK\r\n")
        raw.send("RETR sub/mid.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_ACTIVE)
        conn, peer = listener.accept()
        self.addCleanup(conn.close)
        self.assertEqual(peer[0], "127.0.0.1")
        self.assertEqual(sha(self.read_all(conn)), sha(self.fx.mid))
        self.assertEqual(raw.line(), "226 Transfer done\r\n")

    def test_active_connection_refused_answers_460(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()  # nobody listens there now
        raw = self.login()
        raw.cmd("CWD pub")
        raw.cmd("EPRT |1|127.0.0.1|%d|" % port)
        raw.send("RETR big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_ACTIVE)
        self.assertEqual(raw.line(), "460 Connect aborted!\r\n")
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")

    def test_rest_before_pasv_is_lost_and_after_it_used(self):
        raw = self.login()
        raw.cmd("CWD pub")
        self.assertEqual(raw.cmd("REST 1000"), "450 Socket not ready\r\n")
        data = self.passive(raw, family=0)
        raw.send("RETR sub/mid.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        self.assertEqual(sha(self.read_all(data)), sha(self.fx.mid))
        self.assertEqual(raw.line(), "226 Transfer done\r\n")
        # A negative offset is refused and cleared.
        data = self.passive(raw, family=0)
        self.assertEqual(raw.cmd("REST 1000"), "350 Reset at 1000\r\n")
        self.assertEqual(raw.cmd("REST -5"), "500 Bad parameter\r\n")
        raw.send("RETR sub/mid.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        self.assertEqual(sha(self.read_all(data)), sha(self.fx.mid))
        self.assertEqual(raw.line(), "226 Transfer done\r\n")

    def test_resumed_download_starts_at_the_offset(self):
        raw = self.login()
        raw.cmd("CWD pub")
        for offset in (1000, MID_BYTES - 1, MID_BYTES, MID_BYTES + 50):
            with self.subTest(offset=offset):
                reply = raw.cmd("EPSV")
                port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
                self.assertEqual(raw.cmd("REST %d" % offset), "350 Reset at %d\r\n" % offset)
                data = socket.create_connection(("127.0.0.1", port), timeout=20)
                self.addCleanup(data.close)
                raw.send("RETR sub/mid.bin\r\n")
                self.assertEqual(raw.line(), START_LINE_PASSIVE)
                self.assertEqual(self.read_all(data), self.fx.mid[offset:])
                self.assertEqual(raw.line(), "226 Transfer done\r\n")


class DuringTransferTest(ServerCase):
    """The control connection while a transfer runs or waits."""

    def start_big_download(self, raw, family=4):
        raw.cmd("CWD pub")
        data = self.passive(raw, family=family, recv_buffer=SMALL_RECV_BUFFER)
        raw.send("RETR big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        head = self.read_some(data, 100000)
        self.assertEqual(head, self.fx.big[:100000])
        return data, head

    def test_noop_keeps_a_download_going(self):
        for family in (4, 6):
            with self.subTest(family=family):
                raw = self.login(family=family)
                data, head = self.start_big_download(raw, family)
                for _ in range(3):
                    self.assertRegex(raw.cmd("noop"), r"^200 Command OK\(\d+\)\r\n$")
                    head += self.read_some(data, 50000)
                rest = self.read_all(data)
                self.assertEqual(sha(head + rest), sha(self.fx.big))
                self.assertEqual(raw.line(), "226 Transfer done\r\n")
                self.assertEqual(raw.cmd("PWD"), '257 "/pub" is current path\r\n')

    def test_another_command_aborts_a_download_and_then_runs(self):
        raw = self.login()
        data, _ = self.start_big_download(raw)
        raw.send("PWD\r\n")
        self.assertEqual(raw.line(), "426 Transfer aborted\r\n")
        self.assertEqual(raw.line(), '257 "/pub" is current path\r\n')
        data.settimeout(10)
        try:
            rest = self.read_all(data)
        except ConnectionResetError:
            rest = b""
        self.assertLess(len(rest), BIG_BYTES - 100000)
        # ABOR after an aborted transfer, as clients send it.
        self.assertEqual(raw.cmd("ABOR"), "226 Transmit aborted!\r\n")

    def test_command_while_waiting_for_the_data_connection(self):
        raw = self.login()
        raw.cmd("CWD pub")
        raw.cmd("EPSV")
        raw.send("RETR big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        time.sleep(0.3)
        raw.send("PWD\r\n")
        self.assertEqual(raw.line(), "460 Connect aborted!\r\n")
        self.assertEqual(raw.line(), '257 "/pub" is current path\r\n')

    def test_client_closing_the_data_connection_mid_download(self):
        raw = self.login()
        data, _ = self.start_big_download(raw)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        data.close()
        self.assertEqual(raw.line(), "426 Transfer failed\r\n")
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")
        # The session still transfers.
        data = self.passive(raw)
        raw.send("RETR sub/mid.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        self.assertEqual(sha(self.read_all(data)), sha(self.fx.mid))
        self.assertEqual(raw.line(), "226 Transfer done\r\n")

    def test_pipelined_command_after_retr_is_refused(self):
        raw = self.login()
        raw.cmd("CWD pub")
        raw.cmd("EPSV")
        raw.send("RETR big.bin\r\nPWD\r\n")
        self.assertEqual(raw.line(), "426 Transfer aborted!\r\n")
        self.assertEqual(raw.line(), '257 "/pub" is current path\r\n')

    def test_upload_noop_abort_and_client_close(self):
        # With small buffers on this side, a finished send of much more
        # than they hold shows that the server is reading: the transfer
        # runs, and control input no longer counts as a connect abort.
        raw = self.login("admin.BACK")
        data = self.passive(raw, send_buffer=SMALL_RECV_BUFFER)
        raw.send("STOR during.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        data.sendall(b"a" * 2000000)
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")
        data.sendall(b"b" * 100000)
        data.close()
        self.assertEqual(raw.line(), "226 Upload done|2100000 bytes\r\n")
        with open(os.path.join(self.fx.backup, "during.bin"), "rb") as f:
            self.assertEqual(f.read(), b"a" * 2000000 + b"b" * 100000)
        # Any other command aborts an upload; the part received stays.
        data = self.passive(raw, send_buffer=SMALL_RECV_BUFFER)
        raw.send("STOR during2.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        data.sendall(b"c" * 2000000)
        raw.send("PWD\r\n")
        self.assertEqual(raw.line(), "426 Upload aborted\r\n")
        self.assertEqual(raw.line(), '257 "/" is current path\r\n')


class UploadRulesTest(ServerCase):

    def store(self, raw, command, payload, start=START_LINE_PASSIVE):
        data = self.passive(raw)
        raw.send(command + "\r\n")
        first = raw.line()
        if first != start:
            return first
        data.sendall(payload)
        data.close()
        return raw.line()

    def test_stou_makes_a_unique_name(self):
        raw = self.login("admin.BACK")
        self.assertEqual(self.store(raw, "STOU uniq.txt", b"one"), "226 Upload done|3 bytes\r\n")
        self.assertEqual(self.store(raw, "STOU uniq.txt", b"two"), "226 Upload done|3 bytes\r\n")
        names = sorted(n for n in os.listdir(self.fx.backup) if n.endswith("uniq.txt"))
        self.assertEqual(len(names), 2)
        self.assertEqual(names[0], "uniq.txt")
        self.assertRegex(names[1], r"^uq[0-9a-f]+_[0-9a-f]+_[0-9a-f]+_[0-9a-f]+_uniq\.txt$")
        with open(os.path.join(self.fx.backup, names[1]), "rb") as f:
            self.assertEqual(f.read(), b"two")

    def test_stor_truncates_and_appe_appends(self):
        raw = self.login("admin.BACK")
        self.assertEqual(self.store(raw, "STOR ta.txt", b"0123456789"), "226 Upload done|10 bytes\r\n")
        self.assertEqual(self.store(raw, "STOR ta.txt", b"abc"), "226 Upload done|3 bytes\r\n")
        self.assertEqual(self.store(raw, "APPE ta.txt", b"def"), "226 Upload done|3 bytes\r\n")
        with open(os.path.join(self.fx.backup, "ta.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abcdef")
        # An absolute path names a folder below the backup root.
        os.makedirs(os.path.join(self.fx.backup, "deep"), exist_ok=True)
        self.assertEqual(self.store(raw, "STOR /deep/x.txt", b"xy"), "226 Upload done|2 bytes\r\n")
        self.assertTrue(os.path.exists(os.path.join(self.fx.backup, "deep", "x.txt")))
        # A missing folder fails after the data setup.
        self.assertEqual(raw.cmd("EPSV")[:4], "229 ")
        self.assertEqual(raw.cmd("STOR /missing/x.txt"), "500 Upload failed [check folder]\r\n")

    def test_bad_upload_names(self):
        raw = self.login("admin.BACK")
        for command in ("STOU a/b.txt", "STOU /b.txt", "STOR a/b.txt", "STOR ../x.txt",
                        "STOR /../../x.txt", "STOR ..\\..\\x.txt", "STOR /deep/", "STOR x:y",
                        "STOR ..", "STOR /a/../../x.txt", "APPE /./x.txt"):
            with self.subTest(command=command):
                raw.cmd("EPSV")
                self.assertEqual(raw.cmd(command), "500 Bad filename\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.fx.dir, "x.txt")))

    def test_path_traversal_in_retr_is_refused(self):
        secret = os.path.relpath(self.fx.secret, self.fx.share)   # ../secret.txt
        cases = [
            ("admin", "RETR ../secret.txt", "502 Bad filename\r\n"),
            ("admin", "RETR /pub/../secret.txt", "502 Bad filename\r\n"),
            ("admin", "RETR ..\\secret.txt", "502 Bad filename\r\n"),
            ("admin", "RETR /pub/%2e%2e/secret.txt", "505 File not exist\r\n"),
            ("admin", "RETR " + self.fx.secret, "505 File not exist\r\n"),
            ("admin", "RETR ..", "505 File not exist\r\n"),
            ("admin.BACK", "RETR ../secret.txt", "502 Bad filename\r\n"),
            ("admin.BACK", "RETR /..", "502 Bad filename\r\n"),
            ("admin.BACK", "RETR " + os.path.join("..", secret), "502 Bad filename\r\n"),
        ]
        for user, command, want in cases:
            with self.subTest(user=user, command=command):
                raw = self.login(user)
                if user == "admin":
                    raw.cmd("CWD pub")
                raw.cmd("EPSV")
                self.assertEqual(raw.cmd(command), want)

    def test_guest_below_the_share_level_gets_505(self):
        # The share needs level 0, the guest has 1: allowed. A missing file
        # and a folder are not downloadable.
        raw = self.login("guest", "guestpw")
        raw.cmd("CWD pub")
        for name in ("nothere.bin", "sub"):
            raw.cmd("EPSV")
            self.assertEqual(raw.cmd("RETR " + name), "505 File not exist\r\n")

    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_disk_full_during_upload(self):
        full = os.path.join(self.fx.backup, "full")
        os.makedirs(full)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full], capture_output=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % r.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", full], capture_output=True)
        raw = self.login("admin.BACK")
        data = self.passive(raw)
        raw.send("STOR /full/too_big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)

        def send():
            try:
                data.sendall(os.urandom(4 * 1024 * 1024))
                data.close()
            except OSError:
                pass
        t = threading.Thread(target=send)
        t.start()
        reply = raw.line()
        t.join(30)
        m = re.match(r"^426 Upload failed:io \|(\d+) bytes\r\n$", reply)
        self.assertIsNotNone(m, reply)
        self.assertGreater(int(m.group(1)), 1024 * 1024 - 4096)
        # The session goes on.
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")
        self.assertEqual(raw.cmd("PWD"), '257 "/" is current path\r\n')
        os.unlink(os.path.join(full, "too_big.bin"))
        data = self.passive(raw)
        raw.send("STOR /full/fits.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        data.sendall(b"z" * 5000)
        data.close()
        self.assertEqual(raw.line(), "226 Upload done|5000 bytes\r\n")


class PeerCheckOnLoopbackTest(ServerCase):
    def test_foreign_connection_to_the_passive_port_is_dropped(self):
        raw = self.login(source="127.0.0.1")
        raw.cmd("CWD pub")
        reply = raw.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        # Another address of this machine comes first.
        intruder = socket.socket()
        self.addCleanup(intruder.close)
        intruder.settimeout(10)
        intruder.bind(("127.0.0.2", 0))
        intruder.connect(("127.0.0.1", port))
        raw.send("RETR sub/mid.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        try:
            stolen = self.read_all(intruder)
        except ConnectionResetError:
            stolen = b""
        self.assertEqual(stolen, b"")
        # The session's own client is still served.
        data = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.addCleanup(data.close)
        self.assertEqual(sha(self.read_all(data)), sha(self.fx.mid))
        self.assertEqual(raw.line(), "226 Transfer done\r\n")


class TimeLimitTest(unittest.TestCase):
    """Each case moves the server's clock forward, so it has its own server."""

    def setUp(self):
        self.fx = TransferFixture()
        self.addCleanup(self.fx.close)
        self.skew = 0

    def advance(self, seconds):
        self.skew += seconds
        self.fx.srv.skew_clock(self.skew)

    def login(self, user="admin"):
        raw = RawFtp("127.0.0.1", self.fx.srv.port, timeout=20)
        self.addCleanup(raw.close)
        raw.line()
        raw.cmd("USER " + user)
        self.assertTrue(raw.cmd("PASS " + PASSWORD).startswith("230 "))
        return raw

    def test_connect_download_and_upload_time_limits(self):
        # Nobody connects to the passive port: 65 seconds, then 425.
        raw = self.login()
        raw.cmd("CWD pub")
        raw.cmd("EPSV")
        raw.send("RETR big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        time.sleep(0.5)
        self.advance(70)
        self.assertEqual(raw.line(), "425 Connect failed\r\n")
        self.assertRegex(raw.cmd("NOOP"), r"^200 Command OK\(\d+\)\r\n$")
        # A client that stops reading: the send time-out (188 s) ends it.
        reply = raw.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        data = socket.socket()
        self.addCleanup(data.close)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RECV_BUFFER)
        data.connect(("127.0.0.1", port))
        raw.send("RETR big.bin\r\n")
        self.assertEqual(raw.line(), START_LINE_PASSIVE)
        time.sleep(1.5)
        self.advance(200)
        self.assertEqual(raw.line(), "426 Transfer timeout\r\n")
        data.close()
        # An upload that stops sending: the receive time-out.
        up = self.login("admin.BACK")
        reply = up.cmd("EPSV")
        port = int(re.search(r"\|\|\|(\d+)\|", reply).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.addCleanup(data.close)
        up.send("STOR slow.bin\r\n")
        self.assertEqual(up.line(), START_LINE_PASSIVE)
        data.sendall(b"q" * 1000)
        time.sleep(1.0)
        self.advance(200)
        self.assertEqual(up.line(), "426 Upload recv timeout\r\n")
        with open(os.path.join(self.fx.backup, "slow.bin"), "rb") as f:
            self.assertEqual(f.read(), b"q" * 1000)


class TlsDataChannelTest(ServerCase):
    """Protected data connections (AUTH TLS, PROT P) through the same loops."""

    @classmethod
    def setUpClass(cls):
        cls.cert_dir = tempfile.mkdtemp(prefix="orvel_cert_")
        cls.cert, cls.key = (os.path.join(cls.cert_dir, n) for n in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cls.key,
                        "-out", cls.cert, "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True)
        extra = {"OrvSvrSetStr": {"TLS_certificatefile": cls.cert, "TLS_privatekeyfile": cls.key}}
        cls.fx = TransferFixture({"Ftpssl_Ipv4": 1}, extra)
        cls.srv = cls.fx.srv

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def tls_client(self, user="admin.BACK"):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        f = ftplib.FTP_TLS(context=ctx)
        f.connect("127.0.0.1", self.srv.port, timeout=30)
        self.addCleanup(f.close)
        f.login(user, PASSWORD)
        f.prot_p()
        return f

    def test_ftplib_protected_download_and_upload(self):
        f = self.tls_client()
        payload = os.urandom(2345678)
        for passive in (True, False):
            with self.subTest(passive=passive):
                f.set_pasv(passive)
                name = "tls_%d.bin" % passive
                self.assertEqual(f.storbinary("STOR " + name, io.BytesIO(payload)),
                                 "226 Upload done|%d bytes" % len(payload))
                self.assertEqual(file_sha(os.path.join(self.fx.backup, name)), sha(payload))
                chunks = []
                self.assertEqual(f.retrbinary("RETR " + name, chunks.append), "226 Transfer done")
                self.assertEqual(sha(b"".join(chunks)), sha(payload))

    def test_lftp_protected_get_and_put(self):
        local = self.local_dir()
        up = os.urandom(1500000)
        TransferFixture.write(os.path.join(local, "up.bin"), up)
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; "
                  "set net:max-retries 1; set net:timeout 20; put %s -o lftp_tls.bin; get own.bin -o %s; quit"
                  % (os.path.join(local, "up.bin"), os.path.join(local, "got.bin")))
        self.run_tool(["lftp", "-u", "admin.BACK," + PASSWORD, "-p", str(self.srv.port), "-e", script,
                       "127.0.0.1"])
        self.assertEqual(file_sha(os.path.join(self.fx.backup, "lftp_tls.bin")), sha(up))
        self.assertEqual(file_sha(os.path.join(local, "got.bin")), sha(self.fx.mid))

    def test_protected_downloads_end_exactly_at_block_edges(self):
        # The records of a protected download stay gathered from one 512 KiB
        # block to the next; the end of the file goes out with the close
        # notify. Every size around a block edge arrives whole.
        block = 512 * 1024
        f = self.tls_client()
        for size in (0, 1, block - 1, block, block + 1, 3 * block, 3 * block + 7):
            with self.subTest(size=size):
                payload = os.urandom(size)
                name = "edge_%d.bin" % size
                TransferFixture.write(os.path.join(self.fx.backup, name), payload)
                chunks = []
                self.assertEqual(f.retrbinary("RETR " + name, chunks.append), "226 Transfer done")
                self.assertEqual(sha(b"".join(chunks)), sha(payload))
        # A resumed download from inside a block ends the same way.
        f.sendcmd("TYPE I")
        chunks = []
        self.assertEqual(f.retrbinary("RETR edge_%d.bin" % (3 * block + 7), chunks.append,
                                      rest=block + 3), "226 Transfer done")
        with open(os.path.join(self.fx.backup, "edge_%d.bin" % (3 * block + 7)), "rb") as fh:
            self.assertEqual(sha(b"".join(chunks)), sha(fh.read()[block + 3:]))

    def protected_download_under_way(self):
        # A protected RETR of big.bin whose first 50,000 bytes were read.
        f = self.tls_client("admin")
        f.cwd("pub")
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big.bin")
        self.addCleanup(conn.close)
        self.assertEqual(len(self.read_some(conn, 50000)), 50000)
        return f, conn

    def test_protected_download_times_out_when_the_client_stops_reading(self):
        f, conn = self.protected_download_under_way()
        # The socket fills and the sends find no room; past
        # Timeout_Ftpdatasndtimeout (188 s) without progress the transfer ends.
        time.sleep(1.0)
        self.addCleanup(self.srv.skew_clock, 0)
        self.srv.skew_clock(400)
        self.assertEqual(f.getline(), "426 Transfer timeout")

    def test_noop_on_an_encrypted_control_connection_aborts(self):
        f, conn = self.protected_download_under_way()
        f.putline("NOOP")
        self.assertEqual(f.getline(), "426 Transfer aborted")
        self.assertRegex(f.getline(), r"^200 Command OK\(\d+\)$")


# ---------------------------------------------------------------------------
# A client on another host: a network namespace joined to this one by a
# veth pair, with documentation addresses. Unreachable routes for the
# documentation prefixes keep every packet on this machine.

NS_CLIENT = r"""
import hashlib, re, socket, sys
sys.path.insert(0, sys.argv[1])
from ftp_raw import RawFtp
host, port, family = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fam = socket.AF_INET6 if family == 6 else socket.AF_INET
raw = RawFtp(host, port, fam, timeout=20)
raw.line()
raw.cmd("USER admin")
print(raw.cmd("PASS Secret-1").strip(), flush=True)
raw.cmd("CWD pub")
if family == 6:
    data_port = int(re.search(r"\|\|\|(\d+)\|", raw.cmd("EPSV")).group(1))
else:
    m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", raw.cmd("PASV"))
    data_port = int(m.group(5)) * 256 + int(m.group(6))
print(data_port, flush=True)
sys.stdin.readline()
raw.send("RETR sub/mid.bin\r\n")
print(raw.line().strip(), flush=True)
d = socket.create_connection((host, data_port), timeout=20)
got = b""
while True:
    b = d.recv(65536)
    if not b:
        break
    got += b
print(hashlib.sha256(got).hexdigest(), flush=True)
print(raw.line().strip(), flush=True)
"""


class NamespacePeerCheckTest(ServerCase):
    NET4 = ("198.51.100.1", "198.51.100.2", "198.51.100.0/24")
    NET6 = ("2001:db8:0:7::1", "2001:db8:0:7::2", "2001:db8::/32")

    @classmethod
    def setUpClass(cls):
        tag = str(os.getpid())
        cls.ns = "orvt" + tag
        cls.veth_out, cls.veth_in = "orvo" + tag, "orvi" + tag
        cls.cleanup_cmds = []
        r = subprocess.run(["ip", "netns", "add", cls.ns], capture_output=True)
        if r.returncode != 0:
            raise unittest.SkipTest("ip netns add is not permitted here: %s"
                                    % r.stderr.decode(errors="replace").strip())
        cls.cleanup_cmds.append(["ip", "netns", "del", cls.ns])
        try:
            cls.setup_network()
            super().setUpClass()
        except Exception:
            cls.teardown_network()
            raise

    @classmethod
    def setup_network(cls):
        def ip(*args, ns=False):
            cmd = (["ip", "netns", "exec", cls.ns] if ns else []) + ["ip", *args]
            subprocess.run(cmd, check=True, capture_output=True)
        # Nothing for the documentation prefixes ever leaves the machine.
        ip("route", "add", "unreachable", cls.NET4[2], "metric", "4000")
        cls.cleanup_cmds.append(["ip", "route", "del", "unreachable", cls.NET4[2], "metric", "4000"])
        ip("-6", "route", "add", "unreachable", cls.NET6[2])
        cls.cleanup_cmds.append(["ip", "-6", "route", "del", "unreachable", cls.NET6[2]])
        ip("link", "add", cls.veth_out, "type", "veth", "peer", "name", cls.veth_in)
        cls.cleanup_cmds.append(["ip", "link", "del", cls.veth_out])
        ip("link", "set", cls.veth_in, "netns", cls.ns)
        ip("addr", "add", cls.NET4[0] + "/24", "dev", cls.veth_out)
        ip("addr", "add", cls.NET6[0] + "/64", "dev", cls.veth_out, "nodad")
        ip("link", "set", cls.veth_out, "up")
        ip("link", "set", "lo", "up", ns=True)
        ip("addr", "add", cls.NET4[1] + "/24", "dev", cls.veth_in, ns=True)
        ip("addr", "add", cls.NET6[1] + "/64", "dev", cls.veth_in, "nodad", ns=True)
        ip("link", "set", cls.veth_in, "up", ns=True)

    @classmethod
    def teardown_network(cls):
        for cmd in reversed(cls.cleanup_cmds):
            subprocess.run(cmd, capture_output=True)
        cls.cleanup_cmds = []

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.teardown_network()

    @staticmethod
    def end_child(child):
        if child.poll() is None:
            child.kill()
        child.communicate()

    def test_only_the_session_peer_gets_the_passive_connection(self):
        tests_dir = os.path.dirname(os.path.abspath(__file__))
        for family, (server_ip, _, _) in ((4, self.NET4), (6, self.NET6)):
            with self.subTest(family=family):
                port = self.srv.port6 if family == 6 else self.srv.port
                child = subprocess.Popen(
                    ["ip", "netns", "exec", self.ns, sys.executable, "-c", NS_CLIENT, tests_dir,
                     server_ip, str(port), str(family)],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(self.end_child, child)
                self.assertTrue(child.stdout.readline().startswith("230 "))
                data_port = int(child.stdout.readline())
                # This host connects first, from its own address on the link.
                fam = socket.AF_INET6 if family == 6 else socket.AF_INET
                intruder = socket.socket(fam, socket.SOCK_STREAM)
                self.addCleanup(intruder.close)
                intruder.settimeout(20)
                intruder.connect((server_ip, data_port))
                child.stdin.write("go\n")
                child.stdin.flush()
                self.assertEqual(child.stdout.readline().strip(), START_LINE_PASSIVE.strip())
                try:
                    stolen = self.read_all(intruder)
                except ConnectionResetError:
                    stolen = b""
                self.assertEqual(stolen, b"")
                out, err = child.communicate(timeout=30)
                self.assertEqual(child.returncode, 0, err)
                self.assertEqual(out.split(), [sha(self.fx.mid), "226", "Transfer", "done"])


if __name__ == "__main__":
    unittest.main()
