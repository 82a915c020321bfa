// Tests of the map table on real files: the size rule, create and find with
// the address, family, protect and extension rules, the quotas, renewal,
// removal, the listings, the sweep's idle limits on explicit times, and
// concurrent use.
#include "http/map_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/test_temp_dir.h"

namespace orvel::http {
namespace {

namespace fs = std::filesystem;

// A fixed clock: every create, fetch and sweep passes explicit times, so idle counts and lifetimes
// are exact.
constexpr int64_t kNow = 1700000000;

// Each n is added to one fixed IPv4 base, so V4(7) and V4(8) are two addresses of the same family.
platform::IpAddress V4(uint32_t n) { return platform::IpAddress::FromIpv4(0xC0A80000u + n); }

// An address of 2001:db8:0:<subnet>::/64 with interface id `last`.
platform::IpAddress V6(uint8_t last, uint8_t subnet = 0) {
  // Byte 7 is the last byte of the /64 prefix and byte 15 the last of the interface id. V6(1) and
  // V6(2) therefore share a /64, while V6(1, 9) does not.
  platform::Ipv6Bytes bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[7] = subnet;
  bytes[15] = last;
  return platform::IpAddress::FromIpv6(bytes);
}

CreateMapRequest Request(const platform::RootedPath& path, const platform::IpAddress& from,
                         bool long_time = false) {
  CreateMapRequest request;
  request.path = path;
  request.creator = from;
  // Every short-time request from this helper uses the same user number, so file keys differ only
  // by path.
  request.user_number = 3;
  request.long_time = long_time;
  return request;
}

// ServesLink is true only when the map holds exactly that link key for the session;
// FindBoundSession returns `bound` whatever it is asked.
class FakeSessions : public MapSessionView {
 public:
  bool ServesLink(int session, uint64_t link_key) override {
    auto it = serving.find(session);
    return it != serving.end() && it->second == link_key;
  }
  int FindBoundSession(const platform::IpAddress&, int, uint64_t) override { return bound; }

  std::map<int, uint64_t> serving;  // session -> link key it serves
  int bound = -1;
};

class MapTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  platform::RootedPath File(const std::string& relative, int64_t size = 10) {
    fs::path p = fs::path(dir_.path()) / relative;
    fs::create_directories(p.parent_path());
    // Writes one byte, then resize_file sets the exact size, so a size of 0 gives an empty file.
    // Files persist across StartTable calls within a test.
    std::ofstream(p).put('x');
    fs::resize_file(p, static_cast<uintmax_t>(size));
    return platform::RootedPath{dir_.path(), relative};
  }

  void StartTable(int items, MapTableConfig config = {}) {
    // Start may run again on the same table; it replaces every item, which several tests use to
    // reset between cases.
    ASSERT_TRUE(table_.Start(items, config));
  }

  // Creates a short-time link; returns the result code.
  int Create(const platform::RootedPath& path, const platform::IpAddress& from, CreatedMap* made,
             bool long_time = false) {
    return table_.CreateMap(Request(path, from, long_time), kNow, made);
  }

  bool Fetch(const std::string& link, const platform::IpAddress& from, MapServe* serve = nullptr) {
    LinkRequest request;
    // A link that fails to parse counts as refused. Every fetch is served by session 5, which
    // later tests look for.
    if (!ParseLinkPath("/" + link, &request)) return false;
    MapServe local;
    return table_.FindForRequest(request, from, 5, kNow, serve ? serve : &local);
  }

  // Sweeps until the item in `slot` is freed; the number of sweeps taken,
  // or -1 after `max` sweeps.
  int SweepsUntilFreed(int slot, FakeSessions& sessions, int max = 400, int64_t start = kNow) {
    // Sweep i runs at start + 10 x i, so the returned count is the sweep at which the idle count
    // first exceeded the limit.
    for (int i = 1; i <= max; ++i) {
      table_.Sweep(start + i * kSweepSeconds, sessions);
      MapItem item;
      table_.Snapshot(slot, &item);
      if (!item.in_use) return i;
    }
    return -1;
  }

