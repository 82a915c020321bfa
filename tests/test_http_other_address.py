"""Share links fetched from another address: a network namespace made by the
test, joined to this host by a veth pair, is a second machine. A short-time
link answers only the address (and family) that made it, anyone else gets
the bad-request head and a failure in the HTTP firewall; with Http_Prefix64
an IPv6 link answers its creator's whole /64. A long-time link works from
anywhere."""
import os
import subprocess
import sys
import unittest

from http_blackbox import BAD, PASSWORD, LinkServerCase, full_head

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
DATA = bytes(range(256)) * 40
LIMIT = 9

# Run inside the namespace: prints what the server sent back.
NS_FETCH = r"""
import sys
sys.path.insert(0, sys.argv[1])
from http_blackbox import exchange, get
source = sys.argv[5] if len(sys.argv) > 5 else None
sys.stdout.buffer.write(exchange(sys.argv[2], int(sys.argv[3]), get(sys.argv[4]), source=source))
"""

# Run inside the namespace: makes a short-time link, prints the reply.
NS_LINK = r"""
import socket, sys
sys.path.insert(0, sys.argv[1])
from ftp_raw import RawFtp
family = socket.AF_INET6 if ":" in sys.argv[2] else socket.AF_INET
raw = RawFtp(sys.argv[2], int(sys.argv[3]), family=family, source=sys.argv[6], timeout=20)
raw.reply()
raw.cmd("USER admin")
raw.cmd("PASS " + sys.argv[4])
print(raw.cmd("MAPF " + sys.argv[5]).strip())
raw.cmd("QUIT")
"""


