"""The HTTP share service of the real server: it answers on its own port over
IPv4 and IPv6, plain and HTTPS (its own certificate), with the bare root path
and a bad request, as curl, wget and Python's http.client and urllib see it;
a client that keeps sending bad requests is refused at accept while others
are served; a port that cannot be bound fails the server's start with its
line; the stop lines come in their order. The protocol itself (links, ranges,
keep-alive, time-outs) is tested in-process by src/http/http_service_test.cc.
"""
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from orvel_harness import OrvelServer, make_certificate

COMMAND_OK = (b"HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
              b"Server: Orveld/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n")
BAD = b"HTTP/1.1 400 Bad Request\r\n\r\n"
CERTS = {}


def setUpModule():
    CERTS["dir"] = tempfile.mkdtemp(prefix="orvel_http_certs_")
    CERTS["cert"], CERTS["key"] = make_certificate(CERTS["dir"])


def tearDownModule():
    shutil.rmtree(CERTS["dir"], ignore_errors=True)


def client_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def raw_exchange(host, port, data, tls=False, timeout=5):
    """Sends `data` on a new connection and returns everything the server
    sends until it closes (b"" when it closes at once)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect((host, port))
    if tls:
        s = client_context().wrap_socket(s, server_hostname="localhost")
    out = b""
    try:
        s.sendall(data)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
        pass
    finally:
        s.close()
    return out


class HttpServiceAnswers(unittest.TestCase):
    """Both families, HTTPS on IPv6, plain HTTP on IPv4."""

    @classmethod
    def setUpClass(cls):
        cls.server = OrvelServer(
            settings={"Ipv6_Enable": 1, "Http_ipv6ssl": 1, "Log_Level": 100, "DebugMode_Enable": 1},
            extra_sections={"OrvSvrSetStr": {"HttpTLS_certificatefile": CERTS["cert"],
                                             "HttpTLS_privatekeyfile": CERTS["key"]}})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.close()

    def url(self, path, family=4):
        port = self.server.http_port
        return ("http://127.0.0.1:%d%s" % (port, path) if family == 4
                else "https://[::1]:%d%s" % (port, path))

    def test_root_and_bad_request_exact(self):
        for host, tls in (("127.0.0.1", False), ("::1", True)):
            with self.subTest(host=host):
                self.assertEqual(raw_exchange(host, self.server.http_port,
                                              b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", tls), COMMAND_OK)
                self.assertEqual(raw_exchange(host, self.server.http_port,
                                              b"POST /abcdefgh HTTP/1.1\r\n\r\n", tls), BAD)
                self.assertEqual(raw_exchange(host, self.server.http_port,
                                              b"GET /1a/fx_2_3.mp4 HTTP/1.1\r\n\r\n", tls), BAD)

    def test_real_clients(self):
        # curl and wget, each family.
        for family in (4, 6):
            with self.subTest(client="curl", family=family):
                r = subprocess.run(["curl", "-sS", "-k", "-g", "-i", "--max-time", "10",
                                    self.url("/", family)], capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, COMMAND_OK)
                r = subprocess.run(["curl", "-sS", "-k", "-g", "-o", "/dev/null", "-w",
                                    "%{http_code}", "--max-time", "10",
                                    self.url("/0123/fx_1_1.txt", family)],
                                   capture_output=True, timeout=30)
                self.assertEqual(r.stdout, b"400")
            with self.subTest(client="wget", family=family):
                r = subprocess.run(["wget", "-q", "-S", "-O", "-", "--no-check-certificate",
                                    "--tries=1", "--timeout=10", self.url("/", family)],
                                   capture_output=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"HTTP/1.1 200 Command OK", r.stderr)
        # http.client and urllib.
        conn = http.client.HTTPConnection("127.0.0.1", self.server.http_port, timeout=10)
        conn.request("GET", "/")
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.reason, resp.read()), (200, "Command OK", b""))
        self.assertEqual(resp.getheader("Allow"), "GET")
        conn.close()
        conn = http.client.HTTPSConnection("::1", self.server.http_port, timeout=10,
                                           context=client_context())
        conn.request("HEAD", "/")
        self.assertEqual(conn.getresponse().status, 400)
        conn.close()
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(self.url("/ffff/fx_1_2.jpg"), timeout=10)
        self.assertEqual(caught.exception.code, 400)
        with urllib.request.urlopen(self.url("/"), timeout=10) as resp:
            self.assertEqual(resp.status, 200)

    def test_each_listener_speaks_its_own_protocol(self):
        # Plain HTTP on the HTTPS listener gets no answer it could read as
        # HTTP, and TLS on the plain listener is not served.
        self.assertFalse(raw_exchange("::1", self.server.http_port,
                                      b"GET / HTTP/1.1\r\n\r\n").startswith(b"HTTP/"))
        with self.assertRaises((ssl.SSLError, ConnectionResetError, OSError)):
            raw_exchange("127.0.0.1", self.server.http_port, b"GET / HTTP/1.1\r\n\r\n", tls=True)


class HttpFirewall(unittest.TestCase):
    def test_repeated_bad_requests_block_at_accept(self):
        # HTTP: 2 x 3 + 3 = 9 failures.
        with OrvelServer(settings={"Ipwall_Maxtrytimes": 3, "Log_Level": 8,
                                   "DebugMode_Enable": 1}) as server:
            server.start()
            for _ in range(9):
                self.assertEqual(raw_exchange("127.0.0.1", server.http_port,
                                              b"GET /bad/fx_1_1.txt HTTP/1.1\r\n\r\n"), BAD)
            # Closed right after accept, before the request is read.
            self.assertEqual(raw_exchange("127.0.0.1", server.http_port,
                                          b"GET / HTTP/1.1\r\n\r\n"), b"")
            # Another address on loopback is still served.
            s = socket.create_connection(("127.0.0.1", server.http_port), timeout=5,
                                         source_address=("127.0.0.2", 0))
            s.sendall(b"GET / HTTP/1.1\r\n\r\n")
            self.assertEqual(s.recv(1000), COMMAND_OK)
            s.close()
            deadline = time.time() + 5
            while "Http login denied by ipwall:(" not in (server.log("wlog.txt") or ""):
                self.assertLess(time.time(), deadline, server.log("wlog.txt"))
                time.sleep(0.05)
            server.stop()


class HttpStartAndStop(unittest.TestCase):
    def test_port_in_use_fails_the_start(self):
        blocker = socket.socket()
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        port = blocker.getsockname()[1]
        try:
            with OrvelServer(settings={"Http_serviceport": port}) as server:
                r = server.start(check=False)
                self.assertNotEqual(r.returncode, 0)
                log = server.log() or ""
                self.assertIn("Error: failed to start web service:-400401(51002)\r\n", log)
                self.assertIn("[--Service start failed--]", log)
        finally:
            blocker.close()

    def test_stop_lines_in_order(self):
        with OrvelServer(settings={"Log_Level": 100}) as server:
            server.start()
            self.assertEqual(raw_exchange("127.0.0.1", server.http_port,
                                          b"GET / HTTP/1.1\r\n\r\n"), COMMAND_OK)
            server.stop()
            log = server.wait_log("Orveld service exit: done!")
            order = ["stop fixed data port thread!", "stop ipwall!", "stop http service thread!",
                     "stop cache thread!", "free memory!", "done!"]
            at = [log.find("Orveld service exit: " + line) for line in order]
            self.assertTrue(all(a >= 0 for a in at), log)
            self.assertEqual(at, sorted(at))
            self.assertIn("Http login(0:", server.log("wlog.txt"))


if __name__ == "__main__":
    unittest.main()