  testing::TempDir dir_;
  WL_HttpMapTable table_;
};

TEST(MapItemCountTest, SizeRule) {
  struct Case {
    int32_t configured;
    int sessions;
    int count;
  };
  const std::vector<Case> cases = {
      {50, 68, 144},  // two families, User_Max 10: 68 sessions
      {74, 68, 144},  // session count + 6 is still "at least the value"
      {75, 68, 75},  {200, 68, 200}, {300, 68, 272}, {0, 136, 272}, {-5, 10, 28},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapItemCount(c.configured, c.sessions), c.count) << c.configured << "/" << c.sessions;
  }
}

TEST_F(MapTableTest, ShortTimeLinkServesOnlyItsCreator) {
  StartTable(20, {.mime_level = 5});
  auto path = File("share/movie.mp4", 1234);
  CreatedMap made;
  const platform::IpAddress creator = V4(7);
  ASSERT_GE(Create(path, creator, &made), 0);
  EXPECT_TRUE(made.has_extension);
  // No protect flag was set, so the link carries no code and matches the two-argument form.
  EXPECT_EQ(made.link, FormatLink(made.keys, "mp4"));

  MapServe serve;
  ASSERT_TRUE(Fetch(made.link, creator, &serve));
  ASSERT_NE(serve.file, nullptr);
  EXPECT_TRUE(serve.file->valid());
  EXPECT_EQ(serve.size, 1234);
  EXPECT_EQ(serve.mime_type, "video/mp4");
  EXPECT_EQ(serve.map_slot, made.slot);
  EXPECT_EQ(serve.link_key, made.keys.link_key);
  MapItem item;
  ASSERT_TRUE(table_.Snapshot(made.slot, &item));
  // Fetch served through session 5, so the item records it.
  EXPECT_EQ(item.serving_session, 5);

  LinkKeys wrong_link = made.keys;
  wrong_link.link_key ^= 1;
  LinkKeys wrong_file = made.keys;
  wrong_file.file_key ^= 1;
  LinkKeys wrong_high = made.keys;
  // Bit 40 lies above the low 16 bits that carry the slot, so the same slot is looked up but its
  // keys compare unequal.
  wrong_high.slot_key ^= uint64_t{1} << 40;
  LinkKeys beyond = made.keys;
  beyond.slot_key = (beyond.slot_key & ~uint64_t{0xFFFF}) | 999;  // slot 999 of 20
  struct Case {
    const char* name;
    std::string link;
    platform::IpAddress from;
  };
  const std::vector<Case> refused = {
      {"other address", made.link, V4(8)},
      {"other family", made.link, V6(7)},
      {"wrong link key", FormatLink(wrong_link, "mp4"), creator},
      {"wrong file key", FormatLink(wrong_file, "mp4"), creator},
      {"wrong slot key bits", FormatLink(wrong_high, "mp4"), creator},
      {"slot beyond the table", FormatLink(beyond, "mp4"), creator},
      {"other extension", FormatLink(made.keys, "mkv"), creator},
      {"no extension", FormatLink(made.keys, ""), creator},
  };
  for (const Case& c : refused) EXPECT_FALSE(Fetch(c.link, c.from)) << c.name;
  // Extensions compare case-insensitively.
  EXPECT_TRUE(Fetch(FormatLink(made.keys, "MP4"), creator));
}

