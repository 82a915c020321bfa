"""Pieces shared by the black-box tests of share links: a server with a share
of known files and two accounts, links made over raw FTP lines from any
loopback address, and raw HTTP exchanges with exact bytes."""
import os
import re
import shutil
import socket
import ssl
import tempfile
import time
import unittest

from ftp_raw import RawFtp
from orvel_harness import OrvelServer, wait_until

PASSWORD = "Secret-1"
BAD = b"HTTP/1.1 400 Bad Request\r\n\r\n"
COMMAND_OK = (b"HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
              b"Server: Orveld/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n")
SHAKE = 0x75BCD15  # Code_Shake of every test server


def full_head(size, mime, keep_alive=False):
    connection = ("Connection: keep-alive\r\nKeep-Alive: timeout=65,max=50\r\n" if keep_alive
                  else "Connection: close\r\n")
    return ("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s"
            "Orvel-Shakecode: %x\r\n\r\n" % (mime, size, connection, SHAKE)).encode()


def range_head(first, last, size, mime, keep_alive=False):
    connection = ("Connection: keep-alive\r\nKeep-Alive: timeout=65,max=50\r\n" if keep_alive
                  else "Connection: close\r\n")
    return ("HTTP/1.1 206 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
            "Content-Range: bytes %d-%d/%d\r\n%sOrvel-Shakecode: %x\r\n\r\n"
            % (mime, last - first + 1, first, last, size, connection, SHAKE)).encode()


def unsatisfiable_head(size):
    return ("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 0\r\nContent-Range: bytes */%d\r\nConnection: close\r\n\r\n"
            % size).encode()


def get(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: test\r\n%s\r\n" % (path, extra)).encode()


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def connect(host, port, source=None, tls=False, timeout=10):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    if tls:
        s = tls_context().wrap_socket(s, server_hostname="localhost")
    return s


def read_to_end(s):
    """Everything until the server closes (b"" when it closes at once or
    resets the connection before sending anything)."""
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
        pass
    return out


def exchange(host, port, data, source=None, tls=False, timeout=10):
    """Sends `data` on a new connection; returns all the server sends until
    it closes."""
    s = connect(host, port, source, tls, timeout)
    try:
        try:
            s.sendall(data)
        except (ConnectionResetError, BrokenPipeError):
            return b""
        return read_to_end(s)
    finally:
        s.close()


class ResponseReader:
    """Responses one after another on one connection (keep-alive)."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def read(self):
        """(head, body); head is b"" when the server closed first."""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return b"", b""
            self.pending += chunk
        end = self.pending.index(b"\r\n\r\n") + 4
        head, self.pending = self.pending[:end], self.pending[end:]
        m = re.search(rb"Content-Length: (\d+)", head)
        length = int(m.group(1)) if m else 0
        while len(self.pending) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        body, self.pending = self.pending[:length], self.pending[length:]
        return head, body


class LinkServerCase(unittest.TestCase):
    """A server sharing `files` (name -> bytes) as "pub", with the
    administrator "admin" and the non-administrator "friend"."""
    settings = {}
    files = {}

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel_http_bb_")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.share = os.path.join(cls.dir, "share")
        os.makedirs(cls.share)
        for name, data in cls.files.items():
            path = os.path.join(cls.share, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        settings = {"Log_Level": 11, "DebugMode_Enable": 1, "Code_Shake": SHAKE}
        settings.update(cls.settings)
        cls.srv = OrvelServer(
            settings=settings,
            accounts={
                "User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                               "User_Name": "admin", "Pass_Word": PASSWORD},
                "User_friend": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                                "User_Name": "friend", "Pass_Word": PASSWORD}},
            shares=["0:0*pub*" + cls.share],
            extra_sections=cls.extra_sections())
        cls.addClassCleanup(cls.srv.close)
        cls.srv.start()

    @classmethod
    def extra_sections(cls):
        return None

    def ftp(self, user="admin", host="127.0.0.1", source=None):
        """A logged-in raw FTP session, closed at the end of the test."""
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        port = self.srv.port6 if ":" in host else self.srv.port
        raw = RawFtp(host, port, family=family, source=source, timeout=20)
        self.addCleanup(raw.close)
        self.assertTrue(raw.reply().startswith("220"))
        raw.cmd("USER " + user)
        reply = raw.cmd("PASS " + PASSWORD)
        self.assertTrue(reply.startswith("230"), reply)
        return raw

    def link(self, path, command="MAPF", ftp=None, **where):
        """The link text of a new link (the reply code must be 2xx)."""
        ftp = ftp or self.ftp(**where)
        reply = ftp.cmd("%s %s" % (command, path)).strip()
        m = re.match(r"^(2\d\d) (\S+)$", reply)
        self.assertIsNotNone(m, "%s %s: %s" % (command, path, reply))
        return m.group(2)

    def fetch(self, path, extra="", host="127.0.0.1", source=None, tls=False):
        """One request on a new connection; all that comes back."""
        if not path.startswith("/"):
            path = "/" + path
        return exchange(host, self.srv.http_port, get(path, extra), source=source, tls=tls)

    def wait_wlog(self, text, timeout=10):
        def showing():
            log = self.srv.log("wlog.txt") or ""
            return log if text in log else None
        log = wait_until(showing, timeout, 0.05)
        if log is None:
            log = self.srv.log("wlog.txt") or ""
            raise AssertionError("wlog.txt never showed %r:\n%s" % (text, log[-3000:]))
        return log

    def wait_http_sessions(self, address, count=1, step=None, timeout=30):
        """Until the HTTP service's report (HINF) lists `count` sessions of
        `address` (in `step` when given): what a test waits for before it
        moves the clock."""
        admin = self.ftp()

        def listed():
            sessions = re.findall(r"^200-Http \[\d+:\d+\] step:(\d+) ip=(\S+) ",
                                  admin.cmd("HINF"), re.M)
            return sum(1 for at, ip in sessions
                       if ip == address and (step is None or int(at) == step)) >= count
        if not wait_until(listed, timeout, 0.05):
            raise AssertionError("no %d HTTP session(s) of %s in step %s" % (count, address, step))

    def blocked(self, source, host="127.0.0.1"):
        """True when a connection from `source` is closed before any answer
        (the HTTP firewall refuses it at accept)."""
        return exchange(host, self.srv.http_port, b"GET / HTTP/1.1\r\n\r\n", source=source) == b""
