"""Hostile addresses against the real server, from a network namespace of the
test's own (documentation addresses, see test_http_other_address.py):

- one address holding HTTP slots: 140 slow, idle kept-alive and silent
  HTTP connections and 140 silent or half-handshaken HTTPS connections
  from one address each, while a second address of each family fetches a
  link every second: every fetch succeeds (the per-address limit);
- one IPv6 /64 failing: 90 addresses of one /64 fail FTP logins and HTTP
  requests; the /64 ends up refused, while a second /64 and an IPv4 address
  still log in and fetch, and the server does not count as under attack;
- a head with bare CR and LF at the debug log level: every piece of it stays
  on a log line of the head dump (this one from loopback)."""
import json
import os
import ssl
import subprocess
import sys
import unittest

from http_blackbox import BAD, PASSWORD, LinkServerCase, exchange, full_head
from orvel_harness import make_certificate
from test_http_other_address import NamespaceCase

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
DATA = bytes(range(256)) * 40
SERVED = full_head(len(DATA), "application/octet-stream")
PER_ADDRESS = 16

# Run inside the namespace. argv: tests dir, host4, host6, port, link path,
# attacker4, attacker6, fetcher4, fetcher6, rounds. Opens the attack, then
# fetches the link once a second from both fetchers while the slow
# connections trickle; prints what happened as JSON.
NS_SLOTS = r"""
import json, socket, ssl, sys, threading, time
sys.path.insert(0, sys.argv[1])
from http_blackbox import ResponseReader, connect, exchange, get
host4, host6, port, path = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
attacker4, attacker6, fetcher4, fetcher6 = sys.argv[6:10]
rounds = int(sys.argv[10])

def hello_half():
    # The first half of a real ClientHello.
    ctx = ssl.create_default_context()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[:len(hello) // 2]

held, slow = [], []
for i in range(140):
    try:
        s = connect(host4, port, source=attacker4, timeout=5)
    except OSError:
        continue
    kind = i % 3
    try:
        if kind == 0:    # a head a byte at a time
            s.sendall(b"G")
            slow.append(s)
        elif kind == 1:  # one request, then kept alive and idle
            s.sendall(get(path, "Connection: keep-alive\r\n"))
            ResponseReader(s).read()
    except OSError:
        pass
    held.append(s)
half = hello_half()
for i in range(140):
    try:
        s = connect(host6, port, source=attacker6, timeout=5)
        if i % 2:
            s.sendall(half)
    except OSError:
        continue
    held.append(s)

results = {"http": [], "https": []}
for r in range(rounds):
    started = time.time()
    for s in slow:
        try:
            s.sendall(b"E")
        except OSError:
            pass
    once = get(path, "Connection: close\r\n")
    results["http"].append(exchange(host4, port, once, source=fetcher4).decode("latin-1"))
    results["https"].append(
        exchange(host6, port, once, source=fetcher6, tls=True).decode("latin-1"))
    time.sleep(max(0.0, 1.0 - (time.time() - started)))
# Attack connections the server still holds open.
still = 0
for s in held:
    s.setblocking(False)
    try:
        still += 1 if s.recv(1) else 0
    except BlockingIOError:
        still += 1
    except OSError:
        pass
print(json.dumps({"results": results, "open": still}))
"""

# Run inside the namespace. argv: tests dir, server6, ftp port6, http port,
# password, first address number, count. Each address of the /64 fails a
# login and three requests.
NS_FLOOD = r"""
import socket, sys
sys.path.insert(0, sys.argv[1])
from ftp_raw import RawFtp
from http_blackbox import exchange, get
server, ftp_port, http_port, password = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
first, count = int(sys.argv[6]), int(sys.argv[7])
replies = []
for n in range(first, first + count):
    source = "2001:db8:9::1:%x" % n
    try:
        raw = RawFtp(server, ftp_port, family=socket.AF_INET6, source=source, timeout=10)
        raw.reply()
        user = raw.cmd("USER admin").strip()
        replies.append(raw.cmd("PASS wrong-" + password).strip() if user.startswith("331")
                       else user)
        raw.close()
    except OSError as e:
        replies.append("error " + str(e))
    for _ in range(3):
        exchange(server, http_port, get("/no-such-link-%d" % n), source=source)
print("\n".join(replies))
"""