// Requests for an unchanged file share the descriptor kept with the item
// (nothing opened or duplicated); one renamed over it, or truncated, gets a
// descriptor of what the name holds now, and a request already served
// keeps reading the file it was given even after its item is freed.
TEST_F(MapTableTest, KeptFileIsSharedUntilTheNameHoldsAnotherFile) {
  StartTable(20);
  const platform::IpAddress creator = platform::IpAddress::FromIpv4(0x0A000001);
  const platform::RootedPath path = File("k/doc.txt", 100);
  CreatedMap made;
  ASSERT_GE(Create(path, creator, &made), 0);
  MapServe first;
  MapServe second;
  ASSERT_TRUE(Fetch(made.link, creator, &first));
  ASSERT_TRUE(Fetch(made.link, creator, &second));
  ASSERT_NE(first.file, nullptr);
  // Pointer equality shows both requests hold one shared handle rather than two opens.
  EXPECT_EQ(first.file, second.file) << "an unchanged file is served from the kept descriptor";

  const fs::path real = fs::path(dir_.path()) / "k/doc.txt";
  const fs::path other = fs::path(dir_.path()) / "k/new.txt";
  std::ofstream(other) << "fresh";
  // The rename puts another file under the name, so its identity differs from the kept one and the
  // request reopens; the size 5 comes from "fresh".
  fs::rename(other, real);
  MapServe renamed;
  ASSERT_TRUE(Fetch(made.link, creator, &renamed));
  EXPECT_NE(renamed.file, first.file);
  EXPECT_EQ(renamed.size, 5);
  char got[8] = {};
  EXPECT_EQ(renamed.file->ReadAt(got, sizeof(got), 0), 5);
  EXPECT_EQ(std::string(got, 5), "fresh");

  // Truncation changes the recorded size, which is part of the identity, so this request also
  // reopens.
  fs::resize_file(real, 2);
  MapServe truncated;
  ASSERT_TRUE(Fetch(made.link, creator, &truncated));
  EXPECT_EQ(truncated.size, 2);
  EXPECT_EQ(truncated.file->ReadAt(got, sizeof(got), 0), 2);

  // The old file stays readable to the request that had it.
  EXPECT_EQ(first.file->ReadAt(got, 4, 96), 4);
  ASSERT_GT(table_.RemoveByLink(made.link, nullptr), 0);
  // A handle already served outlives the item it came from.
  EXPECT_EQ(truncated.file->ReadAt(got, 2, 0), 2) << "freeing the item leaves served files open";
}

TEST_F(MapTableTest, Ipv6PrefixRule) {
  auto path = File("a/file.bin");
  for (bool prefix64 : {false, true}) {
    // Each iteration restarts the table, so the first link is gone before the second setting is
    // tried.
    StartTable(20, {.prefix64 = prefix64});
    CreatedMap made;
    ASSERT_GE(Create(path, V6(1), &made), 0);
    EXPECT_TRUE(Fetch(made.link, V6(1)));
    // With prefix64 only the first 8 bytes compare, and V6(2) shares them with V6(1).
    EXPECT_EQ(Fetch(made.link, V6(2)), prefix64) << "same /64, other interface id";
    EXPECT_FALSE(Fetch(made.link, V6(1, 9))) << "other /64";
  }
}

TEST_F(MapTableTest, ProtectedLinkNeedsItsCode) {
  StartTable(20);
  auto path = File("a/doc.txt");
  CreateMapRequest request;
  request.path = path;
  request.creator = V4(1);
  request.user_number = 9;
  request.protect = true;
  request.login_key = "session-login-key";
  CreatedMap made;
  ASSERT_GE(table_.CreateMap(request, kNow, &made), 0);
  MapItem item;
  table_.Snapshot(made.slot, &item);
  ASSERT_EQ(item.protect_code,
            ProtectCode(made.keys.link_key, "session-login-key", made.keys.file_key));
  EXPECT_EQ(made.link, FormatLink(made.keys, "txt", item.protect_code));

  std::string upper = item.protect_code;
  // Upper-casing the code must still match, since protect codes compare case-insensitively.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = item.protect_code;
  // Changing only the first character makes a code that differs in exactly one place.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_TRUE(Fetch(made.link, V4(1)));
  EXPECT_TRUE(Fetch(FormatLink(made.keys, "txt", upper), V4(1)));
  EXPECT_FALSE(Fetch(FormatLink(made.keys, "txt"), V4(1)));
  EXPECT_FALSE(Fetch(FormatLink(made.keys, "txt", wrong), V4(1)));
  // RMAP and the automatic removal read the protected form too.
  EXPECT_EQ(table_.RemoveByLink(made.link, nullptr), made.slot + 1);

  // Without a login key protection cannot apply; long-time links never get
  // a code.
  request.login_key.clear();
  // With an empty login key, the protect flag alone gives no code.
  ASSERT_GE(table_.CreateMap(request, kNow, &made), 0);
  table_.Snapshot(made.slot, &item);
  EXPECT_TRUE(item.protect_code.empty());
  request.login_key = "k";
  request.long_time = true;
  // The request still has a login key and the protect flag, yet long-time items never get a code.
  ASSERT_GE(table_.CreateMap(request, kNow, &made), 0);
  table_.Snapshot(made.slot, &item);
  EXPECT_TRUE(item.protect_code.empty());
}

