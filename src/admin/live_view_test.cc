// Tests of the tool's own words (fill-ins, field names, number checks),
// the editors' refusals that name a field, and the live view's pieces: the
// session list lines of the server and the log follower.
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/editor_pages.h"
#include "admin/live_view.h"
#include "admin/tool_words.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel::admin {
namespace {

// The expected text also shows "%%1" coming out as a literal "%1". An empty LangStrings makes
// NumberRefusal fall back to English text that starts with the field name and a colon.
TEST(ToolWords, FillInFieldNamesAndNumbers) {
  // A value is never scanned again, and an unknown place reads empty.
  EXPECT_EQ(FillIn("%1 and %2 %%1 %3.", {"a%2", "b"}), "a%2 and b %1 .");
  // Surrounding spaces, the '&' marker and the trailing colon are all stripped.
  EXPECT_EQ(FieldName("  &Speed limit: "), "Speed limit");
  // The escaped trailing bytes are removed and the text before them is kept.
  EXPECT_EQ(FieldName("速度限制\xEF\xBC\x9A"), "速度限制");
  // Each case gives text, inclusive bounds, expected success and value. Surrounding spaces pass;
  // trailing letters, empty text, values outside the bounds and a 20-digit number are refused, the
  // last even with the full int64 range.
  struct Case {
    const char* text;
    int64_t lo, hi;
    bool ok;
    int64_t value;
  } cases[] = {
      {" 42 ", 0, 100, true, 42}, {"-3", -5, 5, true, -3},    {"abc", 0, 100, false, 0},
      {"12x", 0, 100, false, 0},  {"", 0, 100, false, 0},     {"101", 0, 100, false, 0},
      {"3", 0, 2, false, 0},      {"99999999999999999999", INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseWholeNumber(c.text, c.lo, c.hi, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  LangStrings none;
  EXPECT_EQ(NumberRefusal(none, "Speed limit", NumberRule::kInteger),
            "Speed limit: Please enter an integer.");
  EXPECT_EQ(NumberRefusal(none, "Net type", NumberRule::kRange, 0, 2),
            "Net type: Please enter an integer between 0 and 2.");
}

class EditorChecks : public ::testing::Test {
 protected:
  // Models in these tests find their files under the config folder of the temp directory. The
  // directory path is joined directly, so it ends with a separator.
  void SetUp() override { std::filesystem::create_directory(dir_.path() + "config"); }
  orvel::testing::TempDir dir_;
};

// The user editor refuses an enabled account without a name or with the
// name of another enabled account; a disabled one and the memory row pass.
TEST_F(EditorChecks, UserNamesOfEnabledAccountsAreUniqueAndGiven) {
  // One enabled account named alice and one disabled account named bob give the cases below
  // something to collide with.
  std::ofstream(dir_.path() + "config/myaccount.ini")
      << "[User_friend]\nActive_Mode=1\nUser_Name=alice\nPass_Word=one\n"
         "[User_child]\nActive_Mode=0\nUser_Name=bob\n";
  UserPageModel users(dir_.path() + "config/myaccount.ini", dir_.path() + "config/set.ini");
  users.Load();
  LangStrings none;
  auto values = [&](int row, bool active, const char* name) {
    // Each case starts from the row's loaded values and changes only the enabled flag and the
    // name.
    UserDialogValues v = users.RowValues(row);
    v.active = active;
    v.name = name;
    return v;
  };
  // 65 bytes, one past the limit stated in the refusal.
  const std::string long_name(65, 'x');
  // " alice " is refused as alice, so names are trimmed before they are compared.
  struct Case {
    int row;  // 2 friend, 3 child, 4 parent, 5 admin, 6 memory
    bool active;
    const char* name;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {5, true, " alice ", "Username: The name \"alice\" is already used by the enabled Friend account."},
      {5, true, "  ", "Username: An enabled account needs a name."},
      {5, true, "bob", nullptr},          // bob's account is disabled
      {5, false, "alice", nullptr},       // a disabled account may share a name
      {2, true, "alice", nullptr},        // its own name
      {4, true, "Alice", nullptr},        // names are case-sensitive at login
      {6, true, "", nullptr},             // the memory account is named by the server
      {5, true, long_name.c_str(), "Username: A name has at most 64 bytes."},
  };
  for (const Case& c : cases) {
    std::optional<FieldRefusal> r = users.CheckName(c.row, values(c.row, c.active, c.name), none);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.row << " " << c.name << ": " << r->message;
    } else {
      ASSERT_TRUE(r.has_value()) << c.row << " " << c.name;
      // Every refusal names the "name" field and carries the exact English message, since no
      // language strings are loaded.
      EXPECT_EQ(r->field, "name");
      EXPECT_EQ(r->message, c.refusal);
    }
  }
}

TEST_F(EditorChecks, ShareRefusalsNameTheFieldAndAMissingFolderIsKept) {
  LangStrings none;
  // Refused: an empty name, a name with '*', the root folder, a relative path and a path with a
  // backslash. Only "/srv/films" passes.
  struct Case {
    const char* name;
    const char* path;
    const char* field;  // nullptr: accepted
  } cases[] = {
      {"", "/srv", "name"}, {"a*b", "/srv", "name"}, {"films", "/", "path"},
      {"films", "srv/x", "path"}, {"films", "/srv\\x", "path"}, {"films", "/srv/films", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<FieldRefusal> r = SharePageModel::Check({c.name, c.path, 0, 0, false}, none);
    if (c.field == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.name << " " << c.path;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << " " << c.path;
      EXPECT_EQ(r->field, c.field);
      // rfind at position 0 is a starts-with test: the message must begin with the label of the
      // field it names.
      EXPECT_EQ(r->message.rfind(c.field == std::string("name") ? "Map name: " : "Real path: ", 0), 0u)
          << r->message;
    }
  }
  std::string missing = dir_.path() + "not-there";
  SharePageModel shares(dir_.path() + "config/myshare.txt");
  shares.Load();
  // Adding a share whose folder does not exist succeeds and the row stays listed; the missing
  // folder only produces a separate warning.
  ASSERT_TRUE(shares.Add({"later", missing, 0, 0, false}));
  EXPECT_EQ(shares.ListRows(none).size(), 1u);  // kept
  std::optional<std::string> warning = SharePageModel::MissingFolderWarning({"later", missing, 0, 0, false}, none);
  ASSERT_TRUE(warning.has_value());
  // The warning quotes the folder with a trailing '/'.
  EXPECT_NE(warning->find(missing + "/"), std::string::npos) << *warning;
  // An existing folder yields no warning.
  EXPECT_FALSE(SharePageModel::MissingFolderWarning({"here", dir_.path(), 0, 0, false}, none));
}

TEST(LiveView, SessionLinesOfTheServer) {
  // An IPv6 FTP line whose user name contains a space; bytes is 1048576 + 200, and connect_time is
  // the first number after time:.
  std::optional<LiveSession> f = ParseFtpSessionLine(
      "200-Ipv6(3:17) N T - N + ip:::1 time:1700000000:1700000042 user: alice b :1048576:200:1 34");
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->http);
  EXPECT_EQ(f->family, 6);
  EXPECT_EQ(f->index, 3);
  EXPECT_EQ(f->number, 17u);
  EXPECT_EQ(f->address, "::1");
  EXPECT_EQ(f->user, "alice b");
  EXPECT_EQ(f->bytes, 1048776);
  EXPECT_EQ(f->command_code, 34);
  EXPECT_EQ(f->connect_time, 1700000000);
  // An HTTP head with five fields; the dtime word is not used.
  std::optional<LiveSession> h = ParseHttpSessionLine(
      "200-Ipv4(0:5:2:123:+) lastcode:206 ip:127.0.0.1 key:1a2b step:3 65536 start:1700000000 dtime:1700000009");
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->http);
  EXPECT_EQ(h->family, 4);
  EXPECT_EQ(h->index, 0);
  EXPECT_EQ(h->address, "127.0.0.1");
  EXPECT_EQ(h->link, "1a2b");
  EXPECT_EQ(h->requests, 3);
  EXPECT_EQ(h->bytes, 65536);
  EXPECT_EQ(h->command_code, 206);
  // Each line fails both parsers: no "Ipv" head, a slot that is not a number, an error reply, and
  // a head with no ip: field.
  for (const char* bad : {"200 Ftp:1700000000", "200-Ipv4(x:1) N", "450 Unknown error", "200-Ipv4(1:2) N P"}) {
    EXPECT_FALSE(ParseFtpSessionLine(bad).has_value()) << bad;
    EXPECT_FALSE(ParseHttpSessionLine(bad).has_value()) << bad;
  }
}

TEST(LiveView, LogFollowerReadsTheTailThenWhatIsAppended) {
  orvel::testing::TempDir dir;
  std::string path = dir.path() + "xlog.txt";
  {
    std::ofstream out(path, std::ios::binary);
    // Lines with two-digit numbers are 13 bytes each, CRLF included.
    for (int i = 0; i < 100; ++i) out << "old line " << i << "\r\n";
  }
  LogFollower log(path, 60);  // the tail: the last few whole lines only
  std::vector<std::string> first = log.Poll();
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.size(), 10u);
  EXPECT_EQ(first.back(), "old line 99");
  EXPECT_EQ(first.front().rfind("old line ", 0), 0u);  // never half a line
  // Nothing was appended, so the second poll returns nothing.
  EXPECT_TRUE(log.Poll().empty());
  std::ofstream(path, std::ios::binary | std::ios::app) << "new login\r\nhalf";
  // "half" has no newline yet and is held back.
  EXPECT_EQ(log.Poll(), std::vector<std::string>{"new login"});
  std::ofstream(path, std::ios::binary | std::ios::app) << " done\r\n";
  // The held "half" is joined to the appended text once its newline arrives.
  EXPECT_EQ(log.Poll(), std::vector<std::string>{"half done"});
  // Truncation leaves the file shorter than the follower's offset, so it is read again from the
  // start.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "started anew\n";
  EXPECT_EQ(log.Poll(), std::vector<std::string>{"started anew"});
  // A missing file polls as empty.
  EXPECT_TRUE(LogFollower(dir.path() + "missing").Poll().empty());
  // Matching ignores ASCII case, and an empty filter matches every line.
  EXPECT_TRUE(LineMatches("Ftp LOGIN alice", "login"));
  EXPECT_FALSE(LineMatches("Http get", "login"));
  EXPECT_TRUE(LineMatches("anything", ""));
}

}  // namespace
}  // namespace orvel::admin
