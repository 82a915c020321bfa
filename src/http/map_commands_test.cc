// Tests of the map commands against a real share folder: the reply code of
// each command and connection kind, the order of the refusals, the last
// link of a session, and the texts of GLMP, UMAP, RMAP, SNMF and the
// "*http*" listing.
#include "http/map_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/test_temp_dir.h"

namespace orvel::http {
namespace {

namespace fs = std::filesystem;

// One fixed clock value is handed to every creation and lookup, so link lifetimes in these tests
// never depend on the wall clock.
constexpr int64_t kNow = 1700000000;

class MapCommandsTest : public ::testing::Test {
 protected:
  // The "pub" share holds a 5000-byte movie.mp4 with a 2000-byte subtitle beside it, a 10-byte
  // file without an extension, and a folder. The backup tree outside the share is reached only by
  // the backup-mode cases.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    MakeFile("pub/movie.mp4", 5000);
    MakeFile("pub/movie.srt", 2000);
    MakeFile("pub/readme", 10);
    fs::create_directories(fs::path(dir_.path()) / "pub/folder");
    MakeFile("backup/sub/kept.txt", 10);
    Share share;
    share.name = "pub";
    share.name_length = 3;
    share.path = dir_.path() + "pub/";
    shares_.shares.push_back(share);

    ASSERT_TRUE(table_.Start(20, {.mime_level = 5}));
    firewall_.Configure({});
    ASSERT_TRUE(firewall_.Start());
    // The service starts out running with all three parts present; single cases flip `running` or
    // swap settings.
    service_ = {&table_, &memory_, &firewall_, true};
    caller_.address = platform::IpAddress::FromIpv4(0xC0A80107);
    caller_.user_number = 4;
    caller_.view.shares = &shares_;
    // Pointing the caller at `last_link_` lets the tests watch which link the session keeps.
    caller_.last_link = &last_link_;
  }

  // One byte is written and the file is then resized, giving an exact size such as 5000 bytes
  // without writing its contents.
  void MakeFile(const std::string& relative, int64_t size) {
    fs::path p = fs::path(dir_.path()) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p).put('x');
    fs::resize_file(p, static_cast<uintmax_t>(size));
  }

  std::string Run(MapCommand command, std::string_view argument) {
    return CreateLinkCommand(command, argument, service_, settings_, caller_, kNow);
  }

  // The file a link text serves to the caller, or -1.
  int64_t ServedSize(const std::string& link) {
    // Prefixing "/" turns the reply text into a request path. A result of -1 means either the text
    // does not parse as a link or the table serves nothing for it to this address. Comparing sizes
    // therefore shows both that the link is live and which file it leads to.
    LinkRequest request;
    if (!ParseLinkPath("/" + link, &request)) return -1;
    MapServe serve;
    if (!table_.FindForRequest(request, caller_.address, 1, kNow, &serve)) return -1;
    return serve.size;
  }

  testing::TempDir dir_;
  ShareTable shares_;
  WL_HttpMapTable table_;
  MemoryLink memory_;
  WL_IPFireWall firewall_{FirewallKind::kHttp};
  MapService service_;
  MapCommandSettings settings_;
  MapCaller caller_;
  std::string last_link_;
};

