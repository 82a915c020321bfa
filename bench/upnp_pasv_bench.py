#!/usr/bin/env python3
"""What a router port mapping costs a passive port: the mean time of a PASV
answer (a logged-in session asking 200 times in a row) with Upnp_Enable off
and on, against miniupnpd in the network namespaces of tests/test_upnp.py
(the same router set-up), and the time of the server's stop, which removes
the mappings. Each PASV with mapping waits for the router to add the
mapping and name its external address; the previous port's removal runs on
the mapper's thread.

Usage (root, the packages of scripts/deps.sh test):
  ORVEL_BIN_DIR=build/release bench/upnp_pasv_bench.py [count]
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import test_upnp  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 200
CLIENT = r"""
import ftplib, sys, time
f = ftplib.FTP()
f.connect(sys.argv[1], int(sys.argv[2]), timeout=30)
f.login('admin', sys.argv[3])
f.sendcmd('PASV')
count = int(sys.argv[4])
t0 = time.monotonic()
for _ in range(count):
    f.sendcmd('PASV')
print('%.2f' % ((time.monotonic() - t0) * 1000 / count))
f.quit()
"""


class Bench(test_upnp.RealRouterTest):
    def test_pasv(self):
        for upnp in (0, 1):
            srv = self.start_server(Upnp_Enable=upnp, Log_Level=1, DebugMode_Enable=0)
            if upnp:
                self.wait_mappings({"Orveld_ServicePort4_%d" % srv.port})
            r = self.net.exec(self.net.server, sys.executable, "-c", CLIENT, test_upnp.SERVER_LAN,
                              str(srv.port), test_upnp.PASSWORD, str(COUNT), timeout=600)
            self.assertEqual(r.returncode, 0, r.stderr)
            t0 = time.monotonic()
            srv.stop()
            print("Upnp_Enable=%d: %s ms per PASV (%d), stop %.2f s"
                  % (upnp, r.stdout.strip(), COUNT, time.monotonic() - t0), flush=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Bench.test_pasv"])
