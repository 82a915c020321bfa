"""The server as a service: the dispatcher, start and stop lines, the start
failure, and status after a crash."""
import os
import shutil
import signal
import subprocess
import time
import unittest

from orvel_harness import ORVELD, ORVELCFG, OrvelServer

EXIT_LINES = [
    "Orveld service exit: stop main thread!",
    "Orveld service exit: success call lock callback",
    "Orveld service exit: stop data thread!",
    "Orveld service exit: stop fixed data port thread!",
    "Orveld service exit: stop ipwall!",
    "Orveld service exit: stop http service thread!",
    "Orveld service exit: stop cache thread!",
    "Orveld service exit: free memory!",
    "Orveld service exit: done!",
]


class DirectStartTest(unittest.TestCase):
    def test_started_from_a_shell_it_ends_with_1063_and_writes_nothing(self):
        with OrvelServer() as srv:
            env = dict(srv.env)
            env["ORVEL_BASE_DIR"] = srv.base
            before = sorted(os.listdir(srv.config))
            r = subprocess.run([ORVELD], env=env, capture_output=True, timeout=30)
            # Exit statuses are eight bits wide: 1063 reaches the shell as 39.
            self.assertEqual(r.returncode, 1063 & 0xFF)
            self.assertEqual(r.stdout + r.stderr, b"")
            self.assertEqual(sorted(os.listdir(srv.config)), before)