// The table drives every creating command through plain and TLS connections, with and without an
// extension, and MAPS with and without subtitle search. Each case checks the code, whether the
// text is base64, and that each link serves the right file.
TEST_F(MapCommandsTest, ReplyFormsOfTheCreatingCommands) {
  struct Case {
    const char* name;
    MapCommand command;
    const char* path;
    bool https;
    bool media_subtitle;
    std::string code;
    bool base64;
    int64_t size;               // served through the link
    int64_t subtitle_size = 0;  // served through the second link of a 202
  };
  const std::vector<Case> cases = {
      {"MAPF", MapCommand::kMapf, "/pub/movie.mp4", false, false, "200", false, 5000},
      {"MAPF over TLS", MapCommand::kMapf, "/pub/movie.mp4", true, false, "211", false, 5000},
      {"MAPF no extension", MapCommand::kMapf, "/pub/readme", false, false, "201", false, 10},
      {"MAPF no extension, TLS", MapCommand::kMapf, "/pub/readme", true, false, "211", false, 10},
      {"MAPX", MapCommand::kMapx, "/pub/movie.mp4", false, false, "200", true, 5000},
      {"MAPX no extension, TLS", MapCommand::kMapx, "/pub/readme", true, false, "211", true, 10},
      {"MAPS found", MapCommand::kMaps, "/pub/movie.mp4", true, true, "202", false, 5000, 2000},
      {"MAPS nothing to find", MapCommand::kMaps, "/pub/readme", true, true, "200", false, 10},
      {"MAPS without subtitles is MAPF", MapCommand::kMaps, "/pub/movie.mp4", true, false, "211",
       false, 5000},
      {"LMPF", MapCommand::kLmpf, "/pub/movie.mp4", false, false, "200", false, 5000},
      {"LMPX no extension, TLS", MapCommand::kLmpx, "/pub/readme", true, false, "211", true, 10},
  };
  caller_.admin = true;
  for (const Case& c : cases) {
    // The table is started again for each case, so earlier links do not pile up.
    ASSERT_TRUE(table_.Start(20, {.mime_level = 5}));
    caller_.https = c.https;
    settings_.media_subtitle = c.media_subtitle;
    const std::string reply = Run(c.command, c.path);
    // Six characters is the least a reply can be: three digits, a space and the CRLF.
    ASSERT_GE(reply.size(), 6u) << c.name;
    EXPECT_EQ(reply.substr(0, 4), c.code + " ") << c.name << ": " << reply;
    ASSERT_EQ(reply.substr(reply.size() - 2), "\r\n") << c.name;
    // The body lies between the 4-character prefix and the CRLF, e.g. "201 abc\r\n" gives "abc".
    std::string body = reply.substr(4, reply.size() - 6);
    // The decoded text carries its own CRLF, which is checked and dropped before the link is used.
    if (c.base64) {
      std::string decoded;
      ASSERT_TRUE(Base64Decode(body, &decoded)) << c.name;
      ASSERT_EQ(decoded.substr(decoded.size() - 2), "\r\n") << c.name;
      body = decoded.substr(0, decoded.size() - 2);
    }
    std::string subtitle;
    // A 202 body is "link|subtitle link". It is split at the bar so that each half is checked on
    // its own: 5000 bytes for the movie and 2000 for the subtitle.
    if (c.subtitle_size > 0) {
      size_t bar = body.find('|');
      ASSERT_NE(bar, std::string::npos) << c.name;
      subtitle = body.substr(bar + 1);
      body.resize(bar);
    }
    EXPECT_EQ(ServedSize(body), c.size) << c.name << ": " << body;
    if (c.subtitle_size > 0) {
      EXPECT_EQ(ServedSize(subtitle), c.subtitle_size) << c.name;
    }
  }
}

