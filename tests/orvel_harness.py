"""Starts the real orveld through the service layer for black-box tests.

Each OrvelServer lives in its own temporary base folder with its own services
folder and free high ports, so tests run in parallel; stop() (or the context
manager) stops the service and removes everything it made.
"""
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("ORVEL_BIN_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "build", "asan")
ORVELD = os.path.join(BIN_DIR, "orveld")
ORVELCFG = os.path.join(BIN_DIR, "orvelcfg")


def wait_until(predicate, timeout=30, step=0.02):
    """Asks `predicate` until it gives a true value, which is returned, or
    `timeout` seconds passed (None, after one last ask). Tests wait on what
    the server shows this way, never on a fixed sleep, and every wait ends."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value or predicate() or None
        time.sleep(step)


def free_port(family=socket.AF_INET):
    """A TCP port that is free on loopback for both families right now. It is
    drawn below the kernel's range of ephemeral ports, so that the client
    sockets of tests running beside this one cannot take it before the
    server binds it."""
    for _ in range(200):
        port = random.randint(20000, 32000)
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s6.bind(("::1", port))
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s4:
                s4.bind(("127.0.0.1", port))
        except OSError:
            continue
        return port
    raise RuntimeError("no free port")


def process_alive(pid):
    """True while `pid` runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def ini_text(sections):
    lines = []
    for name, keys in sections.items():
        lines.append("[%s]" % name)
        for k, v in keys.items():
            lines.append("%s=%s" % (k, v))
        lines.append("")
    return "\n".join(lines) + "\n"


def make_certificate(directory, passphrase=None, name="server"):
    """Writes a self-signed certificate for localhost and its private key
    (encrypted with `passphrase` when given) into `directory`; returns the
    paths (certificate, key)."""
    cert = os.path.join(directory, name + "_cert.pem")
    key = os.path.join(directory, name + "_key.pem")
    cmd = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-subj", "/CN=localhost",
           "-days", "2", "-keyout", key, "-out", cert]
    if passphrase is None:
        cmd.append("-nodes")
    else:
        cmd += ["-passout", "pass:" + passphrase]
    subprocess.run(cmd, check=True, capture_output=True, timeout=120)
    return cert, key