# Run inside the namespace. argv: tests dir, server, ftp port, http port,
# password, link path, source. Logs in, fetches; prints both results.
NS_USER = r"""
import socket, sys
sys.path.insert(0, sys.argv[1])
from ftp_raw import RawFtp
from http_blackbox import exchange, get
server, ftp_port, http_port, password, path, source = sys.argv[2:8]
family = socket.AF_INET6 if ":" in server else socket.AF_INET
try:
    raw = RawFtp(server, int(ftp_port), family=family, source=source, timeout=10)
    raw.reply()
    user = raw.cmd("USER admin").strip()
    login = raw.cmd("PASS " + password).strip() if user.startswith("331") else user
    raw.close()
except OSError as e:
    login = "error " + str(e)
print(login)
sys.stdout.flush()
sys.stdout.buffer.write(exchange(server, int(http_port), get(path), source=source))
"""


class HostileNamespaceCase(NamespaceCase):
    files = {"data.bin": DATA}
    # A second /64 with an address on both sides of the link.
    NET6_OTHER = ("2001:db8:9:1::1", "2001:db8:9:1::2")

    @classmethod
    def setup_network(cls):
        super().setup_network()

        def ip(*args, ns=False):
            cmd = (["ip", "netns", "exec", cls.ns] if ns else []) + ["ip", *args]
            subprocess.run(cmd, check=True, capture_output=True)
        ip("addr", "add", cls.NET6_OTHER[0] + "/64", "dev", cls.veth_out, "nodad")
        ip("addr", "add", cls.NET6_OTHER[1] + "/64", "dev", cls.veth_in, "nodad", ns=True)

    def run_in_ns(self, script, *args, timeout=240):
        r = subprocess.run(["ip", "netns", "exec", self.ns, sys.executable, "-c", script,
                            TESTS_DIR, *[str(a) for a in args]], capture_output=True,
                           timeout=timeout)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout


class SlotsOfOneAddressTest(HostileNamespaceCase):
    """HTTP on IPv4, HTTPS on IPv6, 131 slots, 16 per address."""
    settings = {"Ipv6_Enable": 1, "Http_ipv6ssl": 1, "Http_KeepAlive": 1,
                "User_MaxPerIp": PER_ADDRESS, "Disable_Autodelmapfile": 1}

    @classmethod
    def extra_sections(cls):
        cert, key = make_certificate(cls.dir)
        return {"OrvSvrSetStr": {"HttpTLS_certificatefile": cert,
                                 "HttpTLS_privatekeyfile": key}}

    def test_one_address_cannot_take_the_slots_of_another(self):
        link = self.link("/pub/data.bin", command="LMPF")
        rounds = 6
        out = json.loads(self.run_in_ns(
            NS_SLOTS, self.NET4[0], self.NET6[0], self.srv.http_port, "/" + link,
            self.NET4[1], self.NET6[1], self.NS_SECOND, self.NS6_SECOND, rounds))
        expected = (SERVED + DATA).decode("latin-1")
        for kind in ("http", "https"):
            self.assertEqual(len(out["results"][kind]), rounds)
            for i, answer in enumerate(out["results"][kind]):
                self.assertEqual(answer, expected, "%s fetch %d" % (kind, i))
        # Each attacking address kept at most its share of the slots.
        self.assertLessEqual(out["open"], 2 * PER_ADDRESS)
        self.assertGreater(out["open"], 0)
        self.wait_wlog("Connection denied [%s]: too many connections from the address\r\n"
                       % self.NET4[1])
        self.wait_wlog("Connection denied 6 [%s]: too many connections from the address\r\n"
                       % self.NET6[1])


