/*
 * Checks which addresses ParseRemoteUrl accepts, with their parts, and which it refuses. Also
 * checks how ParseSimpleListLine reads files and folders and rejects other lines.
 */
#include "client/remote_session.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(RemoteUrl, Forms) {
  struct Case {
    const char* url;
    bool tls;
    const char* user;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"ftp://admin@host", false, "admin", "host", 21, "/"},
      {"ftps://admin.back@10.0.0.2:2121/a/b/", true, "admin.back", "10.0.0.2", 2121, "/a/b"},
      {"ftp://me@[::1]:990/x", false, "me", "::1", 990, "/x"},
      {"ftp://a@b@host/p", false, "a@b", "host", 21, "/p"},
  };
  for (const Case& c : cases) {
    RemoteTarget t;
    std::string error;
    ASSERT_TRUE(ParseRemoteUrl(c.url, &t, &error)) << c.url << ": " << error;
    EXPECT_EQ(t.tls, c.tls) << c.url;
    EXPECT_EQ(t.user, c.user) << c.url;
    EXPECT_EQ(t.host, c.host) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.path, c.path) << c.url;
  }
  // Refused here are a wrong scheme, no user, no host, ports 0 and 70000, an unclosed bracket, and
  // a CR LF that would add a second command to the path.
  for (const char* bad : {"http://a@host/", "ftp://host/", "ftp://a@/x", "ftp://a@host:0/",
                          "ftp://a@host:70000/", "ftp://a@[::1/", "ftp://a@host/x\r\nDELE y"}) {
    RemoteTarget t;
    std::string error;
    EXPECT_FALSE(ParseRemoteUrl(bad, &t, &error)) << bad;
  }
}

TEST(SimpleList, FilesFoldersAndOtherLines) {
  RemoteEntry e;
  // 0x1f4 is 500, and the name keeps everything after the first " |".
  ASSERT_TRUE(ParseSimpleListLine("1f4 1 5f5e1000 |a name |with bar.txt", &e));
  EXPECT_FALSE(e.folder);
  EXPECT_EQ(e.size, 500);
  EXPECT_EQ(e.time, 0x5f5e1000);
  EXPECT_EQ(e.name, "a name |with bar.txt");
  ASSERT_TRUE(ParseSimpleListLine("0 0 5f5e1000 |photos", &e));
  EXPECT_TRUE(e.folder);
  EXPECT_EQ(e.name, "photos");
  // A Unix-style listing line has no " |" and fails.
  EXPECT_FALSE(ParseSimpleListLine("-rw-rw-rw- 1 user group 5 May 10 2000 x", &e));
  // ".." is refused even though its fields parse.
  EXPECT_FALSE(ParseSimpleListLine("0 0 1 |..", &e));
  // "zz" is not hexadecimal.
  EXPECT_FALSE(ParseSimpleListLine("zz 1 1 |x", &e));
}

}  // namespace
}  // namespace orvel
