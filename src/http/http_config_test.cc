/*
 * The tests check the start limits on HTTP settings built through ApplyStartCorrections. The first
 * test runs a table of User_Max, family, map-item and pool cases against the session, thread and
 * map-item counts. The second test checks the port fallbacks, the send time-out and speed-limit
 * bounds, the both-or-neither rule for TLS files and two pool-block raises.
 */
#include "http/http_config.h"

#include <gtest/gtest.h>

namespace orvel::http {
namespace {

// The settings go through the start corrections first, so each case sees what the service would
// see.
Settings Base(int user_max, bool v4, bool v6) {
  Settings s;
  s.user_max = user_max;
  s.ipv4_enable = v4;
  s.ipv6_enable = v6;
  ApplyStartCorrections(&s);
  return s;
}

TEST(HttpConfigTest, SessionsThreadsAndMapItemsAtStart) {
  struct Case {
    int user_max;
    bool v6;
    int32_t mapitems;
    int32_t pool;
    int sessions, threads, items;
  } cases[] = {
      // Both families, User_Max 10: 25 is raised to 68; 50 map items are
      // not above 68 + 6, so 2 x 68 + 8.
      {10, true, 50, 6, 68, 6, 144},
      {63, true, 0, 6, 131, 6, 270},
      {63, true, 300, 32, 131, 32, 272},
      {63, false, 200, 6, 75, 6, 200},  // one family: User_Max + 12
      {1, false, 0, 40, 68, 32, 144},   // at most 32 pooled threads
      {70, true, 0, 6, 136, 6, 272},
  };
  for (const Case& c : cases) {
    Settings s = Base(c.user_max, true, c.v6);
    s.http_mapitems = c.mapitems;
    s.threadpool_http = c.pool;
    HttpServiceConfig config = HttpConfigFromSettings(s, "/logs/");
    EXPECT_EQ(config.session_count, c.sessions) << c.user_max;
    EXPECT_EQ(config.pool_size, c.threads) << c.user_max;
    EXPECT_EQ(config.map_items, c.items) << c.user_max;
  }
}

TEST(HttpConfigTest, PortsTimeOutsAndLimits) {
  Settings s = Base(10, true, true);
  s.port_service = 2121;
  struct PortCase {
    uint16_t v4, v6, want4, want6;
  } ports[] = {{8080, 8081, 8080, 8081}, {0, 0, 80, 80},       {65535, 9000, 80, 9000},
               {2121, 0, 80, 80},         {8080, 65535, 8080, 8080}};
  for (const PortCase& p : ports) {
    s.http_serviceport = p.v4;
    s.http_serviceportipv6 = p.v6;
    HttpServiceConfig c = HttpConfigFromSettings(s, "/");
    EXPECT_EQ(c.port4, p.want4);
    EXPECT_EQ(c.port6, p.want6);
  }
  EXPECT_EQ(HttpSendTimeout(false, 2000), 1230);
  EXPECT_EQ(HttpSendTimeout(true, 149), 1230);
  EXPECT_EQ(HttpSendTimeout(true, 150), 150);
  EXPECT_EQ(HttpSendTimeout(true, 3601), 3600);
  // Each bound of the speed-limit window is tried, together with the value just outside it.
  for (auto [set, want] : {std::pair{81919, 0}, {81920, 81920}, {100000000, 100000000},
                           {100000001, 0}}) {
    s.http_speedlimit = set;
    EXPECT_EQ(HttpConfigFromSettings(s, "/").speed_limit, want) << set;
  }
  // Both TLS files or neither.
  s.httptls_certificatefile = "/c.pem";
  EXPECT_EQ(HttpConfigFromSettings(s, "/").certificate_file, "");
  s.httptls_privatekeyfile = "/k.pem";
  EXPECT_EQ(HttpConfigFromSettings(s, "/").certificate_file, "/c.pem");
  // 2 is raised to pool size + 1 = 7. 20 is above 16, so it is raised to 68 + 1 = 69.
  EXPECT_EQ(HttpPoolBlocks(2, 6, 68), 7);
  EXPECT_EQ(HttpPoolBlocks(20, 6, 68), 69);
}

}  // namespace
}  // namespace orvel::http
