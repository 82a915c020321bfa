"""Requests to share links against the real server, byte for byte: ranges in
every form (malformed and overflowing ones too), keep-alive up to 50
requests, "Connection: close", the memory link, "%" suffixes, other methods,
heads that are too large or too slow, guessed, removed and other-family
links, and how each failure counts in the HTTP firewall: a client that keeps
failing is refused at accept while other clients are still served."""
import os
import random
import re
import socket
import time
import unittest

from http_blackbox import (BAD, COMMAND_OK, LinkServerCase, ResponseReader, connect, exchange,
                           full_head, get, range_head, read_to_end, unsatisfiable_head)

F100 = bytes(range(100))
F300 = os.urandom(300)
F50 = b"x" * 50
LIMIT = 9  # Ipwall_Maxtrytimes 3: 2 x 3 + 3 failures for HTTP


def one_response(host, port, data, source=None):
    """The first response to `data` on a new connection, as (head, body)."""
    s = connect(host, port, source)
    try:
        s.sendall(data)
        return ResponseReader(s).read()
    finally:
        s.close()


class RequestCase(LinkServerCase):
    files = {"f100.txt": F100, "f300.txt": F300, "f50.txt": F50}
    settings = {"Http_KeepAlive": 1, "Ipwall_Maxtrytimes": 3, "Ipwall_Maxrecordsec": 720,
                "Disable_Autodelmapfile": 1, "Ipv6_Enable": 1}


class RangesAndKeepAlive(RequestCase):

    def test_ranges(self):
        ftp = self.ftp()
        links = {name: self.link("/pub/" + name, ftp=ftp) for name in self.files}
        cases = [
            # (file, Range value, answer: 206 (first, last) / "200" / 416 / 400)
            ("f100.txt", "bytes=0-0", (0, 0)),
            ("f300.txt", "bytes=-500", (0, 299)),
            ("f50.txt", "bytes=50-", 416),
            ("f50.txt", "bytes=100-", 400),
            ("f100.txt", "bytes=50-120", (50, 99)),
            ("f100.txt", "bytes=0-1,5-6", 400),
            ("f100.txt", "bytes=1-2, 4-5", 400),
            # Numbers that do not fit in 64 bits are unreadable: the whole file.
            ("f100.txt", "bytes=99999999999999999999-", (0, 99)),
            ("f100.txt", "bytes=0-99999999999999999999", (0, 99)),
            ("f100.txt", "bytes=-99999999999999999999", (0, 99)),
            ("f100.txt", "bytes=-18446744073709551616", (0, 99)),
            ("f100.txt", "bytes=9223372036854775807-", 400),
            # Unreadable or missing numbers.
            ("f100.txt", "bytes=abc-", (0, 99)),
            ("f100.txt", "bytes=-abc", (0, 99)),
            ("f100.txt", "bytes=-5-", (95, 99)),
            ("f100.txt", "bytes=-0", 416),
            ("f100.txt", "bytes=--5", 416),  # a negative suffix counts as 0
            ("f100.txt", "bytes=-", (0, 99)),
            ("f100.txt", "bytes=7", 400),
            ("f100.txt", "items=0-5", 400),
            ("f100.txt", "BYTES= 5-6", (5, 6)),
            ("f300.txt", "bytes=-10", (290, 299)),
            ("f300.txt", "bytes=10-", (10, 299)),
            # A continued line, and only the first Range line of 12 bytes or
            # more counts.
            ("f100.txt", "bytes=\r\n 5-6", (5, 6)),
            ("f100.txt", "bytes=1-2\r\nRange: bytes=3-4", (1, 2)),
            ("f100.txt", "1-2\r\nRange: bytes=3-4", (3, 4)),
            # Values shorter than 6 or longer than 199 characters: no range.
            ("f100.txt", "b=1-", "200"),
            ("f100.txt", "bytes=1-2" + " " * 200, "200"),
        ]
        for name, value, want in cases:
            with self.subTest(file=name, range=value):
                data = self.files[name]
                head, body = one_response(
                    "127.0.0.1", self.srv.http_port,
                    get("/" + links[name], "Range: %s\r\nConnection: close\r\n" % value))
                if want == "200":
                    self.assertEqual(head, full_head(len(data), "text/plain"))
                    self.assertEqual(body, data)
                elif want == 416:
                    self.assertEqual(head, unsatisfiable_head(len(data)))
                elif want == 400:
                    self.assertEqual(head, BAD)
                else:
                    first, last = want
                    self.assertEqual(head, range_head(first, last, len(data), "text/plain"))
                    self.assertEqual(body, data[first:last + 1])

    def test_keep_alive_up_to_fifty_requests(self):
        link = "/" + self.link("/pub/f100.txt")
        s = connect("127.0.0.1", self.srv.http_port)
        self.addCleanup(s.close)
        reader = ResponseReader(s)
        for n in range(51):
            s.sendall(get(link, "Range: bytes=%d-%d\r\n" % (n, n + 9)))
            head, body = reader.read()
            self.assertEqual(head, range_head(n, n + 9, 100, "text/plain", keep_alive=n < 50),
                             "request %d" % (n + 1))
            self.assertEqual(body, F100[n:n + 10])
        self.assertEqual(read_to_end(s), b"")

        # "Connection: close" (any case) gets the close variant on any request.
        for value in ("close", "CLOSE", "Close, TE"):
            with self.subTest(connection=value):
                s = connect("127.0.0.1", self.srv.http_port)
                self.addCleanup(s.close)
                reader = ResponseReader(s)
                s.sendall(get(link))
                self.assertEqual(reader.read(), (full_head(100, "text/plain", True), F100))
                s.sendall(get(link, "Connection: %s\r\n" % value))
                self.assertEqual(reader.read(), (full_head(100, "text/plain"), F100))
                self.assertEqual(read_to_end(s), b"")

    def test_memory_link_serves_once(self):
        ftp = self.ftp()
        reply = ftp.cmd("SNMF").strip()
        self.assertRegex(reply, r"^200 [0-9a-f]+/fx_0_0\.m_e_m__P$")
        path = "/" + reply[4:]
        head, body = one_response("127.0.0.1", self.srv.http_port,
                                  get(path, "Range: bytes=0-99999\r\n"))
        # Memory mode keeps the connection whatever the client asks.
        self.assertEqual(head, range_head(0, 99999, 1 << 40, "application/octet-stream",
                                          keep_alive=True))
        self.assertEqual(body, bytes(100000))
        self.assertEqual(self.fetch(path, "Range: bytes=0-9\r\n"), BAD)
        # Its text in any case; only from the address that armed it; only
        # within 60 s.
        upper = "/" + ftp.cmd("SNMF").strip()[4:].upper()
        self.assertEqual(self.fetch(upper, "Range: bytes=0-9\r\n", source="127.0.0.2"), BAD)
        head, body = one_response("127.0.0.1", self.srv.http_port,
                                  get(upper, "Range: bytes=0-9\r\n"))
        self.assertEqual((head, body), (range_head(0, 9, 1 << 40, "application/octet-stream",
                                                   keep_alive=True), bytes(10)))
        late = "/" + ftp.cmd("SNMF").strip()[4:]
        self.srv.skew_clock(61)
        time.sleep(0.3)
        self.assertEqual(self.fetch(late, "Range: bytes=0-9\r\n"), BAD)

    def test_percent_suffix_still_matches(self):
        link = "/" + self.link("/pub/f100.txt")
        for suffix in ("%20", "%2e%2e%2fsecret", "%", "%00.jpg"):
            with self.subTest(suffix=suffix):
                self.assertEqual(self.fetch(link + suffix, "Connection: close\r\n"),
                                 full_head(100, "text/plain") + F100)


