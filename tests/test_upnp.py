"""Router port mappings over UPnP, against a real router: miniupnpd runs in a
network namespace of the test's own (its nftables table and chains made
before it starts), the server in a second namespace joined to it by a veth
pair, with a multicast route for the router search. upnpc, run in the
server's namespace, reads the router's mappings. The failures are played
by a misbehaving router (upnp_fake_router.py) in miniupnpd's place.
Nothing leaves the two namespaces."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from orvel_harness import OrvelServer

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "Secret-1"
ACCOUNTS = {"User_admin": {"Active_Mode": 1, "Access_Level": 9, "User_Name": "admin",
                           "Pass_Word": PASSWORD}}
ROUTER_LAN = "192.168.77.1"
SERVER_LAN = "192.168.77.2"
# miniupnpd refuses every reserved address as its public one, the
# documentation ranges included, so the router names a public address that
# is only text in its answers: no route leads out of its namespace.
EXTERNAL = "1.2.3.4"
NFT_TABLE = "orvel_upnp"
OURS = re.compile(r"^(Orveld_(ServicePort4|HttpPort4|FixDPort4)_|Orvl_Map4_)\d+$")

# In the server's namespace: logs in, asks for a passive port and prints the
# answer, then waits for a line before it quits.
SESSION = r"""
import ftplib, sys
f = ftplib.FTP()
f.connect(sys.argv[1], int(sys.argv[2]), timeout=30)
f.login('admin', sys.argv[3])
print(f.sendcmd('PASV'), flush=True)
sys.stdin.readline()
f.quit()
"""


def run(*args, timeout=60):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)


class Namespaces:
    """The router's namespace and the server's, joined by a veth pair (lan0
    on both sides); the router's WAN side is a veth pair of its own."""

    def __init__(self, case):
        tag = uuid.uuid4().hex[:6]
        self.router = "orvur" + tag
        self.server = "orvus" + tag
        for ns in (self.router, self.server):
            r = run("ip", "netns", "add", ns)
            if r.returncode != 0:
                raise unittest.SkipTest("ip netns add is not permitted here: %s" % r.stderr.strip())
            case.addClassCleanup(run, "ip", "netns", "del", ns)
        outer, inner = "orvua" + tag, "orvub" + tag
        r = run("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
        if r.returncode != 0:
            raise unittest.SkipTest("no veth interfaces here: %s" % r.stderr.strip())
        case.addClassCleanup(run, "ip", "link", "del", outer)  # gone with its namespace
        for link, ns, address in ((outer, self.router, ROUTER_LAN), (inner, self.server, SERVER_LAN)):
            self.check("ip", "link", "set", link, "netns", ns)
            self.ip(ns, "link", "set", link, "name", "lan0")
            self.ip(ns, "addr", "add", address + "/24", "dev", "lan0")
            self.ip(ns, "link", "set", "lan0", "up")
            self.ip(ns, "link", "set", "lo", "up")
        self.ip(self.router, "link", "add", "wan0", "type", "veth", "peer", "name", "wan1")
        self.ip(self.router, "link", "set", "wan0", "up")
        self.ip(self.router, "link", "set", "wan1", "up")
        # The router search is a multicast datagram.
        self.ip(self.server, "route", "add", "224.0.0.0/4", "dev", "lan0")

    @staticmethod
    def check(*args):
        r = run(*args)
        if r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(args), r.stderr))
        return r

    def ip(self, ns, *args):
        return self.check("ip", "-n", ns, *args)

    def exec(self, ns, *args, **kw):
        return run("ip", "netns", "exec", ns, *args, **kw)


class RouterCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = Namespaces(cls)
        cls.tmp = tempfile.mkdtemp(prefix="orvel_upnp_")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)

    def start_server(self, **settings):
        # Debug mode writes every log line through at once.
        values = {"Upnp_Enable": 1, "Nettype_Ipv4": 0, "Log_Level": 10, "DebugMode_Enable": 1}
        values.update(settings)
        srv = OrvelServer(settings=values, accounts=ACCOUNTS)
        srv.command_prefix = ["ip", "netns", "exec", self.net.server]
        self.addCleanup(srv.close)
        srv.start()
        return srv

    def session(self, srv):
        """A logged-in session in the server's namespace that has asked
        for a passive port; returns (process, port)."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.net.server, sys.executable, "-c",
                                 SESSION, SERVER_LAN, str(srv.port), PASSWORD],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.reap, proc)
        line = proc.stdout.readline().strip()
        m = re.match(r"227 Entering pasv mode \(192,168,77,2,(\d+),(\d+)\)$", line)
        self.assertTrue(m, "PASV answered %r: %s" % (line, proc.stderr.read() if not line else ""))
        return proc, int(m.group(1)) * 256 + int(m.group(2))

    @staticmethod
    def reap(proc):
        proc.kill()
        proc.communicate()

    @staticmethod
    def end_session(proc):
        proc.stdin.write("\n")
        proc.stdin.flush()
        proc.wait(timeout=30)


class RealRouterTest(RouterCase):
    """miniupnpd as the router."""

    @classmethod
    def setUpClass(cls):
        for program in ("miniupnpd", "nft", "upnpc"):
            if shutil.which(program) is None:
                raise unittest.SkipTest("%s is not installed (scripts/deps.sh test)" % program)
        super().setUpClass()
        cls.start_router()

    @classmethod
    def start_router(cls):
        net = cls.net
        # miniupnpd adds its rules to chains that must exist before it starts.
        ruleset = """table inet %s {
  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
""" % NFT_TABLE
        r = subprocess.run(["ip", "netns", "exec", net.router, "nft", "-f", "-"], input=ruleset,
                           capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise unittest.SkipTest("nftables cannot be used here: %s" % r.stderr.strip())
        conf = os.path.join(cls.tmp, "miniupnpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ext_ifname=wan0", "ext_ip=" + EXTERNAL, "listening_ip=lan0", "http_port=0",
                "enable_natpmp=no", "enable_upnp=yes", "secure_mode=yes", "system_uptime=yes",
                "lease_file=" + os.path.join(cls.tmp, "leases"),
                "uuid=" + str(uuid.uuid4()),
                "upnp_table_name=" + NFT_TABLE, "upnp_nat_table_name=" + NFT_TABLE,
                "upnp_forward_chain=miniupnpd", "upnp_nat_chain=prerouting_miniupnpd",
                "upnp_nat_postrouting_chain=postrouting_miniupnpd",
                "allow 1024-65535 192.168.77.0/24 1024-65535",
                "deny 0-65535 0.0.0.0/0 0-65535", ""]))
        cls.router_log = os.path.join(cls.tmp, "miniupnpd.log")
        log = open(cls.router_log, "w")
        cls.router = subprocess.Popen(
            ["ip", "netns", "exec", net.router, "miniupnpd", "-d", "-f", conf,
             "-P", os.path.join(cls.tmp, "miniupnpd.pid")],
            stdout=log, stderr=subprocess.STDOUT)
        log.close()
        cls.addClassCleanup(cls.stop_router)
        deadline = time.time() + 20
        while time.time() < deadline:
            with open(cls.router_log) as f:
                m = re.search(r"HTTP listening on port (\d+)", f.read())
            if m:
                cls.description_url = "http://%s:%s/rootDesc.xml" % (ROUTER_LAN, m.group(1))
                return
            if cls.router.poll() is not None:
                break
            time.sleep(0.05)
        with open(cls.router_log) as f:
            raise AssertionError("miniupnpd did not start:\n" + f.read())

    @classmethod
    def stop_router(cls):
        cls.router.terminate()
        try:
            cls.router.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.router.kill()
            cls.router.wait()

    def mappings(self):
        """The router's mappings: (description, protocol, external port,
        internal client, internal port)."""
        r = self.net.exec(self.net.server, "upnpc", "-u", self.description_url, "-l")
        found = []
        for m in re.finditer(r"(?m)^\s*\d+\s+(TCP|UDP)\s+(\d+)->([\d.]+):(\d+)\s+'([^']*)'", r.stdout):
            found.append((m.group(5), m.group(1), int(m.group(2)), m.group(3), int(m.group(4))))
        return found

    def ours(self):
        return sorted(m for m in self.mappings() if OURS.match(m[0]))

    def wait_mappings(self, want, present=True, timeout=30):
        deadline = time.time() + timeout
        while True:
            names = {m[0] for m in self.ours()}
            if (want <= names) if present else not (want & names):
                return
            if time.time() > deadline:
                self.fail("router mappings %s, %s %s" % (
                    sorted(names), "expected" if present else "not expected", sorted(want)))
            time.sleep(0.3)

    def nat_rules(self):
        r = self.net.exec(self.net.router, "nft", "list", "chain", "inet", NFT_TABLE,
                          "prerouting_miniupnpd")
        return r.stdout

    def test_listeners_and_passive_ports_are_forwarded_while_the_server_runs(self):
        srv = self.start_server()
        listeners = {"Orveld_ServicePort4_%d" % srv.port: srv.port,
                     "Orveld_HttpPort4_%d" % srv.http_port: srv.http_port,
                     "Orveld_FixDPort4_%d" % srv.fix_port: srv.fix_port}
        self.wait_mappings(set(listeners))
        for name, protocol, external, client, internal in self.ours():
            self.assertEqual((protocol, external, client, internal),
                             ("TCP", listeners[name], SERVER_LAN, listeners[name]), name)
        log = srv.wait_log("[Upnp] Orveld_ServicePort4_%d mapped: %s:%d -> %s:%d\r\n"
                           % (srv.port, EXTERNAL, srv.port, SERVER_LAN, srv.port))
        self.assertIn("[Upnp] Orveld_HttpPort4_%d mapped: " % srv.http_port, log)
        self.assertIn("[Upnp] Orveld_FixDPort4_%d mapped: " % srv.fix_port, log)
        self.assertIn("dnat", self.nat_rules())

        # A passive port is forwarded before the client is told it, and for
        # as long as the session holds it.
        proc, port = self.session(srv)
        passive = "Orvl_Map4_%d" % port
        self.assertIn((passive, "TCP", port, SERVER_LAN, port), self.ours())
        self.end_session(proc)
        self.wait_mappings({passive}, present=False)
        self.wait_mappings(set(listeners))

        # A router that lost a mapping (a restart) gets it back at the next
        # renewal pass, ten minutes on.
        service = "Orveld_ServicePort4_%d" % srv.port
        r = self.net.exec(self.net.server, "upnpc", "-u", self.description_url, "-d",
                          str(srv.port), "TCP")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.wait_mappings({service}, present=False)
        srv.skew_clock(700)
        srv.wait_log("[Upnp] %s renewed: %s:%d" % (service, EXTERNAL, srv.port), timeout=20)
        self.wait_mappings(set(listeners))
        # The others were still there with no lease limit: left alone.
        self.assertNotIn("Orveld_HttpPort4_%d renewed" % srv.http_port, srv.log())

        # A session that still holds its passive port when the server stops
        # loses its mapping with the rest.
        proc, port = self.session(srv)
        self.wait_mappings({"Orvl_Map4_%d" % port})
        srv.stop()
        self.assertEqual(srv.status(), "stopped")
        self.assertEqual(self.ours(), [])
        self.assertNotIn("dnat", self.nat_rules())
        log = srv.log()
        for name in listeners:
            self.assertIn("[Upnp] %s removed\r\n" % name, log)

    def test_no_mapping_when_ipv4_serves_the_local_network_only(self):
        srv = self.start_server(Nettype_Ipv4=1, LocalUpnp_Enable=0)
        proc, port = self.session(srv)
        # The listeners' mappings of a server that makes them are in place
        # within about a second of its start.
        time.sleep(3)
        self.assertEqual(self.ours(), [])
        self.end_session(proc)
        self.assertNotIn("[Upnp]", srv.log())


class MisbehavingRouterTest(RouterCase):
    """upnp_fake_router.py as the router: each failure ends in the mapping's
    log line, and the server goes on serving."""

    def start_fake(self, mode):
        record = os.path.join(self.tmp, mode + ".calls")
        proc = subprocess.Popen(
            ["ip", "netns", "exec", self.net.router, sys.executable,
             os.path.join(TESTS_DIR, "upnp_fake_router.py"), mode, ROUTER_LAN, record],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def stop():
            proc.kill()
            proc.communicate()
        self.addCleanup(stop)
        line = proc.stdout.readline().strip()
        self.assertEqual(line, "ready", proc.stderr.read() if not line else line)
        return record, stop

    @staticmethod
    def calls(record):
        try:
            with open(record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_failures_end_in_the_log_line_and_the_server_serves_on(self):
        cases = [
            # mode, status text and result, the router calls made for the FTP port
            ("garbage", "Failed to call get static port map , upnp failed (result -2147467259)",
             []),
            ("refuse", "Failed to add port map , result failed (result 718)",
             ["AddPortMapping"]),
            # Taken, but no usable public address: the mapping is removed again.
            ("noaddress", "Failed to get external address , upnp failed (result 0)",
             ["AddPortMapping", "DeletePortMapping"]),
        ]
        for mode, text, actions in cases:
            with self.subTest(mode=mode):
                record, stop_fake = self.start_fake(mode)
                srv = self.start_server()
                log = srv.wait_log("[Upnp] Orveld_ServicePort4_%d failed: %s\r\n"
                                   % (srv.port, text), timeout=30)
                self.assertIn("[Upnp] Orveld_HttpPort4_%d failed: %s\r\n" % (srv.http_port, text),
                              srv.wait_log("Orveld_HttpPort4_%d failed" % srv.http_port))
                self.assertNotIn(" mapped: ", log)
                # Still serving: a login and a passive port, whose mapping
                # fails the same way without holding up the answer.
                proc, port = self.session(srv)
                srv.wait_log("[Upnp] Orvl_Map4_%d failed: " % port)
                self.end_session(proc)
                self.assertEqual(srv.status(), "running")
                ftp_calls = [c.split()[0] for c in self.calls(record)
                             if c.endswith(" %d" % srv.port)]
                self.assertEqual(ftp_calls, actions)
                srv.stop()
                self.assertEqual(srv.status(), "stopped")
                stop_fake()

    def test_a_router_that_never_answers_holds_up_nothing(self):
        record, _ = self.start_fake("silent")
        srv = self.start_server()
        # The first mapping waits out the router's silence on the mapper's
        # thread; meanwhile the server is up and serving.
        proc, port = self.session(srv)
        self.end_session(proc)
        self.assertNotIn("[Upnp] Orveld_FixDPort4_", srv.log())
        srv.wait_log("[Upnp] Orveld_FixDPort4_%d failed: Failed to add port map , result failed "
                     "(result -3)\r\n" % srv.fix_port, timeout=60)
        self.assertIn("AddPortMapping %d" % srv.fix_port, self.calls(record))
        # One silent call is enough: the others fail at once.
        srv.wait_log("[Upnp] Orveld_ServicePort4_%d failed: Failed to call get static port map , "
                     "upnp failed (result -2147467259)\r\n" % srv.port)
        srv.stop()
        self.assertEqual(srv.status(), "stopped")


if __name__ == "__main__":
    unittest.main()
