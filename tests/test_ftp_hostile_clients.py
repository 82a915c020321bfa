"""Hostile clients against the real server: control bytes inside command
lines cannot forge log lines, and a client that sends commands without
reading its replies holds up neither the other sessions nor the order of
its own replies (plain and TLS, before and around a download); it ends when
its replies would wait beyond the bound or are not read for the session's
time limit."""
import os
import re
import shutil
import socket
import ssl
import tempfile
import threading
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, make_certificate

PASSWORD = "Secret-1"
ACCOUNTS = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                           "User_Name": "admin", "Pass_Word": PASSWORD}}
FEAT4 = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n"
         " EPRT\r\n REST STREAM\r\n211 End\r\n")
FEAT4_TLS = ("211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n REST STREAM\r\n"
             " AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n")
READY = "234 AUTH Command OK. Initializing SSL connection.\r\n"
NOOP_REPLY = re.compile(rb"200 Command OK\((\d+)\)\r\n")
# The client's receive buffer in the pipelining tests: small, so that the
# replies overflow the socket buffers and have to wait in the server.
SMALL_RECV_BUFFER = 4096
# Replies of one burst: more than the socket buffers of both sides hold, so
# that replies wait in the server (which reads no more commands meanwhile
# and goes on as the client reads). NOOP replies are about 22 bytes, FEAT
# about 130. PWD in the deep folder answers about 630 bytes: those commands
# come in one read, and their replies stay below what the server lets wait
# (64 KiB) beside the socket buffers.
BURST = 4000
PWD_BURST = 150
FEAT_BURST = 700
# Folders whose path makes a PWD reply of about 630 bytes.
DEEP_NAMES = [c * 200 for c in "def"]
DEEP_PWD = ('257 "/pub/%s" is current path\r\n' % "/".join(DEEP_NAMES)).encode()


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def connect(srv, recv_buffer=None):
    raw = RawFtp("127.0.0.1", srv.port, timeout=30, recv_buffer=recv_buffer)
    assert raw.line().startswith("220 "), "no greeting"
    return raw


def login(raw):
    assert raw.cmd("USER admin").startswith("331 ")
    assert raw.cmd("PASS " + PASSWORD).startswith("230 ")


def read_exactly(raw, count):
    while len(raw.buf) < count:
        chunk = raw.sock.recv(65536)
        if not chunk:
            break
        raw.buf += chunk
    got, raw.buf = raw.buf[:count], raw.buf[count:]
    return got


def noop_numbers(data):
    """The counters of consecutive NOOP replies in `data`; asserts that
    nothing else is among them."""
    numbers = []
    pos = 0
    for m in NOOP_REPLY.finditer(data):
        assert m.start() == pos, "not a NOOP reply at %d: %r" % (pos, data[pos:pos + 40])
        numbers.append(int(m.group(1)))
        pos = m.end()
    assert pos == len(data), "trailing bytes %r" % data[pos:pos + 40]
    return numbers


def noop_burst_length(first, count):
    return sum(len(b"200 Command OK(%d)\r\n" % n) for n in range(first, first + count))


class ForgedLogLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = OrvelServer(settings={"Log_Level": 100, "DebugMode_Enable": 1},
                              accounts=ACCOUNTS)
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()

    def test_control_bytes_in_commands_stay_on_their_log_line(self):
        forged = "06:00:00 2024-01-01  FTP4 user(0:1):eve Logined [10.0.0.1]"
        raw = connect(self.srv)
        self.addCleanup(raw.close)
        # Before login, the user name is logged as it came.
        self.assertTrue(raw.cmd("USER eve\n" + forged).startswith("331 "))
        self.assertEqual(raw.cmd("CWD a\rb\tc\x1bd\\x0a"), "500 Login first\r\n")
        self.assertEqual(raw.cmd("FEAT"), FEAT4)
        login(raw)
        self.assertEqual(raw.cmd("QUIT"), "200 Command OK\r\n")
        self.assertTrue(raw.closed())
        log = self.srv.wait_log("]: QUIT\r\n")
        # The forged text is only ever inside the line that quotes the
        # command; the command lines are there, escaped, each ending in CR LF.
        for line in log.split("\n"):
            if "10.0.0.1" in line:
                self.assertRegex(line, r"Ftp response \[\d+:\d+\]: USER eve\\n06:00:00 ", line)
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: USER eve\\n" + re.escape(forged) + "\r\n")
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: CWD a\\rb\\tc\\x1bd\\\\x0a\r\n")
        # The server's own multi-line reply keeps its lines.
        self.assertIn("]: " + FEAT4, log)
        # Password commands keep their argument out of the log.
        self.assertRegex(log, r"Ftp response \[\d+:\d+\]: PASS \*\*\*\*\r\n")
        self.assertNotIn(PASSWORD, log)


class SlowReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="orvel_hostile_certs_")
        cert, key = make_certificate(cls.certs)
        cls.dir = tempfile.mkdtemp(prefix="orvel_hostile_share_")
        cls.payload = os.urandom(3 * 1024 * 1024 + 5)
        with open(os.path.join(cls.dir, "a.bin"), "wb") as f:
            f.write(cls.payload)
        os.makedirs(os.path.join(cls.dir, *DEEP_NAMES))
        cls.srv = OrvelServer(settings={"Log_Level": 5, "DebugMode_Enable": 1, "Ftpssl_Ipv4": 1},
                              accounts=ACCOUNTS, shares=["0:0*pub*%s/" % cls.dir],
                              extra_sections={"OrvSvrSetStr": {"TLS_certificatefile": cert,
                                                               "TLS_privatekeyfile": key}})
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        cls.srv.close()
        shutil.rmtree(cls.certs, ignore_errors=True)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def client(self, recv_buffer=None):
        raw = connect(self.srv, recv_buffer)
        self.addCleanup(raw.close)
        return raw

    def test_client_that_does_not_read_waits_and_others_are_answered(self):
        hostile = self.client()
        # About 400 KB of replies, far more than the socket buffers hold: the
        # server stops reading the client's commands while its replies wait.
        hostile.send(b"FEAT\r\n" * 3000)
        good = self.client()
        login(good)
        numbers = []
        for _ in range(100):
            numbers += noop_numbers(good.cmd("NOOP").encode())
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + 100)))
        self.assertEqual(good.cmd("PWD"), '257 "/" is current path\r\n')
        # Nothing was lost meanwhile: once the client reads, every reply
        # comes, in order, and the session goes on.
        feat = FEAT4_TLS.encode()
        self.assertEqual(read_exactly(hostile, len(feat) * 3000), feat * 3000)
        self.assertEqual(hostile.cmd("SYST"), "200 UNIX Type:L8\r\n")

    def test_replies_beyond_the_bound_end_the_session(self):
        hostile = self.client(SMALL_RECV_BUFFER)
        login(hostile)
        for name in ["pub"] + DEEP_NAMES:
            self.assertTrue(hostile.cmd("CWD " + name).startswith("250 "))
        # One receive buffer of PWD lines asks for replies of about 160 KB.
        hostile.send(b"PWD\r\n" * 1000)
        self.srv.wait_log("]: replies not read, killed\r\n", timeout=30)
        self.assertTrue(hostile.closed(30))
        good = self.client()
        login(good)
        self.assertEqual(good.cmd("PWD"), '257 "/" is current path\r\n')

    def test_pipelined_replies_wait_and_arrive_in_order(self):
        raw = self.client(SMALL_RECV_BUFFER)
        login(raw)
        first = noop_numbers(raw.cmd("NOOP").encode())[0] + 1
        raw.send(b"NOOP\r\n" * BURST + b"PWD\r\n")
        # Long past the moment the socket buffers are full.
        time.sleep(1.5)
        burst = read_exactly(raw, noop_burst_length(first, BURST))
        self.assertEqual(noop_numbers(burst), list(range(first, first + BURST)))
        self.assertEqual(raw.reply(), '257 "/" is current path\r\n')
        self.assertEqual(raw.cmd("SYST"), "200 UNIX Type:L8\r\n")

    def test_download_answers_wait_behind_pipelined_replies(self):
        raw = self.client(SMALL_RECV_BUFFER)
        login(raw)
        for name in ["pub"] + DEEP_NAMES:
            self.assertTrue(raw.cmd("CWD " + name).startswith("250 "))
        m = re.match(r"^229 Entering extend pasv mode \(\|\|\|(\d+)\|\)\r\n$", raw.cmd("EPSV"))
        self.assertIsNotNone(m)
        data = socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=30)
        self.addCleanup(data.close)
        received = []
        reader = threading.Thread(
            target=lambda: received.extend(iter(lambda: data.recv(1 << 16), b"")))
        reader.start()
        self.addCleanup(reader.join)
        # About 95 KB of replies to commands read in one piece: the worker's
        # 150 and 226 queue behind what the daemon thread could not send.
        # (PWD, since a NOOP would end the passive mode.)
        raw.send(b"PWD\r\n" * PWD_BURST + b"RETR /pub/a.bin\r\n")
        time.sleep(1.5)
        self.assertEqual(read_exactly(raw, len(DEEP_PWD) * PWD_BURST), DEEP_PWD * PWD_BURST)
        self.assertEqual(raw.reply(), "150 start pasv or fixed connect 1 [Clear]\r\n")
        self.assertEqual(raw.reply(), "226 Transfer done\r\n")
        reader.join(30)
        self.assertEqual(b"".join(received), self.payload)
        self.assertEqual(raw.cmd("SYST"), "200 UNIX Type:L8\r\n")

    def test_tls_replies_wait_and_arrive_in_order(self):
        raw = self.client(SMALL_RECV_BUFFER)
        # The AUTH answer waits behind pipelined plain replies; the
        # handshake follows once the client has read it.
        raw.send(b"FEAT\r\n" * FEAT_BURST + b"AUTH TLS\r\n")
        time.sleep(1)
        self.assertEqual(read_exactly(raw, len(FEAT4_TLS) * FEAT_BURST),
                         FEAT4_TLS.encode() * FEAT_BURST)
        self.assertEqual(raw.reply(), READY)
        raw.sock = tls_context().wrap_socket(raw.sock)
        login(raw)
        first = noop_numbers(raw.cmd("NOOP").encode())[0] + 1
        raw.send(b"NOOP\r\n" * BURST)
        time.sleep(1.5)
        burst = read_exactly(raw, noop_burst_length(first, BURST))
        self.assertEqual(noop_numbers(burst), list(range(first, first + BURST)))
        self.assertEqual(raw.cmd("SYST"), "200 UNIX Type:L8\r\n")


class UnreadRepliesTimeLimitTest(unittest.TestCase):
    def test_replies_unread_for_the_idle_limit_end_the_session(self):
        with OrvelServer(settings={"Log_Level": 5, "DebugMode_Enable": 1},
                         accounts=ACCOUNTS) as srv:
            srv.start()
            raw = connect(srv, SMALL_RECV_BUFFER)
            login(raw)
            raw.send(b"NOOP\r\n" * BURST)
            time.sleep(1)
            srv.skew_clock(500)  # past the 488 s idle limit
            srv.wait_log("]: replies not read, killed\r\n")
            self.assertTrue(raw.closed(30))
            raw.close()
            srv.stop()


if __name__ == "__main__":
    unittest.main()