// Several cases switch on more than one refusing condition, so the expected text shows which check
// comes first. The first case has the Internet block, a public address and a stopped service, yet
// gets "Disabled by server".
TEST_F(MapCommandsTest, RefusalsInOrder) {
  struct Case {
    const char* name;
    MapCommand command;
    std::string argument;
    MapCommandSettings settings;
    bool admin;
    bool public_address;
    bool running;
    bool backup;
    std::string reply;  // empty: a link is made
  };
  const std::string ok;
  // The two length cases sit at the limit: "/pub/" plus 1034 characters is 1039 and is refused as
  // too long. With 1033 characters it is 1038, passes, and fails later only because no such file
  // exists.
  const std::vector<Case> cases = {
      {"long-time disabled first",
       MapCommand::kLmpf,
       "",
       {.internethttp_disable = true, .longtimemap_disable = true},
       true,
       true,
       false,
       false,
       "550 Disabled by server\r\n"},
      {"long-time for administrators",
       MapCommand::kLmpx,
       "/pub/readme",
       {},
       false,
       false,
       true,
       false,
       "550 Map file denied\r\n"},
      {"long-time for everyone",
       MapCommand::kLmpf,
       "/pub/readme",
       {.longtimemap_alluser = true},
       false,
       false,
       true,
       false,
       ok},
      {"Internet clients refused",
       MapCommand::kMapf,
       "",
       {.internethttp_disable = true},
       true,
       true,
       false,
       false,
       "550 Http map service disabled!\r\n"},
      {"local clients still served",
       MapCommand::kMapf,
       "/pub/readme",
       {.internethttp_disable = true},
       false,
       false,
       true,
       false,
       ok},
      {"service stopped",
       MapCommand::kMapf,
       "",
       {},
       false,
       false,
       false,
       false,
       "550 Http map service not ready!\r\n"},
      {"long-time in backup mode",
       MapCommand::kLmpf,
       "/sub/kept.txt",
       {},
       true,
       false,
       true,
       true,
       "550 Http map service not ready!\r\n"},
      {"short-time in backup mode",
       MapCommand::kMapf,
       "/sub/kept.txt",
       {},
       false,
       false,
       true,
       true,
       ok},
      {"empty argument",
       MapCommand::kMapx,
       "",
       {},
       false,
       false,
       true,
       false,
       "400 Http map ready,need parameters\r\n"},
      {"1039 characters",
       MapCommand::kMapf,
       "/pub/" + std::string(1034, 'a'),
       {},
       false,
       false,
       true,
       false,
       "400 Http map ready,need parameters\r\n"},
      {"1038 characters pass",
       MapCommand::kMapf,
       "/pub/" + std::string(1033, 'a'),
       {},
       false,
       false,
       true,
       false,
       "505 File not exist\r\n"},
      {"climbing out",
       MapCommand::kMapf,
       "/pub/../pub/readme",
       {},
       false,
       false,
       true,
       false,
       "502 Bad filename\r\n"},
      {"backslashes count as slashes",
       MapCommand::kMapf,
       "\\pub\\..\\x",
       {},
       false,
       false,
       true,
       false,
       "502 Bad filename\r\n"},
      {"missing file",
       MapCommand::kMaps,
       "/pub/none.mp4",
       {.media_subtitle = true},
       false,
       false,
       true,
       false,
       "505 File not exist\r\n"},
      {"a folder",
       MapCommand::kMapf,
       "/pub/folder",
       {},
       false,
       false,
       true,
       false,
       "505 File not exist\r\n"},
      {"unknown share",
       MapCommand::kMapf,
       "/other/readme",
       {},
       false,
       false,
       true,
       false,
       "505 File not exist\r\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(table_.Start(20, {}));
    settings_ = c.settings;
    caller_.admin = c.admin;
    caller_.public_address = c.public_address;
    caller_.view.backup_mode = c.backup;
    // In backup mode the view looks in the backup tree, which is why "/sub/kept.txt" resolves
    // there.
    caller_.view.backup_root = c.backup ? dir_.path() + "backup/" : "";
    service_.running = c.running;
    const std::string reply = Run(c.command, c.argument);
    // A successful case must leave exactly one link, and a refused one none at all, so no refusal
    // can half-create a link.
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.starts_with("20")) << c.name << ": " << reply;
      EXPECT_EQ(table_.CountInUse(), 1) << c.name;
    } else {
      EXPECT_EQ(reply, c.reply) << c.name;
      EXPECT_EQ(table_.CountInUse(), 0) << c.name;
    }
  }

  // A table that cannot take the link.
  ASSERT_TRUE(table_.Start(0, {}));
  // These lines undo what the cases changed, so the zero-slot table is the only reason left for
  // failure.
  service_.running = true;
  caller_.view.backup_mode = false;
  settings_ = {};
  EXPECT_EQ(Run(MapCommand::kMapf, "/pub/readme"), "400 Http map failed\r\n");
}

TEST_F(MapCommandsTest, RelativeNamesUseTheCurrentDirectory) {
  caller_.current_dir = "/pub";
  const std::string reply = Run(MapCommand::kMapf, "movie.mp4");
  ASSERT_TRUE(reply.starts_with("200 ")) << reply;
  EXPECT_EQ(ServedSize(reply.substr(4, reply.size() - 6)), 5000);
}

TEST_F(MapCommandsTest, ANewLinkReplacesTheSessionsLastLink) {
  // A protected session with a login key gets a protected link, whose text has an underscore
  // before its first slash.
  caller_.protect = true;
  caller_.login_key = "key";
  const std::string first = Run(MapCommand::kMapf, "/pub/movie.mp4");
  ASSERT_TRUE(first.starts_with("200 "));
  // The kept link is exactly the reply without its "200 " prefix.
  EXPECT_EQ(last_link_ + "\r\n", first.substr(4));
  EXPECT_LT(last_link_.find('_'), last_link_.find('/')) << "a protected link";
  const std::string first_link = last_link_;

  // The MAPX reply is base64, but `last_link_` holds the plain link text, which is why it can be
  // served directly.
  const std::string second = Run(MapCommand::kMapx, "/pub/readme");
  EXPECT_EQ(ServedSize(first_link), -1) << "the first link was removed";
  EXPECT_EQ(table_.CountInUse(), 1);
  const std::string second_link = last_link_;
  EXPECT_EQ(ServedSize(second_link), 10);

  // A long-time link removes the last link but does not become it.
  caller_.admin = true;
  // LMPF of the extensionless file over plain HTTP answers 201. It removes the kept link and,
  // being long-time, leaves `last_link_` empty.
  ASSERT_TRUE(Run(MapCommand::kLmpf, "/pub/readme").starts_with("201 "));
  EXPECT_EQ(ServedSize(second_link), -1);
  EXPECT_TRUE(last_link_.empty());

  // With automatic removal off, the two new links join the long-time one, giving 3 links, and
  // neither is recorded as the last link.
  settings_.disable_autodelmapfile = true;
  Run(MapCommand::kMapf, "/pub/movie.mp4");
  Run(MapCommand::kMapf, "/pub/movie.mp4");
  EXPECT_EQ(table_.CountInUse(), 3);
  EXPECT_TRUE(last_link_.empty());
}