TEST_F(MapTableTest, SubtitleIsServedThroughTheSameLink) {
  StartTable(20, {.mime_level = 5});
  auto video = File("v/film.mp4", 5000);
  // A subtitle beside the video under the same stem; whether it is found depends on FindSubtitle
  // and SubtitleAttachable.
  File("v/film.srt", 2000);
  CreateMapRequest request;
  request.path = video;
  request.creator = V4(1);
  request.want_subtitle = true;
  request.protect = true;
  request.login_key = "lk";
  CreatedMap made;
  ASSERT_GE(table_.CreateMap(request, kNow, &made), 0);
  MapItem item;
  table_.Snapshot(made.slot, &item);
  ASSERT_TRUE(item.has_subtitle);
  EXPECT_EQ(made.subtitle_link, FormatLink(made.keys, "srt", item.protect_code));

  MapServe serve;
  ASSERT_TRUE(Fetch(made.subtitle_link, V4(1), &serve));
  EXPECT_TRUE(serve.subtitle);
  EXPECT_EQ(serve.size, 2000);
  // A subtitle gets no MIME type; an empty type is sent as application/octet-stream.
  EXPECT_EQ(serve.mime_type, "");
  ASSERT_TRUE(Fetch(made.link, V4(1), &serve));
  EXPECT_FALSE(serve.subtitle);
  EXPECT_EQ(serve.size, 5000);

  // Long-time links never search.
  request.long_time = true;
  // Same request as long-time: the subtitle search is skipped entirely.
  ASSERT_GE(table_.CreateMap(request, kNow, &made), 0);
  table_.Snapshot(made.slot, &item);
  EXPECT_FALSE(item.has_subtitle);
  EXPECT_TRUE(made.subtitle_link.empty());
}

TEST_F(MapTableTest, QuotasOfAHundredItems) {
  StartTable(100);
  auto path = File("a/f.bin");
  CreatedMap made;
  // Each of the 32 short-time items comes from its own address, so only the long-time quota is
  // exercised.
  for (uint32_t i = 0; i < 32; ++i) ASSERT_GE(Create(path, V4(100 + i), &made), 0);
  // 32 short-time items are below 100 / 3 = 33, so this long-time item passes.
  EXPECT_GE(Create(path, V4(1), &made, /*long_time=*/true), 0);
  ASSERT_GE(Create(path, V4(200), &made), 0);  // the 33rd short-time item
  // The 33rd short-time item reached 100 / 3, so a long-time creation is now refused.
  EXPECT_EQ(Create(File("a/g.bin"), V4(1), &made, true), kMapLongTimeQuota);

  // One address: 49 items at most (the long-time one above is from V4(1)).
  for (int i = 0; i < 48; ++i) ASSERT_GE(Create(path, V4(1), &made), 0) << i;
  // V4(1) holds 1 long-time and 48 short-time items; 49 + 1 >= 100 / 2 refuses.
  EXPECT_EQ(Create(path, V4(1), &made), kMapAddressQuota);
  // The address check uses exact address equality, so an IPv6 creator is counted apart from every
  // IPv4 one.
  EXPECT_GE(Create(path, V6(1), &made), 0) << "another family is another address";
}

