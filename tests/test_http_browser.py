"""A real browser plays and seeks a shared video through short-time links.

Headless Chromium opens a page that is itself a share link (so the page and
the video have one origin and the page may read the video's pixels), puts
the video's link into a <video> element, seeks near the end and plays on.
The browser's media stack sends the range requests on its own; the test
checks that the element reached the sought time and shows the frame of that
second, that every answer of the server was a 206 whose range is the one
asked for and whose body had that many bytes, that the server's log shows
the same heads, and that the bytes of the sought range are the file's.
Plain HTTP over IPv4 and HTTPS (the server's own self-signed certificate)
over IPv6.
"""
import ftplib
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from chromium_cdp import Chromium, chromium_path
from orvel_harness import OrvelServer, make_certificate

PASSWORD = "Secret-1"
SECONDS = 60   # one frame a second, every frame a keyframe
SEEK_TO = 50.5


def box_color(second):
    """The colour of the square in the top left corner during `second`."""
    return (40 + 25 * (second % 8), 40 + 25 * (second // 8 % 8), 128)


def make_video(path):
    """A 60-second WebM of about 4.5 MB: noise (so that its bytes cannot be
    squeezed, and the end of the file lies well beyond what a browser loads
    ahead) and a square whose colour tells the second."""
    boxes = ",".join(
        "drawbox=x=0:y=0:w=96:h=96:color=0x%02x%02x%02x:t=fill:enable='eq(n,%d)'"
        % (*box_color(s), s) for s in range(SECONDS))
    graph = "color=c=gray:s=320x240:r=1:d=%d,noise=alls=100:allf=t+u,%s" % (SECONDS, boxes)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", graph, "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "16",
                    "-qmin", "0", "-qmax", "8", "-b:v", "20M", "-g", "1", "-an", path],
                   check=True, capture_output=True, timeout=300)


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>player</title></head><body>
<video id="v" muted playsinline preload="metadata" width="320" height="240"></video>
<canvas id="c" width="320" height="240"></canvas>
<script>
function within(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) =>
      setTimeout(() => reject(new Error('no ' + what + ' in time')), ms))]);
}
function once(target, name) {
  return new Promise(resolve => target.addEventListener(name, resolve, {once: true}));
}
function until(test) {
  return new Promise(resolve => {
    const look = () => test() ? resolve() : setTimeout(look, 20);
    look();
  });
}
// The colour in the middle of the square of the frame shown now.
function boxColor(video) {
  const c = document.getElementById('c').getContext('2d');
  c.drawImage(video, 0, 0, 320, 240);
  const p = c.getImageData(48, 48, 1, 1).data;
  return [p[0], p[1], p[2]];
}
async function run(seconds) {
  const v = document.getElementById('v');
  const failed = new Promise((_, reject) => v.addEventListener('error', () =>
      reject(new Error('media error ' + (v.error && v.error.code) + ': ' +
                       (v.error && v.error.message)))));
  const guard = (p, what) => Promise.race([within(p, 30000, what), failed]);
  v.src = location.hash.substring(1);
  await guard(once(v, 'loadedmetadata'), 'metadata');
  const seeked = once(v, 'seeked');
  v.currentTime = seconds;
  await guard(seeked, 'seek');
  const reached = v.currentTime;
  await guard(until(() => v.readyState >= 2), 'frame');
  const sought = boxColor(v);
  await guard(v.play(), 'play');
  await guard(until(() => v.currentTime >= Math.floor(seconds) + 1.2), 'playing');
  v.pause();
  return {reached: reached, duration: v.duration, sought: sought,
          played: v.currentTime, next: boxColor(v)};
}
async function digest(first, last) {
  const r = await fetch(location.hash.substring(1),
                        {headers: {Range: 'bytes=' + first + '-' + last}});
  const bytes = await r.arrayBuffer();
  const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return {status: r.status, range: r.headers.get('Content-Range'),
          sha256: Array.from(hash, b => b.toString(16).padStart(2, '0')).join('')};
}
</script></body></html>
"""


class BrowserSeeksASharedVideo(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if chromium_path() is None or shutil.which("ffmpeg") is None:
            raise AssertionError("chromium and ffmpeg are needed (scripts/deps.sh test)")
        cls.dir = tempfile.mkdtemp(prefix="orvel_browser_")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        share = os.path.join(cls.dir, "share")
        os.makedirs(share)
        make_video(os.path.join(share, "movie.webm"))
        with open(os.path.join(share, "movie.webm"), "rb") as f:
            cls.video = f.read()
        with open(os.path.join(share, "player.html"), "w") as f:
            f.write(PAGE)
        cert, key = make_certificate(cls.dir)
        cls.srv = OrvelServer(
            settings={"Ipv6_Enable": 1, "Http_ipv6ssl": 1, "Http_KeepAlive": 1,
                      "Disable_Autodelmapfile": 1, "Log_Level": 100, "DebugMode_Enable": 1},
            accounts={"User_admin": {"Active_Mode": 1, "Access_Level": 9, "Access_OutLevel": 9,
                                     "User_Name": "admin", "Pass_Word": PASSWORD}},
            shares=["0:0*pub*" + share],
            extra_sections={"OrvSvrSetStr": {"HttpTLS_certificatefile": cert,
                                             "HttpTLS_privatekeyfile": key}})
        cls.addClassCleanup(cls.srv.close)
        cls.srv.start()
        cls.browser = Chromium(["--ignore-certificate-errors"])
        cls.addClassCleanup(cls.browser.close)

    def links(self, host, port):
        """Short-time links of the page and the video, made from `host`."""
        ftp = ftplib.FTP()
        ftp.connect(host, port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login("admin", PASSWORD)
        out = []
        for name in ("player.html", "movie.webm"):
            reply = ftp.sendcmd("MAPF /pub/" + name)
            m = re.match(r"^(200|211) (\S+)$", reply)
            self.assertIsNotNone(m, reply)
            out.append(m.group(2))
        return out

    def check_play_and_seek(self, scheme, host, ftp_port):
        page_link, video_link = self.links(host, ftp_port)
        origin = "%s://%s:%d" % (scheme, "[%s]" % host if ":" in host else host,
                                 self.srv.http_port)
        b = self.browser
        session = b.new_page()
        b.send("Network.enable", session=session)
        b.send("Page.enable", session=session)
        mark = len(b.events)
        b.send("Page.navigate", {"url": "%s/%s#/%s" % (origin, page_link, video_link)},
               session=session)
        b.wait_event("Page.loadEventFired", session=session, start=mark)
        try:
            result = b.evaluate(session, "run(%s)" % SEEK_TO)
        except Exception as e:
            raise AssertionError("%s\nbrowser said:\n%s" % (e, b.stderr_text()))

        # The element reached the sought time and shows that second's frame,
        # then played on into the next one.
        self.assertAlmostEqual(result["reached"], SEEK_TO, delta=0.05)
        self.assertAlmostEqual(result["duration"], SECONDS, delta=1.0)
        for got, second in ((result["sought"], int(SEEK_TO)),
                            (result["next"], int(result["played"]))):
            want = box_color(second)
            self.assertTrue(all(abs(g - w) <= 12 for g, w in zip(got, want)),
                            "frame of second %d shows %s, not %s" % (second, got, want))

        # What the media stack asked for and got.
        video_url = "%s/%s" % (origin, video_link)
        asked = {e["params"]["requestId"]: e["params"]["request"]
                 for e in b.events_of("Network.requestWillBeSent", session)
                 if e["params"]["request"]["url"] == video_url}
        answers = {e["params"]["requestId"]: e["params"]["response"]
                   for e in b.events_of("Network.responseReceived", session)
                   if e["params"]["requestId"] in asked}
        finished = {e["params"]["requestId"]
                    for e in b.events_of("Network.loadingFinished", session)}
        received = {}
        for e in b.events_of("Network.dataReceived", session):
            rid = e["params"]["requestId"]
            received[rid] = received.get(rid, 0) + e["params"]["dataLength"]
        self.assertTrue(answers, "the browser fetched no video")
        size = len(self.video)
        starts = []
        for rid, response in answers.items():
            headers = {k.lower(): v for k, v in response["headers"].items()}
            wanted = {k.lower(): v for k, v in asked[rid]["headers"].items()}.get("range", "")
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted)
            self.assertIsNotNone(m, "the browser asked %r" % wanted)
            first = int(m.group(1))
            last = int(m.group(2)) if m.group(2) else size - 1
            self.assertEqual(response["status"], 206)
            self.assertEqual(headers.get("content-range"), "bytes %d-%d/%d" % (first, last, size))
            self.assertEqual(headers.get("content-type"), "video/webm")
            if rid in finished:
                self.assertEqual(received.get(rid, 0), last - first + 1)
            starts.append((first, last))
        # Ranges far from the start (the index at the end, the sought part)
        # came as ranges of their own.
        seek_first = max(first for first, _ in starts)
        self.assertGreater(seek_first, size // 2, "ranges asked: %s" % starts)
        log = self.srv.log("wlog.txt") or ""
        for first, last in starts:
            self.assertIn("Content-Range: bytes %d-%d/%d" % (first, last, size), log)

        # The bytes of the sought range are the file's.
        last = min(seek_first + 65535, size - 1)
        got = b.evaluate(session, "digest(%d, %d)" % (seek_first, last))
        self.assertEqual(got["status"], 206)
        self.assertEqual(got["range"], "bytes %d-%d/%d" % (seek_first, last, size))
        self.assertEqual(got["sha256"], hashlib.sha256(self.video[seek_first:last + 1]).hexdigest())

    def test_http_over_ipv4(self):
        self.check_play_and_seek("http", "127.0.0.1", self.srv.port)

    def test_https_over_ipv6(self):
        self.check_play_and_seek("https", "::1", self.srv.port6)


if __name__ == "__main__":
    unittest.main()