class OneSlash64FailingTest(HostileNamespaceCase):
    """The firewall's defaults: 72 records, 10 FTP and 12 HTTP tries."""
    settings = {"Ipv6_Enable": 1, "Disable_Autodelmapfile": 1}

    @classmethod
    def setup_network(cls):
        super().setup_network()
        # 90 more addresses of the namespace's /64.
        batch = "".join("addr add 2001:db8:9::1:%x/64 dev %s nodad\n" % (0x100 + n, cls.veth_in)
                        for n in range(91))
        subprocess.run(["ip", "netns", "exec", cls.ns, "ip", "-batch", "-"], input=batch.encode(),
                       check=True, capture_output=True)

    def user(self, server, source, link):
        ftp_port = self.srv.port6 if ":" in server else self.srv.port
        out = self.run_in_ns(NS_USER, server, ftp_port, self.srv.http_port, PASSWORD,
                             "/" + link, source, timeout=60)
        login, _, body = out.partition(b"\n")
        return login.decode(), body

    def test_one_slash64_cannot_lock_out_everyone(self):
        link = self.link("/pub/data.bin", command="LMPF")
        replies = self.run_in_ns(NS_FLOOD, self.NET6[0], self.srv.port6, self.srv.http_port,
                                 PASSWORD, 0x100, 90).decode().splitlines()
        self.assertEqual(len(replies), 90)
        # The first failures are answered as failed logins, the later ones
        # find the /64 refused.
        self.assertEqual(replies[0], "550 Login failed")
        self.assertEqual(replies[-1], "550 Access denied by firewall")
        # A second /64 and an IPv4 address log in and fetch.
        for server, source in ((self.NET6_OTHER[0], self.NET6_OTHER[1]),
                               (self.NET4[0], self.NS_SECOND)):
            with self.subTest(source=source):
                login, body = self.user(server, source, link)
                self.assertTrue(login.startswith("230"), login)
                self.assertEqual(body, SERVED + DATA)
        # The /64 itself stays refused, also for an address not seen yet.
        login, body = self.user(self.NET6[0], "2001:db8:9::1:%x" % (0x100 + 90), link)
        self.assertEqual(login, "550 Access denied by firewall")
        self.assertEqual(body, b"")
        # No attack to report: the tables hold a few records of the /64.
        admin = self.ftp()
        self.assertNotIn("under attack", admin.cmd("INFO"))


class ForgedHeadLogLineTest(LinkServerCase):
    settings = {"Log_Level": 100}

    def test_control_bytes_in_a_head_stay_on_their_log_line(self):
        forged = "06:00:00 2024-01-01 Http login(0:1): ipv4=10.0.0.1 port=1 [TXT]"
        head = ("GET /nothing-here HTTP/1.1\r\nX-One: a\n%s\r\nX-Two: b\r%s\r\n"
                "X-Three: \\x0a\x1b[2J\r\n\r\n" % (forged, forged)).encode()
        self.assertEqual(exchange("127.0.0.1", self.srv.http_port, head), BAD)
        log = self.wait_wlog("] head: X-Three: ")
        # The forged text is only ever inside a line of the head dump.
        for line in log.split("\n"):
            if "10.0.0.1" in line:
                self.assertRegex(line, r"Http \[\d+:\d+\] head: X-(One|Two): ", line)
        self.assertRegex(log, r"\] head: GET /nothing-here HTTP/1.1\r\n")
        self.assertIn("] head: X-One: a\\n" + forged + "\r\n", log)
        self.assertIn("] head: X-Two: b\\r" + forged + "\r\n", log)
        self.assertIn("] head: X-Three: \\\\x0a\\x1b[2J\r\n", log)


if __name__ == "__main__":
    unittest.main()
