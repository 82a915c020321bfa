"""Headless Chromium driven over the DevTools protocol on a pipe.

The browser runs with --remote-debugging-pipe: it reads commands from its
file descriptor 3 and writes replies and events to its descriptor 4, each
message one JSON text ended by a NUL byte. No port is opened, so nothing
else on the machine can reach the browser. A reader thread sorts the
messages: replies wake the command that waits for them, events are kept in
order for the test to look through.
"""
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--no-first-run", "--disable-component-update", "--disable-sync",
         "--disable-extensions", "--disable-dev-shm-usage", "--mute-audio",
         "--autoplay-policy=no-user-gesture-required"]


def chromium_path():
    """The browser program, or None when it is not installed."""
    for path in (os.environ.get("ORVEL_CHROMIUM"), "/usr/bin/chromium"):
        if path and os.access(path, os.X_OK):
            return path
    return None


class CdpError(Exception):
    pass


def _high_fd(fd):
    """`fd` moved to a number above 10 (close-on-exec), so that placing the
    browser's ends at 3 and 4 cannot overwrite one of them."""
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


class Chromium:
    def __init__(self, extra_flags=()):
        path = chromium_path()
        if path is None:
            raise CdpError("chromium is not installed")
        self.profile = tempfile.mkdtemp(prefix="orvel_chromium_")
        to_browser_r, to_browser_w = (_high_fd(fd) for fd in os.pipe())
        from_browser_r, from_browser_w = (_high_fd(fd) for fd in os.pipe())

        def place_pipe_ends():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        with open(os.path.join(self.profile, "stderr.txt"), "wb") as errors:
            self.proc = subprocess.Popen(
                [path, *FLAGS, *extra_flags, "--remote-debugging-pipe",
                 "--user-data-dir=" + self.profile, "about:blank"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                close_fds=False, preexec_fn=place_pipe_ends)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = to_browser_w
        self.inp = from_browser_r
        self.lock = threading.Condition()
        self.next_id = 0
        self.replies = {}
        self.events = []
        self.closed = False
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _read_loop(self):
        pending = b""
        try:
            while True:
                chunk = os.read(self.inp, 1 << 16)
                if not chunk:
                    break
                pending += chunk
                while b"\0" in pending:
                    text, pending = pending.split(b"\0", 1)
                    message = json.loads(text)
                    with self.lock:
                        if "id" in message:
                            self.replies[message["id"]] = message
                        else:
                            self.events.append(message)
                        self.lock.notify_all()
        except OSError:
            pass
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def send(self, method, params=None, session=None, timeout=30):
        """Runs one command and returns its result; raises CdpError for an
        error reply, a browser that went away or no reply in time."""
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        with self.lock:
            while ident not in self.replies:
                left = deadline - time.time()
                if self.closed or left <= 0:
                    raise CdpError("no reply to %s (%s)" %
                                   (method, "browser gone" if self.closed else "time-out"))
                self.lock.wait(left)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise CdpError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def wait_event(self, method, session=None, timeout=30, start=0):
        """The first event `method` (of `session`) at or after index
        `start` of the events seen so far."""
        deadline = time.time() + timeout
        with self.lock:
            while True:
                for event in self.events[start:]:
                    if event.get("method") == method and (
                            session is None or event.get("sessionId") == session):
                        return event
                left = deadline - time.time()
                if self.closed or left <= 0:
                    raise CdpError("no event %s" % method)
                self.lock.wait(left)

    def events_of(self, method, session=None):
        with self.lock:
            return [e for e in self.events if e.get("method") == method and
                    (session is None or e.get("sessionId") == session)]

    def new_page(self):
        """A new tab, attached; returns its session id."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        return self.send("Target.attachToTarget",
                         {"targetId": target, "flatten": True})["sessionId"]

    def evaluate(self, session, expression, timeout=60):
        """The value of `expression` in the page (promises are awaited)."""
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "awaitPromise": True,
                            "returnByValue": True}, session=session, timeout=timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise CdpError("page script failed: %s" % text)
        return result["result"].get("value")

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except (CdpError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # The browser's end closed with it: the reader has seen the end.
        self.reader.join(timeout=5)
        for fd in (self.out, self.inp):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def stderr_text(self):
        try:
            with open(os.path.join(self.profile, "stderr.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