class OrvelServer:
    def __init__(self, settings=None, accounts=None, shares=None, extra_sections=None):
        self.base = tempfile.mkdtemp(prefix="orvel_bb_")
        self.config = os.path.join(self.base, "config")
        os.makedirs(self.config)
        self.env = dict(os.environ)
        self.env["ORVEL_SERVICE_DIR"] = os.path.join(self.base, "services")
        self.env["ORVEL_CLOCK_SKEW_FILE"] = os.path.join(self.base, "clock_skew")
        # Power requests of the server are only recorded, one line each.
        self.power_record = os.path.join(self.base, "power_record")
        self.env["ORVEL_POWER_RECORD"] = self.power_record
        # Sanitizer reports of the server and orvelcfg go to files in the base
        # folder; close() fails the test when there are any (a report of a
        # detached server would otherwise be lost).
        self.sanitizer_prefix = os.path.join(self.base, "sanitizer")
        for name, default in (("ASAN_OPTIONS", "detect_leaks=1"),
                              ("UBSAN_OPTIONS", "print_stacktrace=1"),
                              ("TSAN_OPTIONS", "halt_on_error=1:exitcode=66")):
            options = self.env.get(name, default)
            self.env[name] = (options + ":" if options else "") + "log_path=" + self.sanitizer_prefix
        # Runs orvelcfg (and so the server) through this, e.g. "ip netns exec".
        self.command_prefix = []
        self.settings = dict(settings or {})
        self.extra_sections = dict(extra_sections or {})
        self.draw_ports()
        if accounts is not None:
            self.write_config("myaccount.ini", ini_text(accounts))
        if shares is not None:
            self.write_config("myshare.txt", "".join(l + "\r\n" for l in shares))
        self.installed = False

    PORT_KEYS = ("Port_Service", "Port_Serviceipv6", "Http_serviceport", "Http_serviceportipv6",
                 "Port_FixDataConnect", "Port_FixDataConnectIPV6")

    def draw_ports(self):
        """Free ports for every listener, written into set.ini."""
        self.port = free_port()
        self.port6 = free_port(socket.AF_INET6)
        self.http_port = free_port()
        self.fix_port = free_port()
        base_settings = {
            "Port_Service": self.port,
            "Port_Serviceipv6": self.port6,
            "Http_serviceport": self.http_port,
            "Http_serviceportipv6": self.http_port,
            "Port_FixDataConnect": self.fix_port,
            "Port_FixDataConnectIPV6": self.fix_port,
            "Log_Level": 1,
            "Report_Disable": 1,
        }
        base_settings.update(self.settings)
        sections = {"OrvSvrSet": base_settings}
        sections.update(self.extra_sections)
        self.write_config("set.ini", ini_text(sections))

    def write_config(self, name, text):
        with open(os.path.join(self.config, name), "w") as f:
            f.write(text)

    def cfg(self, *args, check=True, timeout=60):
        r = subprocess.run(self.command_prefix + [ORVELCFG, "service", *args], env=self.env,
                           capture_output=True,
                           text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError("orvelcfg service %s failed: %s%s" %
                                 (" ".join(args), r.stdout, r.stderr))
        return r

    def install(self):
        self.cfg("install", "--base", self.base)
        self.installed = True

    def start(self, check=True):
        if not self.installed:
            self.install()
        own_ports = not any(k in self.settings for k in self.PORT_KEYS)
        for _ in range(3):
            r = self.cfg("start", check=False)
            # A port drawn free can still be taken by another test before
            # the server binds it (exit code 98, address in use): draw anew.
            if r.returncode == 0 or not own_ports or "code 98" not in r.stderr:
                break
            self.draw_ports()
        if check and r.returncode != 0:
            raise AssertionError("orvelcfg service start failed: %s%s" % (r.stdout, r.stderr))
        return r

    def status(self):
        # Exit 0 running, 3 stopped, 4 not installed; anything else fails.
        r = self.cfg("status", check=False)
        if r.returncode not in (0, 3, 4):
            raise AssertionError("orvelcfg service status failed: %s%s" % (r.stdout, r.stderr))
        return r.stdout.strip()

    def stop(self):
        return self.cfg("stop", check=False)

    def skew_clock(self, seconds):
        """Moves the server's clock forward by `seconds` in all."""
        with open(self.env["ORVEL_CLOCK_SKEW_FILE"] + ".tmp", "w") as f:
            f.write(str(seconds))
        os.rename(self.env["ORVEL_CLOCK_SKEW_FILE"] + ".tmp", self.env["ORVEL_CLOCK_SKEW_FILE"])

    def log(self, name="xlog.txt"):
        path = os.path.join(self.config, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_log(self, text, timeout=10):
        def showing():
            log = self.log() or ""
            return log if text in log else None
        log = wait_until(showing, timeout, 0.05)
        if log is not None:
            return log
        raise AssertionError("log never showed %r; log is:\n%s" % (text, self.log()))

    def pid(self):
        path = os.path.join(self.env["ORVEL_SERVICE_DIR"], "Home_file_service", "state", "status")
        with open(path) as f:
            for line in f:
                if line.startswith("pid="):
                    return int(line[4:])
        return 0

    def close(self):
        if self.installed:
            pid = 0
            try:
                pid = self.pid()
            except OSError:
                pass
            self.cfg("uninstall", check=False)
            if pid > 0:
                # A server still running is asked to stop; one that was
                # stopped may still be ending (the leak check runs at exit).
                # Either gets a moment before it is killed.
                try:
                    os.kill(pid, 15)
                except OSError:
                    pass
                wait_until(lambda: not process_alive(pid), 5)
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        reports = self.sanitizer_reports()
        shutil.rmtree(self.base, ignore_errors=True)
        if reports:
            raise AssertionError("sanitizer reports:\n" + reports)

    def sanitizer_reports(self):
        texts = []
        if not os.path.isdir(self.base):
            return ""
        for name in sorted(os.listdir(self.base)):
            if name.startswith("sanitizer."):
                with open(os.path.join(self.base, name), "rb") as f:
                    texts.append(f.read().decode("utf-8", "replace"))
        return "\n".join(texts)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