class FailuresAndTheFirewall(RequestCase):
    """Each case comes from its own loopback address, LIMIT times; when the
    case counts as a failure the address is refused at accept afterwards."""

    def test_each_request_counts_as_written(self):
        ftp6 = self.ftp(host="::1")
        link6 = "/" + self.link("/pub/f100.txt", ftp=ftp6)
        removed = self.link("/pub/f100.txt")
        self.assertTrue(self.ftp().cmd("RMAP " + removed).startswith("200 Command done("))
        close = "Connection: close\r\n"
        pad = "X-Pad: %s\r\n"
        # Request text from the link (with its leading "/"); answer; counts.
        cases = [
            ("POST", lambda l: b"POST %s HTTP/1.1\r\n\r\n" % l.encode(), BAD, True),
            ("HEAD", lambda l: b"HEAD %s HTTP/1.1\r\n\r\n" % l.encode(), BAD, True),
            ("PUT", lambda l: b"PUT %s HTTP/1.1\r\n\r\n" % l.encode(), BAD, True),
            ("OPTIONS", lambda l: b"OPTIONS * HTTP/1.1\r\n\r\n", BAD, True),
            ("GETX", lambda l: b"GETX %s HTTP/1.1\r\n\r\n" % l.encode(), BAD, True),
            ("lower-case get",
             lambda l: b"get %s HTTP/1.1\r\n%s\r\n" % (l.encode(), close.encode()), "file", False),
            ("root", lambda l: get("/"), COMMAND_OK, False),
            ("no blank after the path", lambda l: b"GET %s\r\n\r\n" % l.encode(), b"", True),
            ("empty head", lambda l: b"\r\n\r\n", BAD, True),
            ("short path", lambda l: get("/ab/fx"), BAD, True),
            ("path of 1000 bytes", lambda l: get("/" + "a" * 999), BAD, True),
            ("head of 16,383 bytes", lambda l: self.sized(l, 16383, close), "file", False),
            ("head of 16,384 bytes", lambda l: self.sized(l, 16384, close), BAD, True),
            ("no blank line in 16,383 bytes",
             lambda l: get(l, pad % ("y" * 17000))[:-4], BAD, True),
            ("guessed link", lambda l: get("/1a2b/fx_3c4d_5e6f.txt"), BAD, True),
            ("guessed keys", lambda l: get(l.replace("/fx_", "/fx_1")), BAD, True),
            ("other extension", lambda l: get(l[:-4] + ".jpg"), BAD, True),
            ("no extension", lambda l: get(l[:-4]), BAD, True),
            ("removed link", lambda l: get("/" + removed), BAD, True),
            ("link of the other family", lambda l: get(link6), BAD, True),
            ("two ranges", lambda l: get(l, "Range: bytes=0-1,3-4\r\n"), BAD, True),
            ("unsatisfiable range", lambda l: get(l, "Range: bytes=100-\r\n"),
             unsatisfiable_head(100), False),
            ("percent suffix", lambda l: get(l + "%41", close), "file", False),
        ]
        for i, (name, request, answer, counts) in enumerate(cases):
            with self.subTest(case=name):
                source = "127.0.0.%d" % (20 + i)
                link = "/" + self.link("/pub/f100.txt", source=source)
                data = request(link)
                for attempt in range(LIMIT):
                    got = exchange("127.0.0.1", self.srv.http_port, data, source=source)
                    if answer == "file":
                        self.assertEqual(got, full_head(100, "text/plain") + F100)
                    else:
                        self.assertEqual(got, answer, "attempt %d" % attempt)
                self.assertEqual(self.blocked(source), counts)
                if counts:
                    # Making a link forgives the address its failures.
                    self.link("/pub/f100.txt", source=source)
                    self.assertFalse(self.blocked(source))
        # The owner of the first links was never refused.
        self.assertFalse(self.blocked("127.0.0.1"))
        self.wait_wlog("Http login denied by ipwall:(")

    @staticmethod
    def sized(link, total, extra):
        """A GET of `link` whose head, blank line included, has `total`
        bytes."""
        base = get(link, extra + "X-Pad: \r\n")
        return get(link, extra + "X-Pad: %s\r\n" % ("p" * (total - len(base))))

    def test_failed_follow_up_without_path_does_not_count(self):
        # A good first request clears the count; the follow-up without a
        # path ends the connection without a reply and without a failure.
        source = "127.0.0.90"
        link = "/" + self.link("/pub/f100.txt", source=source)
        s = connect("127.0.0.1", self.srv.http_port, source)
        reader = ResponseReader(s)
        s.sendall(get(link))
        self.assertEqual(reader.read(), (full_head(100, "text/plain", True), F100))
        s.sendall(b"GET %s\r\n\r\n" % link.encode())
        self.assertEqual(read_to_end(s), b"")
        s.close()
        for _ in range(LIMIT - 1):
            self.assertEqual(self.fetch("/1/fx_2_3.txt", source=source), BAD)
        self.assertFalse(self.blocked(source))
        self.assertEqual(self.fetch("/1/fx_2_3.txt", source=source), BAD)
        self.assertTrue(self.blocked(source))


