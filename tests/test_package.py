"""The Debian package: built with `make deb` into a build folder of its own,
checked by lintian and systemd-analyze, installed on this machine with
`dpkg -i`, its server started through `orvelcfg service` as the user orvel,
a download made with the installed client, and purged.

The package is installed system-wide, so one run at a time holds a lock
(CTest also gives the test a RESOURCE_LOCK), the ports are drawn free and set
in the installed configuration, and every step is undone on failure: the
service stopped, the package purged, the user orvel removed when this test
made it.
"""
import fcntl
import glob
import gzip
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from orvel_harness import BIN_DIR, free_port, process_alive

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# Its own build folder (ORVEL_DEB_BUILD names another, e.g. build/deb of make deb).
DEB_BUILD = os.path.abspath(os.environ.get("ORVEL_DEB_BUILD") or os.path.join(BIN_DIR, "package"))
BASE = "/var/lib/orvel"
SERVICE_DIR = BASE + "/services/Home_file_service"
LOCK_PATH = "/run/lock/orvel-package-test.lock"
PASSWORD = "Pk9-package-test"
FILE_DATA = b"served by the installed package\n" * 1000


def missing_tools():
    need = ["dpkg-deb", "dpkg", "cpack", "dpkg-shlibdeps", "make"]
    return [t for t in need if shutil.which(t) is None]


def run(args, check=True, timeout=600, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout,
                                                        r.stderr))
    return r


def dpkg(*args):
    """dpkg, waiting while another package tool holds its lock."""
    deadline = time.time() + 300
    while True:
        r = run(["dpkg", *args], check=False)
        if r.returncode == 0 or "lock" not in r.stderr or time.time() > deadline:
            return r
        time.sleep(2)


def package_installed():
    r = run(["dpkg-query", "-W", "-f=${Status}", "orvel"], check=False)
    return r.returncode == 0 and "installed" in r.stdout and "not-installed" not in r.stdout


def user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