TEST_F(MapCommandsTest, CreatingALinkForgivesTheClientsHttpFailures) {
  // Recording the firewall's maximum of failures makes it refuse the address; creating a link must
  // clear that record.
  for (uint32_t i = 0; i < firewall_.max_tries(); ++i) firewall_.RecordFailure(caller_.address);
  ASSERT_FALSE(firewall_.CheckLogin(caller_.address));
  ASSERT_TRUE(Run(MapCommand::kMapf, "/pub/readme").starts_with("201 "));
  EXPECT_TRUE(firewall_.CheckLogin(caller_.address));
}

TEST_F(MapCommandsTest, GlmpTexts) {
  caller_.admin = true;
  ASSERT_TRUE(Run(MapCommand::kMapf, "/pub/readme").starts_with("201 "));
  last_link_.clear();  // keep the short-time link in slot 0
  // With `last_link_` cleared, LMPF removes nothing. The long-time link takes the next slot, hence
  // "1*" in the expected replies.
  const std::string reply = Run(MapCommand::kLmpf, "/pub/movie.mp4");
  const std::string link = reply.substr(4, reply.size() - 6);
  struct Case {
    std::string argument;
    MapCommandSettings settings;
    bool admin;
    std::string reply;
  };
  // Starts 0 and 1 both reach the long-time link in slot 1, and 2 runs past it. The last three
  // cases check the refusals, including a non-administrator allowed by Longtimemap_Alluser.
  const std::vector<Case> cases = {
      {"0", {}, true, "200 1*" + link + " |movie.mp4\r\n"},
      {"1", {.longtimemap_alluser = true}, false, "200 1*" + link + " |movie.mp4\r\n"},
      {"2", {}, true, "500 End\r\n"},
      {"-1", {}, true, "500 Out of range\r\n"},
      {"", {}, true, "550 Bad parameters\r\n"},
      {"x", {}, true, "550 Bad parameters\r\n"},
      {"0", {.longtimemap_disable = true}, true, "500 No items found\r\n"},
      {"0", {}, false, "500 Access denied\r\n"},
  };
  for (const Case& c : cases) {
    caller_.admin = c.admin;
    EXPECT_EQ(GlmpCommand(c.argument, service_, c.settings, caller_), c.reply) << c.argument;
  }
}

TEST_F(MapCommandsTest, UmapTexts) {
  caller_.admin = true;
  Run(MapCommand::kLmpf, "/pub/movie.mp4");
  Run(MapCommand::kLmpf, "/pub/readme");
  // The short-time link is made from another address, so UMAP's removal by path is shown to ignore
  // who created the link.
  caller_.address = platform::IpAddress::FromIpv4(0x0A000001);
  Run(MapCommand::kMapf, "/pub/readme");
  ASSERT_EQ(table_.CountInUse(), 3);

  caller_.admin = false;
  EXPECT_EQ(UmapCommand("*", service_, {}, caller_), "500 Access denied!\r\n");
  EXPECT_EQ(UmapCommand("*", service_, {.longtimemap_alluser = true}, caller_),
            "550 Unknown command\r\n");
  caller_.admin = true;
  EXPECT_EQ(UmapCommand("", service_, {}, caller_), "400 Umap need parameters\r\n");
  EXPECT_EQ(UmapCommand(std::string(1039, 'a'), service_, {}, caller_),
            "400 Umap need parameters\r\n");
  EXPECT_EQ(UmapCommand("/pub/../x", service_, {}, caller_), "502 Bad filename\r\n");
  EXPECT_EQ(UmapCommand("/pub/gone", service_, {}, caller_), "505 File not exist\r\n");
  // None of the refusals above removed anything.
  EXPECT_EQ(table_.CountInUse(), 3);

  // A path removes every link of the file, long-time or not.
  EXPECT_EQ(UmapCommand("/pub/readme", service_, {}, caller_), "200 Remove map item:1\r\n");
  EXPECT_EQ(table_.CountInUse(), 1);
  EXPECT_EQ(UmapCommand("/pub/readme", service_, {}, caller_), "200 Remove map item:0\r\n");
  EXPECT_EQ(UmapCommand("/pub/*", service_, {}, caller_),
            "200 Remove all long time map items done\r\n");
  EXPECT_EQ(table_.CountInUse(), 0);
}