TEST_F(MapTableTest, FullTableAndBadPaths) {
  StartTable(4);
  auto path = File("a/f.bin");
  CreatedMap made;
  // Free slots are taken lowest first, so creations fill 0 to 3 in order.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(Create(path, V4(i), &made), static_cast<int>(i));
  EXPECT_EQ(Create(path, V4(9), &made), kMapFailed);

  StartTable(4);
  EXPECT_EQ(Create(platform::RootedPath{"/", "a"}, V4(1), &made), kMapFailed) << "2 bytes";
  // A 1020-byte name pushes the full path past 1019 bytes.
  EXPECT_EQ(Create(platform::RootedPath{dir_.path(), std::string(1020, 'x')}, V4(1), &made),
            kMapFailed);
  EXPECT_EQ(Create(platform::RootedPath{dir_.path(), "missing"}, V4(1), &made), kMapFailed);
  // "a" exists as a folder from the file made above, and only regular files may be mapped.
  EXPECT_EQ(Create(platform::RootedPath{dir_.path(), "a"}, V4(1), &made), kMapFailed) << "folder";
  // Start set the flag, and failed creations never clear it.
  EXPECT_TRUE(table_.no_active_map());

  // A table never started has size 0, so CreateMap refuses before any quota.
  WL_HttpMapTable stopped;
  EXPECT_EQ(stopped.CreateMap(Request(path, V4(1)), kNow, &made), kMapFailed);
}

TEST_F(MapTableTest, LongTimeRenewalKeepsTheLink) {
  // 2000 seconds lies inside the lifetime window, so it is kept as configured.
  StartTable(20, {.long_time_seconds = 2000});
  auto path = File("a/Song.mp3");
  CreatedMap first;
  ASSERT_GE(Create(path, V4(1), &first, true), 0);
  EXPECT_FALSE(first.renewed);
  // Long-time links work from any address.
  EXPECT_TRUE(Fetch(first.link, V6(3)));

  CreateMapRequest again = Request(path, V4(2), true);
  CreatedMap second;
  // A renewal from another address, 1500 seconds later, returns the same slot.
  ASSERT_EQ(table_.CreateMap(again, kNow + 1500, &second), first.slot);
  EXPECT_TRUE(second.renewed);
  EXPECT_EQ(second.link, first.link);
  MapItem item;
  table_.Snapshot(first.slot, &item);
  EXPECT_EQ(item.long_time_start, kNow + 1500);
  // The hit from the fetch above survives renewal, which resets only the times.
  EXPECT_EQ(item.hits, 1);

  // Another spelling is another file here, and gets its own item.
  auto other = File("a/song.mp3");
  CreateMapRequest lower = Request(other, V4(1), true);
  CreatedMap third;
  ASSERT_GE(table_.CreateMap(lower, kNow, &third), 0);
  EXPECT_NE(third.slot, first.slot);
  EXPECT_FALSE(third.renewed);
  EXPECT_EQ(table_.CountLongTime(), 2);
}

TEST_F(MapTableTest, RemovalsAndStaleLinks) {
  StartTable(20);
  auto path = File("a/f.txt");
  CreatedMap made;
  ASSERT_GE(Create(path, V4(1), &made), 0);
  const platform::IpAddress other = V4(2);
  // A requester other than the creator cannot remove the link.
  EXPECT_EQ(table_.RemoveByLink(made.link, &other), 0) << "address check";
  // Text that does not parse as a link removes nothing.
  EXPECT_EQ(table_.RemoveByLink("zz", nullptr), 0);
  const platform::IpAddress creator = V4(1);
  EXPECT_EQ(table_.RemoveByLink(made.link, &creator), made.slot + 1);
  EXPECT_FALSE(Fetch(made.link, V4(1)));

  // The slot is reused; the old link still must not match.
  CreatedMap reused;
  // The lowest free slot is reused with a fresh random link key, so the removed link stays dead.
  ASSERT_EQ(Create(path, V4(1), &reused), made.slot);
  EXPECT_FALSE(Fetch(made.link, V4(1)));
  EXPECT_TRUE(Fetch(reused.link, V4(1)));

  CreatedMap long_made;
  ASSERT_GE(Create(path, V4(1), &long_made, true), 0);
  EXPECT_EQ(table_.RemoveByLink(long_made.link, nullptr), 0) << "RMAP spares long-time links";
  // Removal by path frees long-time items too.
  EXPECT_TRUE(table_.RemoveByPath(path));
  EXPECT_EQ(table_.CountInUse(), 0);
  EXPECT_FALSE(table_.RemoveByPath(path));

  ASSERT_GE(Create(path, V4(1), &made), 0);
  ASSERT_GE(Create(path, V4(1), &long_made, true), 0);
  // Only long-time items go; the short-time one made just before remains.
  table_.RemoveAllLongTime();
  EXPECT_EQ(table_.CountInUse(), 1);
  EXPECT_EQ(table_.CountLongTime(), 0);
}

