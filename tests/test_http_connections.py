"""Connections to the HTTP share service of the real server: protect mode
without any link, the session count and map item count the start derives
(more clients than sessions, clients that hold their connections), the net
type rule, and the threads of session slots above the thread pool."""
import os
import socket
import time
import unittest

from http_blackbox import (COMMAND_OK, LinkServerCase, ResponseReader, connect, exchange,
                           full_head, get, range_head, read_to_end)
from orvel_harness import make_certificate
from orvel_harness import wait_until as harness_wait_until


def wait_until(test, timeout=10, what="condition"):
    if not harness_wait_until(test, timeout, 0.05):
        raise AssertionError("no %s in time" % what)


class ProtectMode(LinkServerCase):
    files = {"a.txt": b"protected"}
    settings = {"HttpProtect_Enable": 1}

    def refused(self):
        return exchange("127.0.0.1", self.srv.http_port, get("/")) == b""

    def test_connections_need_a_link_or_the_memory_link(self):
        self.assertTrue(self.refused())
        self.wait_wlog("Connection denied [127.0.0.1]: no active map file found\r\n")
        ftp = self.ftp()
        link = self.link("/pub/a.txt", ftp=ftp)
        self.assertEqual(exchange("127.0.0.1", self.srv.http_port, get("/")), COMMAND_OK)
        self.assertEqual(self.fetch(link), full_head(9, "text/plain") + b"protected")
        # Once the link is gone the next sweep finds no link in use.
        self.assertTrue(ftp.cmd("RMAP " + link).startswith("200 Command done("))
        self.srv.skew_clock(11)
        wait_until(self.refused, what="refusal after the sweep")
        # SNMF arms the memory link: connections are admitted for a minute.
        path = "/" + ftp.cmd("SNMF").strip()[4:]
        self.assertEqual(exchange("127.0.0.1", self.srv.http_port, get("/")), COMMAND_OK)
        s = connect("127.0.0.1", self.srv.http_port)
        self.addCleanup(s.close)
        s.sendall(get(path, "Range: bytes=0-9\r\n"))
        head, body = ResponseReader(s).read()
        self.assertTrue(head.startswith(b"HTTP/1.1 206 OK\r\n"), head)
        self.assertEqual(body, bytes(10))
        s.close()
        path = "/" + ftp.cmd("SNMF").strip()[4:]
        self.srv.skew_clock(11 + 61)
        wait_until(self.refused, what="refusal once the memory link aged")


class SessionsAndMapItems(LinkServerCase):
    """Both families on, User_Max 10 (25 sessions by the rule) and
    Http_mapitems 50: the start makes 68 sessions and 144 map items."""
    files = {"a.txt": b"a"}
    settings = {"Ipv6_Enable": 1, "User_Max": 10, "Http_mapitems": 50,
                "Disable_Autodelmapfile": 1, "Ipwall_Maxtrytimes": 3,
                "Ipwall_Maxrecordsec": 720}

    def test_sixty_eight_sessions_held_then_freed(self):
        link = self.link("/pub/a.txt")
        # 68 clients each hold a connection without a word.
        held = []
        for i in range(68):
            s = connect("127.0.0.1", self.srv.http_port, source="127.0.1.%d" % (i + 1))
            self.addCleanup(s.close)
            held.append(s)
        wait_until(lambda: exchange("127.0.0.1", self.srv.http_port, get("/")) == b"",
                   what="refusal of the 69th client")
        self.wait_wlog("Connection denied [127.0.0.1]: no free http session\r\n")
        self.assertEqual(self.fetch(link), b"")
        # One leaves: its session serves the next client.
        held.pop().close()
        wait_until(lambda: self.fetch(link) == full_head(1, "text/plain") + b"a",
                   what="a session for the waiting client")
        # The others hold on until the head time-out closes them all.
        self.srv.skew_clock(66)
        for s in held:
            s.settimeout(10)
            self.assertEqual(s.recv(10), b"")
        self.assertEqual(self.fetch(link), full_head(1, "text/plain") + b"a")
        # A head time-out is one failure each: none of them is refused yet.
        self.assertEqual(exchange("127.0.0.1", self.srv.http_port, get("/"),
                                  source="127.0.1.1"), COMMAND_OK)

    def test_one_address_holds_71_of_144_items(self):
        ftp = self.ftp(source="127.0.0.5")
        links = [self.link("/pub/a.txt", ftp=ftp) for _ in range(71)]
        self.assertEqual(ftp.cmd("MAPF /pub/a.txt"), "400 Http map failed\r\n")
        self.assertEqual(len(set(links)), 71)
        self.assertEqual(self.fetch(links[-1], source="127.0.0.5"),
                         full_head(1, "text/plain") + b"a")