class NamespaceCase(LinkServerCase):
    NET4 = ("203.0.113.1", "203.0.113.2", "203.0.113.0/24")
    NS_SECOND = "203.0.113.3"  # the namespace's second addresses
    NET6 = ("2001:db8:9::1", "2001:db8:9::2", "2001:db8:9::/48")
    NS6_SECOND = "2001:db8:9::3"
    files = {"data.bin": DATA}
    settings = {"Ipv6_Enable": 1, "Ipwall_Maxtrytimes": 3, "Ipwall_Maxrecordsec": 720,
                "Disable_Autodelmapfile": 1}

    @classmethod
    def setUpClass(cls):
        tag = str(os.getpid())
        cls.ns = "orvh" + tag
        cls.veth_out, cls.veth_in = "orvho" + tag, "orvhi" + tag
        cls.cleanup_cmds = []
        r = subprocess.run(["ip", "netns", "add", cls.ns], capture_output=True)
        if r.returncode != 0:
            raise unittest.SkipTest("ip netns add is not permitted here: %s"
                                    % r.stderr.decode(errors="replace").strip())
        cls.cleanup_cmds.append(["ip", "netns", "del", cls.ns])
        cls.addClassCleanup(cls.teardown_network)
        cls.setup_network()
        super().setUpClass()

    @classmethod
    def setup_network(cls):
        def ip(*args, ns=False):
            cmd = (["ip", "netns", "exec", cls.ns] if ns else []) + ["ip", *args]
            subprocess.run(cmd, check=True, capture_output=True)
        # Nothing for the documentation prefixes ever leaves the machine.
        ip("route", "add", "unreachable", cls.NET4[2], "metric", "4000")
        cls.cleanup_cmds.append(
            ["ip", "route", "del", "unreachable", cls.NET4[2], "metric", "4000"])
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
        ip("addr", "add", cls.NS_SECOND + "/24", "dev", cls.veth_in, ns=True)
        ip("addr", "add", cls.NET6[1] + "/64", "dev", cls.veth_in, "nodad", ns=True)
        ip("addr", "add", cls.NS6_SECOND + "/64", "dev", cls.veth_in, "nodad", ns=True)
        ip("link", "set", cls.veth_in, "up", ns=True)

    @classmethod
    def teardown_network(cls):
        for cmd in reversed(cls.cleanup_cmds):
            subprocess.run(cmd, capture_output=True)
        cls.cleanup_cmds = []

    def in_ns(self, script, *args):
        r = subprocess.run(["ip", "netns", "exec", self.ns, sys.executable, "-c", script,
                            TESTS_DIR, *args], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r.stdout

    def fetch_from(self, where, link):
        """What a client at `where` gets for `link`: "ns4" and "ns6" are the
        namespace's addresses ("ns4b" and "ns6b" its second ones), anything
        else a source address here."""
        path = "/" + link
        # Each with its source named: with two addresses on one link the
        # system's choice is not ours.
        if where == "ns4":
            return self.in_ns(NS_FETCH, self.NET4[0], str(self.srv.http_port), path,
                              self.NET4[1])
        if where == "ns4b":
            return self.in_ns(NS_FETCH, self.NET4[0], str(self.srv.http_port), path,
                              self.NS_SECOND)
        if where == "ns6":
            return self.in_ns(NS_FETCH, self.NET6[0], str(self.srv.http_port), path,
                              self.NET6[1])
        if where == "ns6b":
            return self.in_ns(NS_FETCH, self.NET6[0], str(self.srv.http_port), path,
                              self.NS6_SECOND)
        host = "::1" if ":" in where else ("127.0.0.1" if where.startswith("127.") else where)
        return self.fetch(path, host=host, source=where)

    def link_in_ns(self, family):
        """A short-time link made by an FTP session in the namespace."""
        host, port, source = ((self.NET6[0], self.srv.port6, self.NET6[1]) if family == 6
                              else (self.NET4[0], self.srv.port, self.NET4[1]))
        reply = self.in_ns(NS_LINK, host, str(port), PASSWORD, "/pub/data.bin",
                           source).decode().strip()
        self.assertRegex(reply, r"^200 \S+$")
        return reply[4:]


SERVED = full_head(len(DATA), "application/octet-stream") + DATA


class OtherAddressTest(NamespaceCase):

    def test_short_time_links_answer_their_creator_only(self):
        served = SERVED
        here = self.link("/pub/data.bin")
        there = self.link_in_ns(4)
        there6 = self.link_in_ns(6)
        long_time = self.link("/pub/data.bin", command="LMPF")
        cases = [
            # (link, made by, fetched from, answer)
            (here, "127.0.0.1", "127.0.0.1", served),
            (here, "127.0.0.1", "ns4", BAD),
            (here, "127.0.0.1", self.NET4[0], BAD),  # this host, another address
            (here, "127.0.0.1", "127.0.0.2", BAD),
            (here, "127.0.0.1", "::1", BAD),         # the other family
            (there, "ns4", "ns4", served),
            (there, "ns4", "127.0.0.1", BAD),
            (there, "ns4", "ns6", BAD),
            (there6, "ns6", "ns6", served),
            (there6, "ns6", "ns6b", BAD),             # same /64, another address
            (there6, "ns6", "::1", BAD),
            (there6, "ns6", "ns4", BAD),
            (long_time, "127.0.0.1", "ns4", served),
            (long_time, "127.0.0.1", "ns6", served),
            (long_time, "127.0.0.1", "::1", served),
            (long_time, "127.0.0.1", "127.0.0.1", served),
        ]
        for link, maker, where, want in cases:
            with self.subTest(made_by=maker, fetched_from=where, long_time=link == long_time):
                self.assertEqual(self.fetch_from(where, link), want)

    def test_other_address_counts_in_the_firewall(self):
        here = self.link("/pub/data.bin")
        for _ in range(LIMIT):
            self.assertEqual(self.fetch_from("ns4b", here), BAD)
        # That address is now refused at accept, before its request is read
        # (a long-time link included); the owner and the others are served.
        long_time = self.link("/pub/data.bin", command="LMPF")
        self.assertEqual(self.fetch_from("ns4b", long_time), b"")
        self.assertEqual(self.fetch_from("127.0.0.1", here),
                         full_head(len(DATA), "application/octet-stream") + DATA)
        self.assertEqual(self.fetch_from("ns6", long_time),
                         full_head(len(DATA), "application/octet-stream") + DATA)
        self.wait_wlog("Http login denied by ipwall:(")


class Prefix64Test(NamespaceCase):
    settings = dict(NamespaceCase.settings, Http_Prefix64=1)

    def test_ipv6_links_match_on_the_first_64_bits(self):
        there6 = self.link_in_ns(6)
        here = self.link("/pub/data.bin")
        for link, where, want in ((there6, "ns6", SERVED), (there6, "ns6b", SERVED),
                                  (there6, "::1", BAD), (there6, "ns4", BAD),
                                  (here, "ns4", BAD), (here, "127.0.0.2", BAD)):
            with self.subTest(fetched_from=where):
                self.assertEqual(self.fetch_from(where, link), want)


if __name__ == "__main__":
    unittest.main()