class LifecycleTest(unittest.TestCase):
    def test_status_words_through_a_start_and_stop(self):
        with OrvelServer(settings={"Log_Level": 1}) as srv:
            self.assertEqual(srv.status(), "not installed")
            srv.install()
            self.assertEqual(srv.status(), "stopped")
            srv.start()
            self.assertEqual(srv.status(), "running")
            self.assertEqual(srv.stop().returncode, 0)
            self.assertEqual(srv.status(), "stopped")
            log = srv.log()
            self.assertTrue(log.startswith("\r\n\r\n"))
            self.assertIn("Orveld service starting\r\n", log)
            self.assertIn("Orveld service exit: done!\r\n", log)
            for line in EXIT_LINES[:-1]:
                self.assertNotIn(line, log)

    def test_full_log_level_writes_all_nine_exit_lines_in_order(self):
        with OrvelServer(settings={"Log_Level": 100}) as srv:
            srv.start()
            srv.stop()
            log = srv.log()
            positions = [log.find(line + "\r\n") for line in EXIT_LINES]
            self.assertTrue(all(p >= 0 for p in positions), log)
            self.assertEqual(positions, sorted(positions))

    def test_log_level_zero_writes_no_log(self):
        with OrvelServer(settings={"Log_Level": 0}) as srv:
            srv.start()
            srv.stop()
            self.assertIsNone(srv.log())

    def test_both_families_off_is_a_failed_start(self):
        with OrvelServer(settings={"Ipv4_Enable": 0, "Ipv6_Enable": 0}) as srv:
            r = srv.start(check=False)
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(srv.status(), "stopped")
            log = srv.log()
            self.assertIn("Error: bad setting found , ipv4 and ipv4 are disabled\r\n", log)
            self.assertRegex(log, r"\r\n\d\d:\d\d:\d\d \d\d-\d\d-\d{4} \[--Service start failed--\] "
                                  r"error=0 \r\n")

    def test_port_in_use_fails_the_start_with_the_bind_message(self):
        import socket
        blocker = socket.socket()
        blocker.bind(("0.0.0.0", 0))
        blocker.listen(1)
        try:
            with OrvelServer(settings={"Port_Service": blocker.getsockname()[1]}) as srv:
                r = srv.start(check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("Error: failed to bind ipv4 socket,check user account.\r\n",
                              srv.log())
                # The reason reaches the tool, at the start and in the status.
                reason = ("orvelcfg: the service stopped with code 98: Error: failed to bind "
                          "ipv4 socket,check user account. (Address already in use)\n")
                self.assertEqual(r.stderr, reason)
                status = srv.cfg("status", check=False)
                self.assertEqual((status.returncode, status.stdout, status.stderr),
                                 (3, "stopped\n", reason))
        finally:
            blocker.close()

    def test_a_killed_server_is_reported_stopped(self):
        with OrvelServer() as srv:
            srv.start()
            pid = srv.pid()
            os.kill(pid, signal.SIGKILL)
            deadline = time.time() + 10
            while time.time() < deadline and srv.status() != "stopped":
                time.sleep(0.05)
            self.assertEqual(srv.status(), "stopped")
            # And it starts again afterwards.
            srv.start()
            self.assertEqual(srv.status(), "running")
            srv.stop()

    def test_broken_configuration_files_still_start(self):
        garbage = bytes(range(256)) * 40
        with OrvelServer() as srv:
            with open(os.path.join(srv.config, "set.ini"), "ab") as f:
                f.write(b"\n[OrvSvrSet]\nUser_Max=1\n" + b"x" * 9000 + b"\n" + garbage)
            for name in ("myaccount.ini", "myshare.txt", "myproxy.ini"):
                with open(os.path.join(srv.config, name), "wb") as f:
                    f.write(garbage)
            srv.start()
            self.assertEqual(srv.status(), "running")
            srv.stop()

    def test_missing_tls_files_warn_and_serve_plain(self):
        with OrvelServer(settings={"Ftpssl_Ipv4": 1},
                         extra_sections={"OrvSvrSetStr": {
                             "TLS_certificatefile": "/nonexistent/cert.pem",
                             "TLS_privatekeyfile": "/nonexistent/key.pem"}}) as srv:
            srv.start()
            status = srv.cfg("status")
            self.assertEqual(status.stdout, "running\n")
            # What is missing, in the status and in the log at level 1.
            line = ("Error: FTP over TLS is not available: no certificate or private key file "
                    "(TLS_certificatefile and TLS_privatekeyfile in config/set.ini must name "
                    "readable files)")
            self.assertEqual(status.stderr, "orvelcfg: the service reports: %s\n" % line)
            srv.stop()
            log = srv.log()
            self.assertIn(line + "\r\n", log)
            self.assertIn("Waring: service failed to find certificate file for TLS\r\n", log)
            self.assertIn("SSL_Error: SSL_Ipv4  , init ctx failed\r\n", log)



def nobody_can_run_the_build():
    """Root, setpriv, and the build reachable by nobody."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return False
    r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        "test", "-x", ORVELD], capture_output=True)
    return r.returncode == 0


@unittest.skipUnless(nobody_can_run_the_build(), "needs root, setpriv and a build nobody can run")
class UnprivilegedTest(unittest.TestCase):
    """What a server without rights meets, each said in one line of the log
    and of the tool's status rather than in silence."""

    def test_low_port_without_the_right_is_a_failed_start_that_says_why(self):
        with OrvelServer(settings={"Port_Service": 991}) as srv:
            os.chmod(srv.base, 0o755)
            for root, dirs, files in os.walk(srv.base):
                for name in dirs + files:
                    os.chown(os.path.join(root, name), 65534, 65534)
                os.chown(root, 65534, 65534)
            # The tool itself runs as nobody: its server gets no capability.
            srv.env["ASAN_OPTIONS"] = "detect_leaks=0"
            run_as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             "env", "ORVEL_SERVICE_DIR=" + srv.env["ORVEL_SERVICE_DIR"],
                             "ASAN_OPTIONS=detect_leaks=0:log_path=" + srv.sanitizer_prefix,
                             ORVELCFG, "service"]
            r = subprocess.run(run_as_nobody + ["install", "--base", srv.base],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            srv.installed = True
            r = subprocess.run(run_as_nobody + ["start"], capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 1)
            line = ("Error: port 991 is below 1024 and the service may not listen there (no "
                    "CAP_NET_BIND_SERVICE): start it as orveld.service or choose a port from 1024")
            self.assertEqual(r.stderr, "orvelcfg: the service stopped with code 13: %s "
                                       "(Permission denied)\n" % line)
            self.assertIn(line + "\r\n", srv.log())

    def test_log_folder_the_service_user_cannot_write_is_reported(self):
        with OrvelServer(settings={"Log_Level": 1}) as srv:
            os.chmod(srv.base, 0o755)
            os.chmod(srv.config, 0o755)
            for name in os.listdir(srv.config):
                os.chmod(os.path.join(srv.config, name), 0o644)
            srv.cfg("install", "--base", srv.base, "--user", "nobody")
            srv.installed = True
            srv.start()
            status = srv.cfg("status")
            self.assertEqual(status.stdout, "running\n")
            self.assertEqual(status.stderr,
                             "orvelcfg: the service reports: Error: the service cannot write its "
                             "log %s/config/xlog.txt (the folder is not writable by its user): no "
                             "log is kept\n" % srv.base)
            srv.stop()
            self.assertIsNone(srv.log())


if __name__ == "__main__":
    unittest.main()