class PackageTest(unittest.TestCase):
    deb = None

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root")
        tools = missing_tools()
        if tools:
            raise unittest.SkipTest("missing %s (scripts/deps.sh test installs them)" %
                                    ", ".join(tools))
        cls.lock = open(LOCK_PATH, "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        if package_installed():
            cls.lock.close()
            raise unittest.SkipTest("a package orvel is installed on this machine; "
                                    "the test does not replace it")
        # The release build of the three programs, in its own folder.
        r = run(["make", "-C", ROOT, "deb", "DEB_BUILD=" + DEB_BUILD], check=False, timeout=3000)
        if r.returncode != 0:
            cls.lock.close()
            raise AssertionError("make deb failed:\n%s%s" % (r.stdout[-4000:], r.stderr[-4000:]))
        debs = glob.glob(os.path.join(DEB_BUILD, "orvel_*.deb"))
        if len(debs) != 1:
            cls.lock.close()
            raise AssertionError("make deb made %r" % debs)
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        cls.lock.close()

    # -- the package file ----------------------------------------------------

    def test_contents_dependencies_and_lintian(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout
        entries = {}
        for line in listing.splitlines():
            parts = line.split()
            path = parts[5].lstrip(".")
            entries[path.rstrip("/") or "/"] = (parts[0], parts[1])
        expected = {
            "/usr/sbin/orveld": "-rwxr-xr-x",
            "/usr/bin/orvelcfg": "-rwxr-xr-x",
            "/usr/bin/orvelftp": "-rwxr-xr-x",
            "/usr/share/orvel/adlang.ini": "-rw-r--r--",
            "/usr/share/orvel/adlangen.ini": "-rw-r--r--",
            "/usr/share/orvel/set.ini": "-rw-r--r--",
            "/usr/share/doc/orvel/examples/set.ini": "-rw-r--r--",
            "/usr/share/doc/orvel/examples/myaccount.ini": "-rw-r--r--",
            "/usr/share/doc/orvel/examples/myshare.txt": "-rw-r--r--",
            "/usr/share/doc/orvel/copyright": "-rw-r--r--",
            "/usr/share/man/man8/orveld.8.gz": "-rw-r--r--",
            "/usr/share/man/man1/orvelcfg.1.gz": "-rw-r--r--",
            "/usr/share/man/man1/orvelftp.1.gz": "-rw-r--r--",
            "/lib/systemd/system/orveld.service": "-rw-r--r--",
            "/usr/share/polkit-1/rules.d/60-orvel-power.rules": "-rw-r--r--",
            "/usr/share/applications/orvelcfg.desktop": "-rw-r--r--",
            "/usr/share/icons/hicolor/scalable/apps/orvelcfg.svg": "-rw-r--r--",
        }
        for path, mode in expected.items():
            with self.subTest(path=path):
                self.assertIn(path, entries)
                self.assertEqual(entries[path], (mode, "root/root"))
        # Nothing of the build or the tests slips in.
        for path in entries:
            self.assertFalse(path.endswith("_test") or "/build/" in path, path)
        # Dependencies come from the binaries: the C++ runtime, OpenSSL, Qt.
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"]).stdout
        for lib in ("libc6", "libssl3", "libstdc++6", "libqt6widgets6", "adduser"):
            self.assertIn(lib, depends)
        # lintian: no error; the warnings are printed for the record.
        if shutil.which("lintian") is None:
            print("lintian is not installed: not run")
        else:
            r = run(["lintian", "--tag-display-limit", "0", self.deb], check=False, timeout=600)
            tags = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:", "I:")]
            print("lintian:\n" + "\n".join(tags))
            self.assertEqual([l for l in tags if l.startswith("E:")], [], r.stdout)

    # -- installed on this machine -------------------------------------------

    def test_install_serve_and_purge(self):
        made_user = not user_exists("orvel")
        self.addCleanup(self.clean_up, made_user)
        r = dpkg("-i", self.deb)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        orvel = pwd.getpwnam("orvel")
        self.assertLess(orvel.pw_uid, 1000)  # a system user
        self.assertIn(orvel.pw_shell, ("/usr/sbin/nologin", "/bin/false"))

        # Folders, owners and modes the maintainer scripts made.
        modes = {
            BASE: (0o755, 0),
            BASE + "/services": (0o755, 0),
            BASE + "/config": (0o700, orvel.pw_uid),
            BASE + "/config/set.ini": (0o600, orvel.pw_uid),
            BASE + "/config/adlangen.ini": (0o644, orvel.pw_uid),
        }
        for path, (mode, uid) in modes.items():
            with self.subTest(path=path):
                st = os.lstat(path)
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                self.assertEqual(st.st_uid, uid)
        with open(BASE + "/config/set.ini") as f:
            defaults = f.read()
        self.assertIn("User_MaxPerIp=16", defaults)
        self.assertIn("Ipwall_Prefix6Block=1", defaults)
        # systemd accepts the installed unit (where systemd-analyze is there).
        if shutil.which("systemd-analyze") is None:
            print("systemd-analyze is not installed: the unit is not verified")
        else:
            r = run(["systemd-analyze", "verify", "--man=no", "/lib/systemd/system/orveld.service"],
                    check=False)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # Every program's --help names the options its man page describes.
        pages = {"/usr/sbin/orveld": "/usr/share/man/man8/orveld.8.gz",
                 "/usr/bin/orvelcfg": "/usr/share/man/man1/orvelcfg.1.gz",
                 "/usr/bin/orvelftp": "/usr/share/man/man1/orvelftp.1.gz"}
        for program, page in pages.items():
            with self.subTest(program=program):
                r = run([program, "--help"], check=False)
                self.assertEqual(r.returncode, 0)
                self.assertIn("usage", r.stdout)
                with gzip.open(page, "rt") as f:
                    roff = f.read().replace("\\-", "-")
                in_help = set(re.findall(r"--[a-z][a-z-]*", r.stdout))
                in_page = set(re.findall(r"--[a-z][a-z-]*", roff))
                self.assertTrue(in_help)
                self.assertEqual(in_help - in_page, set(), "options missing from " + page)
                self.assertEqual(in_page - in_help - {"--help"}, set(),
                                 "options of %s unknown to --help" % page)

        port = self.configure(orvel)
        env = dict(os.environ)
        # The installed server is a build with the system's power control: under
        # this mark it only records power requests (none are sent here).
        env["ORVEL_POWER_RECORD"] = os.path.join(self.scratch, "power_record")
        env.pop("ORVEL_SERVICE_DIR", None)
        env.pop("ORVEL_BASE_DIR", None)
        r = run(["orvelcfg", "service", "status"], env=env, check=False)
        self.assertEqual((r.returncode, r.stdout), (4, "not installed\n"))
        run(["orvelcfg", "service", "install"], env=env)
        r = run(["orvelcfg", "service", "start"], env=env, check=False, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.server_log())
        self.assertEqual(run(["orvelcfg", "service", "status"], env=env).stdout, "running\n")

        # The server runs as orvel, with no right but the low ports.
        pid = self.server_pid()
        self.assertTrue(process_alive(pid))
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
        self.assertEqual(fields["Uid"].split(), [str(orvel.pw_uid)] * 4)
        self.assertEqual(fields["Gid"].split(), [str(orvel.pw_gid)] * 4)
        self.assertEqual(int(fields["CapEff"], 16), 1 << 10)  # CAP_NET_BIND_SERVICE
        self.assertEqual(fields["NoNewPrivs"].strip(), "1")

        # The example account logs in with the installed client and downloads.
        local = os.path.join(self.scratch, "got.bin")
        r = run(["orvelftp", "--password-stdin", "--timeout-ms", "20000", "-q", "get",
                 "ftp://alice@127.0.0.1:%d/pub/data.bin" % port, local],
                input=PASSWORD + "\n", check=False, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.server_log())
        with open(local, "rb") as f:
            self.assertEqual(f.read(), FILE_DATA)

        # Stop, then purge: nothing stays but the system user.
        r = run(["orvelcfg", "service", "stop"], env=env, timeout=120)
        self.assertEqual(r.stdout, "stopped\n")
        self.assertFalse(process_alive(pid))
        # The server wrote its log in the base folder, as orvel.
        log = self.server_log()
        self.assertIn("Orveld service starting", log)
        self.assertIn("Orveld service exit: done!", log)
        self.assertEqual(os.stat(BASE + "/config/xlog.txt").st_uid, orvel.pw_uid)
        files = [p for p in run(["dpkg", "-L", "orvel"]).stdout.splitlines()
                 if os.path.isfile(p)]
        r = dpkg("--purge", "orvel")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(package_installed())
        left = [p for p in files + [BASE, "/etc/systemd/system/orveld.service.d"]
                if os.path.lexists(p)]
        self.assertEqual(left, [])
        self.assertTrue(user_exists("orvel"))  # Debian keeps users of purged packages

    def configure(self, orvel):
        """Free ports, the example account with a password of the test's own,
        a share and a backup folder; returns the FTP port."""
        self.scratch = tempfile.mkdtemp(prefix="orvel_package_")
        os.chmod(self.scratch, 0o755)
        share = os.path.join(self.scratch, "share")
        backup = os.path.join(self.scratch, "backup")
        os.makedirs(share)
        os.makedirs(backup)
        os.chown(backup, orvel.pw_uid, orvel.pw_gid)
        with open(os.path.join(share, "data.bin"), "wb") as f:
            f.write(FILE_DATA)
        port, http_port, fix_port = free_port(), free_port(), free_port()
        settings = ("[OrvSvrSet]\nIpv4_Enable=1\nIpv6_Enable=0\nPort_Service=%d\n"
                    "Http_serviceport=%d\nPort_FixDataConnect=%d\nLog_Level=11\n"
                    "Report_Disable=1\nUser_MaxPerIp=16\nIpwall_Prefix6Block=1\n"
                    % (port, http_port, fix_port))
        encoded = run(["orvelcfg", "password", "encode"], input=PASSWORD + "\n").stdout.strip()
        with open("/usr/share/doc/orvel/examples/myaccount.ini") as f:
            account = f.read()
        account = account.replace("PUT-THE-ENCODED-PASSWORD-HERE", encoded)
        account = account.replace("/srv/orvel/backup/", backup + "/")
        self.assertIn("SPass_Word=" + encoded, account)
        shares = ";;donwload:upload*mapname*real_path;\r\n0:0*pub*%s/\r\n;End \r\n" % share
        for name, text in (("set.ini", settings), ("myaccount.ini", account),
                           ("myshare.txt", shares)):
            path = os.path.join(BASE, "config", name)
            with open(path, "w") as f:
                f.write(text)
            os.chown(path, orvel.pw_uid, orvel.pw_gid)
            os.chmod(path, 0o600)
        return port

    def server_pid(self):
        try:
            with open(SERVICE_DIR + "/state/status") as f:
                for line in f:
                    if line.startswith("pid="):
                        return int(line[4:])
        except OSError:
            pass
        return 0

    def server_log(self):
        try:
            with open(BASE + "/config/xlog.txt", errors="replace") as f:
                return "\nserver log:\n" + f.read()[-3000:]
        except OSError:
            return ""

    def clean_up(self, made_user):
        """Leaves the machine as the test found it, whatever failed."""
        pid = self.server_pid()
        if package_installed():
            run(["orvelcfg", "service", "stop"], check=False, timeout=120,
                env={k: v for k, v in os.environ.items() if k != "ORVEL_SERVICE_DIR"})
            dpkg("--purge", "orvel")
        if pid and process_alive(pid):
            os.kill(pid, 9)
        shutil.rmtree(BASE, ignore_errors=True)
        if getattr(self, "scratch", None):
            shutil.rmtree(self.scratch, ignore_errors=True)
        if made_user and user_exists("orvel"):
            run(["deluser", "--quiet", "--system", "orvel"], check=False)
            run(["delgroup", "--quiet", "--system", "orvel"], check=False)


if __name__ == "__main__":
    unittest.main()