// A long-time link serves any address, so its keys are all that stands
// between a guessed link and the file; a short-time link's removal by link
// text needs the same keys. Each key changed on its own is refused.
TEST_F(MapTableTest, ForgedKeysNeitherServeNorRemove) {
  StartTable(20);
  auto path = File("share/film.mkv", 2000);
  CreatedMap long_made;
  ASSERT_GE(Create(path, V4(1), &long_made, true), 0);
  CreatedMap short_made;
  ASSERT_GE(Create(File("share/note.txt"), V4(1), &short_made), 0);
  // Each forgery flips one bit of one key; bit 32 of the slot key lies above its low 16 bits.
  auto forged = [](LinkKeys keys, int which) {
    if (which == 0) keys.link_key ^= uint64_t{1} << 63;
    if (which == 1) keys.file_key ^= 1;
    if (which == 2) keys.slot_key ^= uint64_t{1} << 32;
    return keys;
  };
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    const LinkKeys keys = forged(long_made.keys, which);
    EXPECT_FALSE(Fetch(FormatLink(keys, "mkv"), V4(1)));
    EXPECT_FALSE(Fetch(FormatLink(keys, "mkv"), V4(9)));
    const platform::IpAddress creator = V4(1);
    EXPECT_EQ(table_.RemoveByLink(FormatLink(forged(short_made.keys, which), "txt"), &creator),
              0);
  }
  // The true long-time link still serves any address after all the forgeries.
  EXPECT_TRUE(Fetch(long_made.link, V4(9)));  // anyone with the true link
  EXPECT_TRUE(Fetch(short_made.link, V4(1)));
  EXPECT_EQ(table_.CountInUse(), 2);
}

TEST_F(MapTableTest, LongTimeListings) {
  StartTable(20);
  CreatedMap short_made, a, b;
  // Free slots fill in order, so the short-time item takes 0 and the long-time items take 1 and 2.
  ASSERT_EQ(Create(File("x/plain.bin"), V4(1), &short_made), 0);
  ASSERT_EQ(Create(File("x/song.mp3"), V4(1), &a, true), 1);
  ASSERT_EQ(Create(File("x/y/README"), V4(1), &b, true), 2);

  std::string line;
  ASSERT_TRUE(table_.ListLongTimeFrom(0, &line));
  EXPECT_EQ(line, "200 1*" + a.link + " |song.mp3\r\n");
  ASSERT_TRUE(table_.ListLongTimeFrom(2, &line));
  EXPECT_EQ(line, "200 2*" + b.link + " |README\r\n");
  // A file without an extension gets a link with no dot.
  EXPECT_EQ(b.link.find('.'), std::string::npos);
  EXPECT_FALSE(table_.ListLongTimeFrom(3, &line));
  // A negative start is refused outright.
  EXPECT_FALSE(table_.ListLongTimeFrom(-1, &line));
  EXPECT_EQ(table_.ListLongTime(), a.link + " |song.mp3\r\n" + b.link + " |README\r\n");
}