TEST_F(MapCommandsTest, RmapTexts) {
  const std::string reply = Run(MapCommand::kMapf, "/pub/movie.mp4");
  const std::string link = reply.substr(4, reply.size() - 6);
  last_link_.clear();
  MapCaller stranger = caller_;
  stranger.address = platform::IpAddress::FromIpv4(0x0A000002);

  EXPECT_EQ(RmapCommand("", service_, {}, caller_), "400 Rmap need parameters\r\n");
  EXPECT_EQ(RmapCommand(std::string(1039, '1'), service_, {}, caller_),
            "400 Rmap need parameters\r\n");
  // With the address check, a stranger removes nothing. Without it, the same stranger removes the
  // link, and the creator then finds it gone.
  EXPECT_EQ(RmapCommand(link, service_, {.delmapfile_ipcheck = true}, stranger),
            "200 Command done(0)\r\n");
  EXPECT_EQ(RmapCommand(link, service_, {}, stranger), "200 Command done(1)\r\n");
  EXPECT_EQ(RmapCommand(link, service_, {}, caller_), "200 Command done(0)\r\n");
  stranger.public_address = true;
  // The Internet block is checked before the argument.
  EXPECT_EQ(RmapCommand(link, service_, {.internethttp_disable = true}, stranger),
            "550 Http map service disabled!\r\n");
  service_.running = false;
  // Only a bad argument shows that the service is stopped.
  EXPECT_EQ(RmapCommand("", service_, {}, caller_), "500 Http map not ready\r\n");
}

TEST_F(MapCommandsTest, SnmfArmsTheMemoryLinkForTheCaller) {
  const std::string reply = SnmfCommand(service_, caller_, kNow);
  EXPECT_EQ(reply, "200 " + memory_.text() + "\r\n");
  EXPECT_TRUE(memory_.armed());
  // The armed text can then be taken by the same caller a few seconds later.
  EXPECT_TRUE(memory_.TryTake(memory_.text(), caller_.address, kNow + 5));
  service_.running = false;
  EXPECT_EQ(SnmfCommand(service_, caller_, kNow), "550 Http map service not ready!\r\n");
}

TEST_F(MapCommandsTest, HttpListingAndAutomaticRemovals) {
  caller_.admin = true;
  const std::string reply = Run(MapCommand::kLmpf, "/pub/movie.mp4");
  const std::string link = reply.substr(4, reply.size() - 6);
  std::string text;
  ASSERT_TRUE(LongTimeListing(service_, {}, true, &text));
  // Each long-time link is listed as its text, " |" and the file name.
  EXPECT_EQ(text, link + " |movie.mp4\r\n");
  // A refused listing returns false and leaves the text empty.
  EXPECT_FALSE(LongTimeListing(service_, {}, false, &text));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(LongTimeListing(service_, {.longtimemap_alluser = true}, false, &text));
  EXPECT_FALSE(LongTimeListing(service_, {.longtimemap_disable = true}, true, &text));

  struct Case {
    SessionEvent event;
    MapCommandSettings settings;
    bool removed;
  };
  // Each event is tried once with another event's switch, which must not remove, and once with its
  // own switch, which must.
  const std::vector<Case> cases = {
      {SessionEvent::kQuit, {}, false},
      {SessionEvent::kQuit, {.removemap_onquit = true}, true},
      {SessionEvent::kListing, {.removemap_onquit = true}, false},
      {SessionEvent::kListing, {.removemap_onlist = true}, true},
      {SessionEvent::kDisconnect, {.removemap_onlist = true}, false},
      {SessionEvent::kDisconnect, {.autoumap_ondisconnect = true}, true},
  };
  for (const Case& c : cases) {
    // Every round makes a fresh last link. Automatic removal is on in the fixture's settings, so a
    // link left from a round that kept it is removed first.
    Run(MapCommand::kMapf, "/pub/readme");
    const std::string made = last_link_;
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(RemoveLastLinkOn(c.event, service_, c.settings, &last_link_), c.removed);
    // A removal both kills the link in the table and clears the session's copy, and a kept link
    // keeps both.
    EXPECT_EQ(ServedSize(made) == -1, c.removed);
    EXPECT_EQ(last_link_.empty(), c.removed);
  }
}

}  // namespace
}  // namespace orvel::http
