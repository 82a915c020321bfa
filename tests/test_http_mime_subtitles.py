"""Content types and subtitles of share links against the real server: the
type each MIME level gives, the extension rule that decides whether a link
has an extension at all, and the subtitle search of MAPS (the fixed names
beside the video and in its Subs folder, their size window, the folder
search) with the subtitle served through the video's link."""
import os
import re
import unittest

from http_blackbox import LinkServerCase, full_head

NAMES = ["a.txt", "a.md", "A.JPG", "a.png", "a.pdf", "a.html", "a.xml", "a.webm", "a.mp3",
         "a.bin"]
# The type of each name at each MIME level; None: application/octet-stream.
TYPES = {
    0: {},
    1: {"a.txt": "text/plain", "a.md": "text/plain"},
    2: {"a.txt": "text/plain", "a.md": "text/plain", "A.JPG": "image/jpeg",
        "a.png": "image/png"},
    5: {"a.txt": "text/plain", "a.md": "text/plain", "A.JPG": "image/jpeg",
        "a.png": "image/png", "a.pdf": "application/pdf", "a.html": "text/html",
        "a.xml": "text/xml", "a.webm": "video/webm", "a.mp3": "audio/mpeg"},
}


def level_case(level):
    class MimeLevel(LinkServerCase):
        files = {name: name.encode() * 3 for name in NAMES}
        settings = {"Http_Mimetype": level, "Disable_Autodelmapfile": 1}

        def test_content_type_of_each_extension(self):
            ftp = self.ftp()
            for name in NAMES:
                with self.subTest(level=level, name=name):
                    link = self.link("/pub/" + name, ftp=ftp)
                    self.assertTrue(link.lower().endswith("." + name.split(".")[1].lower()))
                    mime = TYPES[level].get(name, "application/octet-stream")
                    data = self.files[name]
                    self.assertEqual(self.fetch(link), full_head(len(data), mime) + data)
    MimeLevel.__name__ = MimeLevel.__qualname__ = "MimeLevel%d" % level
    return MimeLevel


MimeLevel0, MimeLevel1, MimeLevel2, MimeLevel5 = (level_case(n) for n in (0, 1, 2, 5))


class Extensions(LinkServerCase):
    files = {"nine.abcdefghi": b"9", "ten.abcdefghij": b"10", "dash.tar-gz": b"-",
             "dot.": b".", "under.a_b": b"_", "sub.d/plain": b"p"}
    settings = {"Disable_Autodelmapfile": 1}

    def test_extension_rule_shapes_the_link(self):
        ftp = self.ftp()
        cases = [
            # (name, reply code, extension in the link or None)
            ("nine.abcdefghi", "200", "abcdefghi"),
            ("ten.abcdefghij", "201", None),   # 10 characters: none
            ("dash.tar-gz", "201", None),      # "-" is no extension character
            ("dot.", "201", None),
            ("under.a_b", "200", "a_b"),
            ("sub.d/plain", "201", None),      # the "." belongs to the folder
        ]
        for name, code, extension in cases:
            with self.subTest(name=name):
                reply = ftp.cmd("MAPF /pub/" + name).strip()
                m = re.match(r"^(\d{3}) ([0-9a-f]+/fx_[0-9a-f]+_[0-9a-f]+)(\.(\S+))?$", reply)
                self.assertIsNotNone(m, reply)
                self.assertEqual(m.group(1), code)
                self.assertEqual(m.group(4), extension)
                link = m.group(0)[4:]
                data = self.files[name]
                self.assertEqual(self.fetch(link),
                                 full_head(len(data), "application/octet-stream") + data)
                # An extension added to a link without one finds nothing.
                if extension is None:
                    self.assertTrue(self.fetch(link + ".txt").startswith(b"HTTP/1.1 400 "))


SUBTITLE_FILES = {
    "v1/movie.mkv": b"M" * 3000, "v1/movie.srt": b"s" * 500, "v1/Subs/movie.ass": b"a" * 2000,
    "v2/clip.mkv": b"C" * 3000, "v2/clip.srt": b"t" * 1024,
    "v3/Movie.mkv": b"V" * 3000, "v3/Movie.en.srt": b"e" * 2000,
    "v4/notes.txt": b"N" * 100, "v4/notes.srt": b"n" * 2000,
}


def subtitle_case(multi):
    class Subtitles(LinkServerCase):
        files = SUBTITLE_FILES
        settings = {"Media_Subtitle": 1, "Subtitle_MultiSearch": multi,
                    "Disable_Autodelmapfile": 1}

        def test_maps_finds_and_serves_the_subtitle(self):
            ftp = self.ftp()
            cases = [
                # (video, subtitle served through its link, or None)
                ("v1/movie.mkv", "v1/Subs/movie.ass"),  # the .srt beside it is too small
                ("v2/clip.mkv", None),                  # 1,024 bytes is never attached
                ("v3/Movie.mkv", "v3/Movie.en.srt" if multi else None),
                ("v4/notes.txt", None),                 # not a video: no search
            ]
            for video, subtitle in cases:
                with self.subTest(multi_search=multi, video=video):
                    reply = ftp.cmd("MAPS /pub/" + video).strip()
                    data = self.files[video]
                    if subtitle is None:
                        self.assertRegex(reply, r"^200 \S+$")
                        link = reply[4:]
                    else:
                        m = re.match(r"^202 (\S+)\|(\S+)$", reply)
                        self.assertIsNotNone(m, reply)
                        link, sub_link = m.groups()
                        ext = os.path.splitext(subtitle)[1]
                        self.assertEqual(sub_link, os.path.splitext(link)[0] + ext)
                        sub = self.files[subtitle]
                        self.assertEqual(self.fetch(sub_link),
                                         full_head(len(sub), "application/octet-stream") + sub)
                        self.assertEqual(self.fetch(sub_link.upper()),
                                         full_head(len(sub), "application/octet-stream") + sub)
                    self.assertEqual(self.fetch(link),
                                     full_head(len(data), "application/octet-stream"
                                               if not video.endswith(".txt")
                                               else "text/plain") + data)
                    # No subtitle: its extension on the link finds nothing.
                    if subtitle is None:
                        self.assertTrue(self.fetch(os.path.splitext(link)[0] + ".srt")
                                        .startswith(b"HTTP/1.1 400 "))
    Subtitles.__name__ = Subtitles.__qualname__ = "Subtitles%s" % ("MultiSearch" if multi else "")
    return Subtitles


Subtitles, SubtitlesMultiSearch = subtitle_case(0), subtitle_case(1)


class MapsWithoutSubtitleSupport(LinkServerCase):
    files = SUBTITLE_FILES

    def test_maps_acts_as_mapf(self):
        reply = self.ftp().cmd("MAPS /pub/v1/movie.mkv").strip()
        self.assertRegex(reply, r"^200 [0-9a-f]+/fx_[0-9a-f]+_[0-9a-f]+\.mkv$")
        self.assertEqual(self.fetch(reply[4:]),
                         full_head(3000, "application/octet-stream") + b"M" * 3000)


if __name__ == "__main__":
    unittest.main()
