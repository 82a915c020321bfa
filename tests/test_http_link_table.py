"""The map table behind share links, against the real server: a session's new
link replacing its last one, the quotas of a table of 100 items, slot keys
beyond the table, the same long-time link for the same file, who may remove
links with UMAP, and the sweep's idle limits and long-time lifetimes (the
server's clock moved by the test)."""
import os
import time
import unittest

from http_blackbox import BAD, LinkServerCase, exchange, full_head

SMALL = b"s" * 1000000      # at most 2 MiB: half the idle limit plus 5
LARGE = b"L" * 3000000


def served(data, mime="text/plain"):
    return full_head(len(data), mime) + data


def auto_removal_case(keep):
    class AutoRemoval(LinkServerCase):
        files = {"a.txt": b"first", "b.txt": b"second"}
        settings = {"Disable_Autodelmapfile": keep}

        def test_a_new_link_replaces_the_sessions_last(self):
            ftp = self.ftp()
            first = self.link("/pub/a.txt", ftp=ftp)
            self.assertEqual(self.fetch(first), served(b"first"))
            second = self.link("/pub/b.txt", ftp=ftp)
            self.assertEqual(self.fetch(second), served(b"second"))
            self.assertEqual(self.fetch(first), served(b"first") if keep else BAD)
            # Another session's link is not the session's last link.
            other = self.link("/pub/a.txt")
            self.link("/pub/a.txt", ftp=ftp)
            self.assertEqual(self.fetch(other), served(b"first"))
    AutoRemoval.__name__ = AutoRemoval.__qualname__ = (
        "AutoRemovalKeeping" if keep else "AutoRemoval")
    return AutoRemoval


AutoRemoval, AutoRemovalKeeping = auto_removal_case(0), auto_removal_case(1)


class HundredItems(LinkServerCase):
    files = {"a.txt": b"a", "b.txt": b"b", "c.txt": b"c"}
    settings = {"Http_mapitems": 100, "Disable_Autodelmapfile": 1}

    def test_quotas_and_slot_keys(self):
        mine = self.ftp()
        other = self.ftp(source="127.0.0.2")
        links = [self.link("/pub/a.txt", ftp=mine) for _ in range(32)]
        # Fewer than a third of the table in short-time use: a long-time link
        # may be made, and asking again for the same file gives the same one.
        long_link = self.link("/pub/b.txt", command="LMPF", ftp=other)
        self.assertEqual(self.link("/pub/b.txt", command="LMPF", ftp=other), long_link)
        self.assertEqual(self.fetch(long_link), served(b"b"))
        links.append(self.link("/pub/a.txt", ftp=mine))
        self.assertEqual(other.cmd("LMPF /pub/c.txt"), "400 Http map failed\r\n")
        self.assertEqual(other.cmd("LMPF /pub/b.txt"), "400 Http map failed\r\n")
        # One address holds at most 49 short-time links of 100.
        links += [self.link("/pub/a.txt", ftp=mine) for _ in range(49 - len(links))]
        self.assertEqual(mine.cmd("MAPF /pub/a.txt"), "400 Http map failed\r\n")
        self.assertEqual(len(set(links)), 49)
        for link in (links[0], links[-1]):
            self.assertEqual(self.fetch(link), served(b"a"))
        third = self.link("/pub/c.txt", source="127.0.0.3")
        self.assertEqual(self.fetch(third, source="127.0.0.3"), served(b"c"))
        # The slot is the low 16 bits of the slot key modulo 1000: a key
        # naming slot 150 of this table of 100 fails, and so does a key
        # naming another slot with the same upper bits.
        slot_key, rest = links[0].split("/", 1)
        key = int(slot_key, 16)
        for low in (150, 999, (key & 0xFFFF) % 1000 + 1):
            forged = "%x/%s" % ((key & ~0xFFFF) | low, rest)
            with self.subTest(low_bits=low):
                self.assertEqual(self.fetch(forged), BAD)


class NothingOutsideTheShare(LinkServerCase):
    files = {"a.txt": b"inside", "swap.txt": b"swap"}

    def test_links_never_lead_out_of_the_share(self):
        outside = os.path.join(self.dir, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"secret")
        os.symlink(outside, os.path.join(self.share, "out.txt"))
        ftp = self.ftp()
        for path in ("/pub/out.txt", "/pub/../outside.txt", "/pub/a.txt/../../outside.txt"):
            with self.subTest(path=path):
                reply = ftp.cmd("MAPF " + path)
                self.assertRegex(reply, r"^50[25] ")
        # A file swapped for a link that leads out after its link was made
        # is not served.
        link = self.link("/pub/swap.txt", ftp=ftp)
        self.assertEqual(self.fetch(link), served(b"swap"))
        os.rename(os.path.join(self.share, "swap.txt"), os.path.join(self.dir, "old.txt"))
        os.symlink(outside, os.path.join(self.share, "swap.txt"))
        self.assertEqual(self.fetch(link), BAD)