class SlowHeads(RequestCase):
    """The head time-outs, with the server's clock moved by the test."""

    def wait_closed(self, s, seconds):
        """True when the server closes `s` within `seconds` (nothing sent)."""
        s.settimeout(seconds)
        try:
            return s.recv(100) == b""
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True

    def test_head_time_outs_and_their_count(self):
        slow_source, idle_source = "127.0.0.50", "127.0.0.51"
        slow_link = "/" + self.link("/pub/f100.txt", source=slow_source)
        idle_link = "/" + self.link("/pub/f100.txt", source=idle_source)
        # A first head gets 65 s; the slow client has LIMIT - 1 failures
        # behind it, and its time-out is the last one.
        for _ in range(LIMIT - 1):
            self.assertEqual(self.fetch("/1/fx_2_3.txt", source=slow_source), BAD)
        slow = connect("127.0.0.1", self.srv.http_port, slow_source)
        self.addCleanup(slow.close)
        slow.sendall(b"GET " + slow_link.encode())
        self.wait_http_sessions(slow_source)  # its time counts from the accept
        self.srv.skew_clock(55)
        self.assertFalse(self.wait_closed(slow, 1.0))
        self.srv.skew_clock(66)
        self.assertTrue(self.wait_closed(slow, 5))
        self.assertTrue(self.blocked(slow_source))

        # A follow-up request gets 70 s, and its time-out does not count.
        idle = connect("127.0.0.1", self.srv.http_port, idle_source)
        self.addCleanup(idle.close)
        reader = ResponseReader(idle)
        idle.sendall(get(idle_link))
        self.assertEqual(reader.read(), (full_head(100, "text/plain", True), F100))
        for _ in range(LIMIT - 1):
            self.assertEqual(self.fetch("/1/fx_2_3.txt", source=idle_source), BAD)
        time.sleep(0.2)
        self.srv.skew_clock(66 + 67)
        self.assertFalse(self.wait_closed(idle, 0.5))
        self.srv.skew_clock(66 + 72)
        self.assertTrue(self.wait_closed(idle, 5))
        self.assertFalse(self.blocked(idle_source))
        self.assertEqual(self.fetch("/1/fx_2_3.txt", source=idle_source), BAD)
        self.assertTrue(self.blocked(idle_source))
        log = self.wait_wlog("Http : receive http head timeout [i=")
        self.assertEqual(log.count("Http : receive http head timeout [i="), 2, log[-2000:])