TEST_F(MapTableTest, SweepIdleLimits) {
  struct Case {
    const char* name;
    bool disable_delay;
    int64_t size;
    int busy_items;  // extra short-time items in use
    int sweeps;      // sweep that frees the item
  };
  // Traced: quiet limit 118 frees at sweep 119, small 64 at 65, busy 37 at 38 and busy small 23 at
  // 24. With the delay off, 76 frees at 77 and small 43 at 44. 26 short-time items exceed 40 / 2 +
  // 5 = 25, and 2097152 bytes still counts as small.
  const std::vector<Case> cases = {
      {"quiet table", false, 3000000, 0, 119},
      {"small file", false, 1000000, 0, 65},  // 118 / 2 + 5 = 64 sweeps survive
      {"empty file is not small", false, 0, 0, 119},
      {"busy table", false, 3000000, 25, 38},  // more than 40 / 2 + 5 items in use
      {"busy table, small file", false, 1000000, 25, 24},
      {"delay off", true, 3000000, 0, 77},
      {"delay off, busy table", true, 3000000, 25, 77},
      {"delay off, small file", true, 2097152, 0, 44},
  };
  for (const Case& c : cases) {
    StartTable(40, {.disable_map_delay = c.disable_delay});
    CreatedMap made;
    // Created first after each restart, so the item under test always sits in slot 0.
    ASSERT_EQ(Create(File("s/item.bin", c.size), V4(1), &made), 0);
    auto filler = File("s/filler.bin", 3000000);
    // Each filler comes from its own address: 25 items from one address would hit the quota of 40
    // / 2.
    for (int i = 0; i < c.busy_items; ++i) ASSERT_GE(Create(filler, V4(100 + i), &made), 0);
    FakeSessions sessions;
    EXPECT_EQ(SweepsUntilFreed(0, sessions), c.sweeps) << c.name;
  }
}

TEST_F(MapTableTest, SweepSparesLinksInUse) {
  StartTable(20);
  CreatedMap made;
  ASSERT_EQ(Create(File("s/item.bin", 3000000), V4(1), &made), 0);
  ASSERT_TRUE(Fetch(made.link, V4(1)));  // served by session 5
  FakeSessions sessions;
  sessions.serving[5] = made.keys.link_key;
  // ServesLink holds for session 5, so the item never ages.
  EXPECT_EQ(SweepsUntilFreed(0, sessions, 300), -1) << "a session still sends it";

  // Session 5 moved on; session 8 of the creator is bound to the link when
  // the limit is reached, so the item lives on, now served by 8.
  sessions.serving[5] = 0;
  // At the limit, session 8 is adopted and the count restarts, so 300 sweeps never free the item.
  sessions.bound = 8;
  EXPECT_EQ(SweepsUntilFreed(0, sessions, 300), -1);
  MapItem item;
  table_.Snapshot(0, &item);
  EXPECT_EQ(item.serving_session, 8);

  sessions.bound = -1;
  // The fetch records session 5 again, but serving[5] no longer matches, so the item ages from
  // zero and is freed at sweep 119.
  ASSERT_TRUE(Fetch(made.link, V4(1)));  // a request restarts the count
  EXPECT_EQ(SweepsUntilFreed(0, sessions), 119);
  // The only item was freed, so the sweep found nothing in use.
  EXPECT_TRUE(table_.no_active_map());
}

TEST_F(MapTableTest, TouchAfterSendTimeoutRestartsTheIdleCount) {
  StartTable(20);
  CreatedMap made;
  ASSERT_EQ(Create(File("s/item.bin", 3000000), V4(1), &made), 0);
  FakeSessions sessions;
  // 100 sweeps give 100 ticks, below the quiet limit of 118, so the item is still there.
  for (int i = 1; i <= 100; ++i) table_.Sweep(kNow + i * 10, sessions);
  // A link key that differs is ignored, as it would be after the slot was reused.
  table_.TouchAfterSendTimeout(0, made.keys.link_key ^ 1, kNow);  // another link: ignored
  MapItem item;
  table_.Snapshot(0, &item);
  EXPECT_EQ(item.idle_ticks, 100);
  table_.TouchAfterSendTimeout(0, made.keys.link_key, kNow + 1000);
  table_.Snapshot(0, &item);
  EXPECT_EQ(item.idle_ticks, 0);
  EXPECT_EQ(item.used_time, kNow + 1000);
}