class Https(LinkServerCase):
    """HTTPS on IPv4: pipelined and keep-alive requests through the TLS
    layer; a client that never finishes its handshake is let go after 40 s,
    one that never sends its head after 65 s (the clock moved by the test);
    other clients are served meanwhile."""
    files = {"a.txt": b"a", "b.bin": bytes(range(256)) * 4096}
    settings = {"Http_ipv4ssl": 1, "Http_KeepAlive": 1}

    @classmethod
    def extra_sections(cls):
        cert, key = make_certificate(cls.dir)
        return {"OrvSvrSetStr": {"HttpTLS_certificatefile": cert,
                                 "HttpTLS_privatekeyfile": key}}

    @staticmethod
    def closed_within(s, seconds):
        s.settimeout(seconds)
        try:
            return s.recv(100) == b""
        except socket.timeout:
            return False
        except (ConnectionResetError, OSError):
            return True

    def test_pipelined_and_keep_alive_requests(self):
        data = self.files["b.bin"]
        link = "/" + self.link("/pub/b.bin")
        s = connect("127.0.0.1", self.srv.http_port, tls=True)
        self.addCleanup(s.close)
        reader = ResponseReader(s)
        # Three requests in one write: the later ones wait, decrypted, in the
        # TLS layer while the first is answered.
        ranges = [(0, 99), (500000, 900000), (len(data) - 10, len(data) - 1)]
        s.sendall(b"".join(get(link, "Range: bytes=%d-%d\r\n" % r) for r in ranges))
        for first, last in ranges:
            self.assertEqual(reader.read(), (range_head(first, last, len(data),
                                                        "application/octet-stream", True),
                                             data[first:last + 1]))
        for n in range(3, 51):
            s.sendall(get(link, "Range: bytes=%d-%d\r\n" % (n, n)))
            self.assertEqual(reader.read(), (range_head(n, n, len(data),
                                                        "application/octet-stream", n < 50),
                                             data[n:n + 1]))
        self.assertEqual(read_to_end(s), b"")

    def test_silent_clients_are_let_go(self):
        link = self.link("/pub/a.txt")
        silent = connect("127.0.0.1", self.srv.http_port)          # no handshake
        self.addCleanup(silent.close)
        headless = connect("127.0.0.1", self.srv.http_port, tls=True)  # no head
        self.addCleanup(headless.close)
        self.wait_http_sessions("127.0.0.1", count=2)
        self.assertEqual(self.fetch(link, "Connection: close\r\n", tls=True),
                         full_head(1, "text/plain") + b"a")
        self.srv.skew_clock(30)
        self.assertFalse(self.closed_within(silent, 1))
        self.srv.skew_clock(42)
        self.assertTrue(self.closed_within(silent, 5))
        self.assertFalse(self.closed_within(headless, 0.5))
        self.srv.skew_clock(67)
        self.assertTrue(self.closed_within(headless, 5))
        log = self.wait_wlog("Http ssl: read http data timeout [i=")
        self.assertIn("Http ssl: ssl timeout [i=", log)


class StalledReader(LinkServerCase):
    """A client that asks for a large file and stops reading is let go once
    nothing moved for the send time-out (1230 s), the clock moved by the
    test; the map item stays."""
    settings = {"Log_Level": 101}
    files = {"a.txt": b"a"}

    def test_send_time_out(self):
        big = os.path.join(self.share, "big.bin")
        with open(big, "wb") as f:
            f.truncate(64 << 20)  # sparse: far more than any socket buffers
        link = "/" + self.link("/pub/big.bin")
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", self.srv.http_port))
        s.sendall(get(link))
        self.wait_http_sessions("127.0.0.1", step=15)  # the buffers are full: it waits to send
        line = "data send time out , disconnect\r\n"
        self.srv.skew_clock(1200)
        time.sleep(1.5)
        self.assertNotIn(line, self.srv.log("wlog.txt") or "")
        self.srv.skew_clock(1240)
        self.wait_wlog(line)
        s.settimeout(10)
        got = 0
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            got += len(chunk)
        self.assertLess(got, 64 << 20)
        self.assertEqual(self.fetch(link, "Range: bytes=0-3\r\n"),
                         range_head(0, 3, 64 << 20, "application/octet-stream") + bytes(4))


class NetType(LinkServerCase):
    files = {"a.txt": b"a"}
    settings = {"Ipv6_Enable": 1, "Nettype_Ipv4": 2}  # IPv4: Internet clients only

    def test_lan_client_closed_without_reply(self):
        self.assertEqual(exchange("127.0.0.1", self.srv.http_port, get("/")), b"")
        # The IPv6 listener takes every client.
        link = self.link("/pub/a.txt", host="::1")
        self.assertEqual(exchange("::1", self.srv.http_port, get("/")), COMMAND_OK)
        self.assertEqual(self.fetch(link, host="::1"), full_head(1, "text/plain") + b"a")


class PooledThreads(LinkServerCase):
    """Slots below the thread pool (ThreadPool_Http, 5 here) keep their
    thread between connections; the slots above get a new one each time."""
    files = {"a.txt": b"a"}
    settings = {"ThreadPool_Http": 5}

    def tasks(self):
        return set(os.listdir("/proc/%d/task" % self.srv.pid()))

    def hold(self, count):
        held = [connect("127.0.0.1", self.srv.http_port) for _ in range(count)]
        for s in held:
            self.addCleanup(s.close)
        return held

    def settled(self, want_count):
        """The task set once it has `want_count` more or fewer members than
        the base and stopped changing."""
        last = None
        deadline = time.time() + 15
        while time.time() < deadline:
            now = self.tasks()
            if now == last and len(now) == want_count:
                return now
            last = now
            time.sleep(0.2)
        raise AssertionError("threads never settled at %d: %d" % (want_count, len(last)))

    def test_slots_above_the_pool_get_fresh_threads(self):
        link = "/" + self.link("/pub/a.txt")
        base = self.tasks()
        first = self.hold(7)
        with_seven = self.settled(len(base) + 7)
        for s in first:
            s.sendall(get(link))
            self.assertEqual(ResponseReader(s).read(), (full_head(1, "text/plain"), b"a"))
            s.close()
        parked = self.settled(len(base) + 5)
        self.assertTrue(parked <= with_seven)
        second = self.hold(7)
        again = self.settled(len(base) + 7)
        fresh = again - with_seven
        self.assertEqual(len(fresh), 2, "the two slots above the pool run new threads")
        self.assertTrue(parked <= again)
        for s in second:
            s.close()


if __name__ == "__main__":
    unittest.main()
