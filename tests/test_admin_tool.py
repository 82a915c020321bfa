"""The administrator tool as a person meets it: --screenshots writes a picture
of the main window, of every settings page and of every editor, in English and
in Chinese (build/<preset>/screenshots/en and .../zh, kept for a person to look
at); the command-line faces work without any display."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from orvel_harness import BIN_DIR, ORVELCFG

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PICTURES = ["main_window", "sheet_ftp", "sheet_http", "sheet_common", "sheet_extend",
            "sheet_ddns", "sheet_wall", "sheet_mail", "sheet_share", "sheet_user",
            "sheet_proxy", "editor_share", "editor_user", "editor_user_memory",
            "editor_proxy", "password_encode", "about", "sessions", "log"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


class AdminToolTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="orvel_admin_")
        self.config = os.path.join(self.base, "config")
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.base, "share"))
        for name in ("adlang.ini", "adlangen.ini"):
            shutil.copy(os.path.join(ROOT, "config", name), self.config)
        self.write("set.ini", "[OrvSvrSet]\nIpv4_Enable=1\nIpv6_Enable=1\nPort_Service=2121\n"
                   "Port_Serviceipv6=2121\nHttp_serviceport=8080\nUser_Max=16\n"
                   "[OrvSvrMailSet]\nMail_password=hidden-mail-secret\n")
        self.write("myaccount.ini", "[User_admin]\nActive_Mode=1\nAccess_Level=9\n"
                   "User_Name=admin\nPass_Word=hidden-user-secret\n")
        self.write("myshare.txt", "0:0:8888*pub*%s/share/\r\n" % self.base)
        # The log view's picture shows the tail of the logs.
        self.write("xlog.txt", "2026-12-13 10:00:01 Orveld service starting\r\n"
                   "2026-12-13 10:00:05 Ftp login admin 127.0.0.1\r\n")
        self.write("wlog.txt", "2026-12-13 10:01:00 Http login 127.0.0.1\r\n")
        self.write("myproxy.ini", "[ProxyLink_0]\nActive_Status=1\nAlias_Name=camera\n"
                   "Proxy_Url=http://?ip?:81/\n")
        self.env = dict(os.environ)
        self.env["ORVEL_BASE_DIR"] = self.base
        self.env["ORVEL_SERVICE_DIR"] = os.path.join(self.base, "services")
        # Fontconfig keeps its cache for the life of the process.
        supp = os.path.join(self.base, "lsan.supp")
        with open(supp, "w") as f:
            f.write("leak:libfontconfig\n")
        self.env["LSAN_OPTIONS"] = "suppressions=" + supp

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def write(self, name, text):
        with open(os.path.join(self.config, name), "w") as f:
            f.write(text)

    def screenshots(self, lang):
        out = os.path.join(BIN_DIR, "screenshots", lang)
        shutil.rmtree(out, ignore_errors=True)
        env = dict(self.env, QT_QPA_PLATFORM="offscreen",
                   LANG="zh_CN.UTF-8" if lang == "zh" else "en_US.UTF-8")
        env.pop("LC_ALL", None)
        env.pop("LC_MESSAGES", None)
        r = subprocess.run([ORVELCFG, "--screenshots", out], env=env, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("ERROR: AddressSanitizer", r.stderr)
        self.assertNotIn("LeakSanitizer", r.stderr)
        sizes = {}
        for name in PICTURES:
            path = os.path.join(out, name + ".png")
            self.assertTrue(os.path.exists(path), path)
            w, h = png_size(path)
            self.assertGreater(w, 150, name)
            self.assertGreater(h, 100, name)
            sizes[name] = os.path.getsize(path)
        return out, sizes

    def test_screenshots_in_english_and_chinese(self):
        en, en_sizes = self.screenshots("en")
        zh, zh_sizes = self.screenshots("zh")
        # The Chinese pages carry other texts, so other pictures.
        for name in ("sheet_ftp", "sheet_common", "editor_user", "sessions", "log"):
            with open(os.path.join(en, name + ".png"), "rb") as a, \
                    open(os.path.join(zh, name + ".png"), "rb") as b:
                self.assertNotEqual(a.read(), b.read(), name)
        # Taking the pictures changed no configuration file.
        with open(os.path.join(self.config, "myaccount.ini")) as f:
            self.assertIn("Pass_Word=hidden-user-secret", f.read())

    def test_command_line_needs_no_display(self):
        env = dict(self.env)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        r = subprocess.run([ORVELCFG, "service", "status"], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (4, "not installed\n"), r.stderr)
        for args in (["--help"], ["service", "--help"]):
            r = subprocess.run([ORVELCFG, *args], env=env, capture_output=True, text=True,
                               timeout=60)
            self.assertEqual((r.returncode, r.stderr), (0, ""), args)
            for word in ("ORVEL_BASE_DIR", "ORVEL_SERVICE_DIR", "status"):
                self.assertIn(word, r.stdout, args)
        # A failure reads as words, not as a number.
        r = subprocess.run([ORVELCFG, "service", "stop"], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not installed", r.stderr)
        self.assertNotRegex(r.stderr, r"\d{3,}")
        r = subprocess.run([ORVELCFG, "password", "encode", "--base", self.base], env=env,
                           input="secret\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^[0-9a-f]{32}\n$")
        r = subprocess.run([ORVELCFG, "bogus"], env=env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("orvelcfg service install", r.stderr)


if __name__ == "__main__":
    unittest.main()