TEST_F(MapTableTest, LongTimeLifetime) {
  struct Case {
    int64_t seconds;
    int64_t size;
    int sweeps_after_lifetime;  // -1: never freed
  };
  const std::vector<Case> cases = {
      {1000, 3000000, 30},  // 4 ticks a sweep: 120 > 118
      {1000, 1000, 17},     // 68 > 64
      {999, 3000000, -1},   // below the window: no time limit
      {5270401, 3000000, -1}, {0, 3000000, -1},
  };
  for (const Case& c : cases) {
    StartTable(20, {.long_time_seconds = c.seconds});
    CreatedMap made;
    ASSERT_EQ(Create(File("l/item.bin", c.size), V4(1), &made, true), 0);
    FakeSessions sessions;
    // Young items never age, however long nobody asks for them.
    const int64_t young = c.seconds > 0 && c.seconds < 2000 ? c.seconds : 2000;
    // The last sweep runs before the lifetime ends, so no tick may have been added yet.
    for (int64_t t = kNow; t + kSweepSeconds < kNow + young; t += kSweepSeconds) {
      table_.Sweep(t, sessions);
    }
    MapItem item;
    table_.Snapshot(0, &item);
    EXPECT_EQ(item.idle_ticks, 0) << c.seconds;
    // The sweeps start 10 seconds before the lifetime ends, so the first sweep lands exactly on it
    // and ages at once. Items without a limit start 100000 seconds later and still never age.
    const int64_t old = kNow + (c.seconds > 0 ? c.seconds : 100000) - kSweepSeconds;
    EXPECT_EQ(SweepsUntilFreed(0, sessions, 200, old), c.sweeps_after_lifetime) << c.seconds;
  }
}

TEST_F(MapTableTest, TransferModeBySizeAndExtension) {
  struct Case {
    std::string name;
    int64_t size;
    int32_t mode;
  };
  const std::vector<Case> cases = {
      {"a.mp4", 83886079, 0},  {"b.mp4", 83886080, 1},   {"c.mp4", 293601280, 1},
      {"d.mp4", 293601281, 0}, {"e.RMVB", 100000000, 2}, {"f", 100000000, 1},
  };
  StartTable(20);
  for (const Case& c : cases) {
    CreatedMap made;
    // Each file size serves as a distinct address, so no address comes near the quota.
    ASSERT_GE(Create(File("t/" + c.name, c.size), V4(static_cast<uint32_t>(c.size)), &made), 0);
    MapItem item;
    table_.Snapshot(made.slot, &item);
    EXPECT_EQ(item.transfer_mode, c.mode) << c.name;
    EXPECT_EQ(item.file_size, c.size) << c.name;
  }
}

TEST_F(MapTableTest, ConcurrentUse) {
  StartTable(40);
  auto path = File("c/f.bin", 100);
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        CreatedMap made;
        // Each thread holds at most one item at a time, so the 40-item table and its per-address
        // quota of 20 never refuse.
        if (Create(path, V4(t), &made) < 0) continue;
        if (Fetch(made.link, V4(t))) ++served;
        table_.RemoveByLink(made.link, nullptr);
      }
    });
  }
  threads.emplace_back([&] {
    // Sweeps run back to back here, so an item between its creation and
    // its request may reach the idle limit; a bound session keeps it.
    FakeSessions sessions;
    // With a bound session, an item reaching its limit between creation and fetch is adopted, not
    // freed, so every fetch succeeds.
    sessions.bound = 0;
    for (int i = 0; i < 300; ++i) table_.Sweep(kNow + i, sessions);
  });
  for (std::thread& t : threads) t.join();
  // 4 threads x 150 creations, each fetched once and then removed, leaving nothing in use.
  EXPECT_EQ(served.load(), 600);
  EXPECT_EQ(table_.CountInUse(), 0);
}

}  // namespace
}  // namespace orvel::http