def umap_case(alluser):
    class UmapRights(LinkServerCase):
        files = {"a.txt": b"a", "b.txt": b"b"}
        settings = {"Longtimemap_Alluser": alluser, "Disable_Autodelmapfile": 1}

        def test_only_administrators_remove_with_umap(self):
            friend = self.ftp(user="friend")
            admin = self.ftp()
            short = self.link("/pub/a.txt", ftp=admin)
            long_link = self.link("/pub/b.txt", command="LMPF", ftp=admin)
            refusal = "550 Unknown command\r\n" if alluser else "500 Access denied!\r\n"
            for argument in ("*", "/pub/a.txt", "/pub/b.txt"):
                with self.subTest(argument=argument):
                    self.assertEqual(friend.cmd("UMAP " + argument), refusal)
            self.assertEqual(self.fetch(short), served(b"a"))
            self.assertEqual(self.fetch(long_link), served(b"b"))
            self.assertEqual(admin.cmd("UMAP /pub/a.txt"), "200 Remove map item:1\r\n")
            self.assertEqual(admin.cmd("UMAP /pub/a.txt"), "200 Remove map item:0\r\n")
            self.assertEqual(self.fetch(short), BAD)
            self.assertEqual(self.fetch(long_link), served(b"b"))
            self.assertEqual(admin.cmd("UMAP *"), "200 Remove all long time map items done\r\n")
            self.assertEqual(self.fetch(long_link), BAD)
    UmapRights.__name__ = UmapRights.__qualname__ = (
        "UmapRightsAllUsers" if alluser else "UmapRights")
    return UmapRights


UmapRights, UmapRightsAllUsers = umap_case(0), umap_case(1)


class SweepCase(LinkServerCase):
    """The sweep runs every 10 s of the server's clock on its listener
    thread; the test moves the clock 10 s at a time and wakes the listener
    with connections, so each step is one sweep (real time adds one more
    every 10 s it takes; the counts checked leave room for that)."""
    files = {"small1.bin": SMALL, "small2.bin": SMALL, "large.bin": LARGE}

    skew = 0

    def sweeps(self, count):
        for _ in range(count):
            self.skew += 10
            self.srv.skew_clock(self.skew)
            time.sleep(0.12)  # the server reads the clock file every 100 ms
            for _ in range(2):
                exchange("127.0.0.1", self.srv.http_port, b"GET / HTTP/1.1\r\n\r\n")

    def jump(self, seconds):
        self.skew += seconds
        self.srv.skew_clock(self.skew)
        time.sleep(0.12)


class SweepIdleLimits(SweepCase):
    # 999 reads as 0: long-time links never age.
    settings = {"Disable_Autodelmapfile": 1, "Longtimemap_Seconds": 999}

    def test_idle_short_time_links_are_dropped(self):
        ftp = self.ftp()
        first, second, large = (self.link("/pub/" + n, ftp=ftp)
                                for n in ("small1.bin", "small2.bin", "large.bin"))
        long_link = self.link("/pub/small1.bin", command="LMPF", ftp=ftp)
        octet = "application/octet-stream"
        self.jump(100000)
        # A small file's link lives 118 / 2 + 5 = 64 idle sweeps, a larger
        # one's 118; a request makes a link young again.
        self.sweeps(50)
        self.assertEqual(self.fetch(first), served(SMALL, octet))
        self.sweeps(20)
        self.assertEqual(self.fetch(first), served(SMALL, octet))
        self.assertEqual(self.fetch(second), BAD)
        self.assertEqual(self.fetch(large), served(LARGE, octet))
        self.assertEqual(self.fetch(long_link), served(SMALL, octet))


class LongTimeLifetime(SweepCase):
    settings = {"Disable_Autodelmapfile": 1, "Longtimemap_Seconds": 1000}

    def test_long_time_link_ages_after_its_lifetime(self):
        long_link = self.link("/pub/small1.bin", command="LMPF")
        octet = "application/octet-stream"
        self.sweeps(20)  # well inside its 1000 s: no ageing at all
        self.assertEqual(self.fetch(long_link), served(SMALL, octet))
        self.jump(1000)
        # Then 4 idle ticks a sweep, requests or not: more than 64 after 17.
        self.sweeps(10)
        self.assertEqual(self.fetch(long_link), served(SMALL, octet))
        # LMPF for the same file renews the link: same text, a new lifetime
        # and no ticks.
        self.assertEqual(self.link("/pub/small1.bin", command="LMPF"), long_link)
        self.sweeps(8)
        self.assertEqual(self.fetch(long_link), served(SMALL, octet))
        self.jump(1000)
        self.sweeps(18)
        self.assertEqual(self.fetch(long_link), BAD)
        # LMPF for it again makes a new long-time link.
        self.assertEqual(self.fetch(self.link("/pub/small1.bin", command="LMPF")),
                         served(SMALL, octet))


if __name__ == "__main__":
    unittest.main()