class MangledHeads(RequestCase):
    """Requests for a long-time link mangled at random (a fixed seed), each
    from its own address: whatever arrives, the answer is one of the fixed
    heads or nothing, and every body is the bytes its head names."""

    settings = dict(RequestCase.settings, Ipwall_Listnum=1280)  # room for every address

    def check_answers(self, got):
        """`got` is a run of answers (several when the mangled bytes hold
        more than one request), the last maybe a fixed head."""
        while got:
            if got in (BAD, COMMAND_OK, unsatisfiable_head(100)):
                return
            end = got.find(b"\r\n\r\n") + 4
            self.assertGreater(end, 3, got[:200])
            head, got = got[:end], got[end:]
            keep = b"keep-alive" in head
            m = re.search(rb"Content-Range: bytes (\d+)-(\d+)/100\r\n", head)
            if head.startswith(b"HTTP/1.1 206 OK\r\n"):
                self.assertIsNotNone(m, head)
                first, last = int(m.group(1)), int(m.group(2))
                self.assertEqual(head, range_head(first, last, 100, "text/plain", keep))
                want = F100[first:last + 1]
            else:
                self.assertEqual(head, full_head(100, "text/plain", keep))
                want = F100
            self.assertEqual(got[:len(want)], want)
            got = got[len(want):]
            if not keep:
                self.assertEqual(got, b"")

    def test_mangled_requests(self):
        link = self.link("/pub/f100.txt", command="LMPF")
        rng = random.Random(1234)
        pieces = [b"\0", b"\r", b"\n", b"\r\n", b" ", b"\t", b"%", b"_", b".", b"/", b"-",
                  b",", b"=", b"fx_", b"bytes=", b"Range: ", b"Connection: close",
                  b"99999999999999999999", b"18446744073709551615", b"\xff", b"GET ", b"\r\n\r\n"]
        bases = [get("/" + link, "Range: bytes=10-20\r\nConnection: close\r\n"),
                 get("/" + link, "Connection: close\r\n"),
                 get("/" + link, "Range: bytes=-30\r\nConnection: close\r\n")]
        for n in range(300):
            data = bytearray(rng.choice(bases))
            for _ in range(rng.randint(1, 4)):
                at = rng.randrange(len(data))
                op = rng.randrange(4)
                if op == 0:
                    data[at:at] = rng.choice(pieces)
                elif op == 1:
                    data[at] = rng.randrange(256)
                elif op == 2:
                    del data[at:at + rng.randint(1, 8)]
                else:
                    data[at:at] = data[rng.randrange(len(data)):][:rng.randint(1, 40)]
            data = bytes(data)
            if b"\r\n\r\n" not in data:
                data += b"\r\n\r\n"
            source = "127.0.%d.%d" % (2 + n // 250, 1 + n % 250)
            with self.subTest(n=n, request=data[:120]):
                s = connect("127.0.0.1", self.srv.http_port, source)
                try:
                    s.sendall(data)
                    s.shutdown(socket.SHUT_WR)
                    got = read_to_end(s)
                finally:
                    s.close()
                self.check_answers(got)
        # The server still serves.
        self.assertEqual(self.fetch(link, "Connection: close\r\n"),
                         full_head(100, "text/plain") + F100)


if __name__ == "__main__":
    unittest.main()
