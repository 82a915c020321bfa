// The HTTP service on loopback, in-process: links made through the map
// table, fetched with raw sockets (exact heads and bytes) and with curl and
// wget over HTTP and HTTPS, IPv4 and IPv6.
#include "http/http_service.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "http/format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace orvel::http {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kShake = 0x5eed1234abcdULL;
constexpr int64_t kSmallSize = 100;
constexpr int64_t kDataSize = 3 * 1024 * 1024 + 777;  // several 512 KiB pieces

std::string Pattern(int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string SmallText() {
  std::string s;
  for (int i = 0; i < kSmallSize; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

bool HasIpv6Loopback() {
  platform::Socket s = platform::Socket::CreateTcp(6);
  return s.valid() && s.Bind(platform::Endpoint::Loopback(6, 0));
}

struct Response {
  std::string head;  // with its blank line
  std::string body;
  bool got_head = false;
};

// A client connection with a byte-exact view of what comes back.
class Client {
 public:
  // Connects to `port` on `to`, from `from` when given (127.0.0.2 is
  // another address on loopback without any set-up).
  bool Connect(const platform::Endpoint& to, const platform::Endpoint* from = nullptr) {
    socket_ = platform::Socket::CreateTcp(to.family);
    if (!socket_.valid()) return false;
    if (from != nullptr && !socket_.Bind(*from)) return false;
    return socket_.Connect(to, 3000);
  }
  bool Reconnect(const platform::Endpoint& to) {
    pending_.clear();
    closed_ = false;
    return Connect(to);
  }
  bool Send(std::string_view data) {
    while (!data.empty()) {
      int64_t n = socket_.Send(data);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads one response: its head, then Content-Length bytes (none for a
  // head without one). False when the head did not come within the time.
  bool Read(Response* r, int timeout_ms = 5000) {
    *r = Response();
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(timeout_ms)) return false;
    }
    r->head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    r->got_head = true;
    int64_t length = 0;
    size_t at = r->head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoll(r->head.substr(at + 16));
    while (static_cast<int64_t>(pending_.size()) < length) {
      if (!Fill(timeout_ms)) break;
    }
    size_t take = std::min<size_t>(pending_.size(), static_cast<size_t>(length));
    r->body = pending_.substr(0, take);
    pending_.erase(0, take);
    return true;
  }
  // The server closed the connection (nothing more arrives) within the time.
  bool ClosedByServer(int timeout_ms = 3000) {
    while (Fill(timeout_ms)) {
    }
    return closed_;
  }
  const std::string& pending() const { return pending_; }
  platform::Socket& socket() { return socket_; }

 private:
  bool Fill(int timeout_ms) {
    if (closed_) return false;
    if (socket_.WaitReadable(timeout_ms) == platform::WaitResult::kTimeout) return false;
    char buf[65536];
    int64_t n = socket_.Recv(buf, sizeof(buf));
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  platform::Socket socket_;
  std::string pending_;
  bool closed_ = false;
};

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

std::string ReadAll(const std::string& path) {
  std::string out;
  platform::ReadFile(path, &out, 64u << 20);
  return out;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    share_ = dir_.path() + "share/";
    fs::create_directories(share_ + "sub");
    small_ = SmallText();
    data_ = Pattern(kDataSize);
    std::ofstream(share_ + "small.txt", std::ios::binary) << small_;
    std::ofstream(share_ + "sub/data.bin", std::ios::binary) << data_;
    config_.ipv4 = true;
    config_.ipv6 = HasIpv6Loopback();
    config_.port4 = 0;  // the system picks a free port
    config_.port6 = 0;
    config_.session_count = 8;
    config_.pool_size = 2;
    config_.pool_blocks = 4;
    config_.map_items = 24;
    config_.shake_code = kShake;
    config_.log_level = 101;
    config_.debug_log = true;
    config_.log_folder = dir_.path();
    config_.record = true;
  }

  void TearDown() override {
    if (service_) service_->Stop();
    service_.reset();
    platform::SetClock(nullptr);
  }

  // A clock moved by hand. The fixture keeps it until TearDown has stopped
  // the service, since session threads read the clock up to their end.
  platform::FakeClock& UseFakeClock() {
    fake_clock_ = std::make_unique<platform::FakeClock>(platform::Now());
    platform::SetClock(fake_clock_.get());
    return *fake_clock_;
  }

  void Start() {
    firewall_.Configure(firewall_config_);
    service_ = std::make_unique<WL_OrvHttpSvr>(&firewall_, &records_);
    service_->Configure(config_);
    int error = 0;
    ASSERT_TRUE(service_->Start(&error)) << error;
    ASSERT_TRUE(service_->running());
  }

  platform::Endpoint Server(int family = 4) const {
    return platform::Endpoint::Loopback(family, service_->bound_port(family));
  }

  // The request path ("/" + link) of a new link to `relative`.
  std::string Link(const std::string& relative, bool long_time = false,
                   const char* creator = "127.0.0.1") {
    CreateMapRequest request;
    request.path = platform::RootedPath{share_, relative};
    EXPECT_TRUE(platform::ParseIp(creator, &request.creator));
    request.user_number = 7;
    request.long_time = long_time;
    CreatedMap made;
    EXPECT_GE(service_->map_table().CreateMap(request, platform::Now(), &made), 0);
    return "/" + made.link;
  }

  // One request on a new connection from 127.0.0.1.
  Response Fetch(const std::string& request, int family = 4) {
    Client c;
    Response r;
    EXPECT_TRUE(c.Connect(Server(family)));
    EXPECT_TRUE(c.Send(request));
    c.Read(&r);
    return r;
  }

  std::string HttpLog() {
    service_->log().Flush();
    return ReadAll(dir_.path() + "config/wlog.txt");
  }

  // Until the IPv4 family holds `n` sessions.
  bool WaitSessions(int n) {
    return testing::WaitUntil([&] { return service_->CountSessions(4) == n; });
  }

  // A request on `c` for the small file, answered whole, after which its
  // session waits for the next one (the `follow_up_waits`-th such wait).
  void AskAndKeepAlive(Client& c, const std::string& link, size_t* follow_up_waits) {
    ASSERT_TRUE(c.Send(Get(link)));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.body, small_);
    ASSERT_TRUE(WaitFollowUpWaits(++*follow_up_waits));
  }

  // Until `count` times a session has begun waiting for a follow-up
  // request (its time-out counts from there).
  bool WaitFollowUpWaits(size_t count) {
    return testing::WaitUntil(
        [&] {
          const std::string log = HttpLog();
          size_t seen = 0;
          for (size_t at = log.find("in keep alive mode loop]"); at != std::string::npos;
               at = log.find("in keep alive mode loop]", at + 1)) {
            ++seen;
          }
          return seen >= count;
        },
        testing::kWaitDeadlineMs, 5);
  }

  // The only session of the IPv4 family (a default one when there is not
  // exactly one).
  HttpSessionInfo OnlySession() {
    std::vector<HttpSessionInfo> sessions = service_->ActiveSessions();
    return sessions.size() == 1 ? sessions[0] : HttpSessionInfo{};
  }

  // Until the only session has read a byte at the clock's present second.
  bool WaitReadAtNow(platform::FakeClock& clock) {
    return testing::WaitUntil([&] { return OnlySession().last_activity == clock.Now(); });
  }

  // Until the only session is in `step`.
  bool WaitStep(int step) {
    return testing::WaitUntil([&] { return OnlySession().step == step; });
  }

  // Runs a real client; its standard streams go to /dev/null.
  int Run(const std::vector<std::string>& argv) { return platform::RunProgram(argv); }

  std::string Url(const std::string& path, bool tls = false, int family = 4) {
    std::string host = family == 6 ? "[::1]" : "127.0.0.1";
    return (tls ? "https://" : "http://") + host + ":" +
           std::to_string(service_->bound_port(family)) + path;
  }

  void MakeCertificate() {
    config_.certificate_file = dir_.path() + "cert.pem";
    config_.private_key_file = dir_.path() + "key.pem";
    ASSERT_EQ(Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                   "/CN=localhost", "-days", "2", "-keyout", config_.private_key_file, "-out",
                   config_.certificate_file}),
              0);
  }

  testing::TempDir dir_;
  std::string share_;
  std::string small_;
  std::string data_;
  HttpServiceConfig config_;
  FirewallConfig firewall_config_;
  WL_IPFireWall firewall_{FirewallKind::kHttp};
  HttpNetRecords records_;
  std::unique_ptr<platform::FakeClock> fake_clock_;
  std::unique_ptr<WL_OrvHttpSvr> service_;
};

std::string RangeHead(int64_t first, int64_t last, int64_t size, const char* type,
                      bool keep_alive) {
  if (keep_alive) {
    return FormatText("HTTP/1.1 206 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
                      "\r\nContent-Range: bytes %" PRId64 "-%" PRId64 "/%" PRId64
                      "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=65,max=50\r\n"
                      "Orvel-Shakecode: %" PRIx64 "\r\n\r\n",
                      type, last - first + 1, first, last, size, kShake);
  }
  return FormatText("HTTP/1.1 206 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
                    "\r\nContent-Range: bytes %" PRId64 "-%" PRId64 "/%" PRId64
                    "\r\nConnection: close\r\nOrvel-Shakecode: %" PRIx64 "\r\n\r\n",
                    type, last - first + 1, first, last, size, kShake);
}

std::string FullHead(int64_t size, const char* type, bool keep_alive) {
  if (keep_alive) {
    return FormatText("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
                      "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=65,max=50\r\n"
                      "Orvel-Shakecode: %" PRIx64 "\r\n\r\n",
                      type, size, kShake);
  }
  return FormatText("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
                    "\r\nConnection: close\r\nOrvel-Shakecode: %" PRIx64 "\r\n\r\n",
                    type, size, kShake);
}

const char* const kBadHead = "HTTP/1.1 400 Bad Request\r\n\r\n";

// Every range form on a 100-byte text file, through the sendfile path and
// through the read-and-send path (a speed limit in force takes that one).
TEST_F(HttpServiceTest, RangesOnBothSendingPaths) {
  struct Case {
    const char* range;  // nullptr: no Range line
    int64_t first, last;  // -1: no body
    int status;
  } cases[] = {
      {nullptr, 0, 99, 200},
      {"bytes=0-0", 0, 0, 206},
      {"bytes=10-19", 10, 19, 206},
      {"bytes=50-", 50, 99, 206},
      {"bytes=-10", 90, 99, 206},
      {"bytes=-500", 0, 99, 206},  // a suffix longer than the file: all of it
      {"bytes=50-120", 50, 99, 206},
      {"bytes=99999999999999999999-", 0, 99, 206},  // unreadable numbers: the whole file
      {"bytes=0-99999999999999999999", 0, 99, 206},
      {"bytes=-99999999999999999999", 0, 99, 206},
      {"Bytes=5-6", 5, 6, 206},
      {"Bytes = 5-6", -1, -1, 400},  // no "bytes=" in it
      {"bytes=100-", -1, -1, 416},
      {"bytes=101-", -1, -1, 400},
      {"bytes=0-1,5-6", -1, -1, 400},
      {"bytes=10-9", -1, -1, 400},
      {"bytes=7", -1, -1, 400},
      {"bytes", 0, 99, 200},  // shorter than 6 characters: no range
  };
  for (int64_t limit : {int64_t{0}, int64_t{100000000}}) {
    config_.speed_limit = limit;
    Start();
    const std::string link = Link("small.txt");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.range ? c.range : "(none)") + " limit " + std::to_string(limit));
      std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : "";
      Client client;
      ASSERT_TRUE(client.Connect(Server()));
      ASSERT_TRUE(client.Send(Get(link, extra)));
      Response r;
      ASSERT_TRUE(client.Read(&r));
      if (c.status == 200) {
        EXPECT_EQ(r.head, FullHead(kSmallSize, "text/plain", false));
        EXPECT_EQ(r.body, small_);
      } else if (c.status == 206) {
        EXPECT_EQ(r.head, RangeHead(c.first, c.last, kSmallSize, "text/plain", false));
        EXPECT_EQ(r.body, small_.substr(c.first, c.last - c.first + 1));
      } else if (c.status == 416) {
        EXPECT_EQ(r.head,
                  "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: 0\r\nContent-Range: bytes */100\r\nConnection: close\r\n\r\n");
      } else {
        EXPECT_EQ(r.head, kBadHead);
      }
      EXPECT_TRUE(client.ClosedByServer());
      EXPECT_EQ(client.pending(), "");
      // Keep this address below the firewall's limit across the table.
      firewall_.Forget(platform::IpAddress::FromIpv4(0x7F000001));
    }
    service_->Stop();
    service_.reset();
  }
}

// Large bodies: whole file and ranges across the 512 KiB pieces, on the
// sendfile path, the read-and-send path and through TLS.
TEST_F(HttpServiceTest, LargeBodiesOnEverySendingPath) {
  struct Case {
    const char* name;
    int64_t limit;
    bool tls;
  } paths[] = {{"sendfile", 0, false}, {"read-send", 100000000, false}, {"tls", 0, true}};
  MakeCertificate();
  for (const Case& p : paths) {
    SCOPED_TRACE(p.name);
    config_.speed_limit = p.limit;
    config_.ipv4_tls = p.tls;
    Start();
    const std::string link = Link("sub/data.bin");
    const std::string out = dir_.path() + "out.bin";
    std::vector<std::string> base = {"curl", "-s", "-f", "-k", "-o", out};
    auto curl = [&](std::vector<std::string> extra) {
      std::vector<std::string> argv = base;
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.push_back(Url(link, p.tls));
      return Run(argv);
    };
    ASSERT_EQ(curl({}), 0);
    EXPECT_TRUE(ReadAll(out) == data_);
    ASSERT_EQ(curl({"-r", "524000-1100000"}), 0);
    EXPECT_TRUE(ReadAll(out) == data_.substr(524000, 1100000 - 524000 + 1));
    ASSERT_EQ(curl({"-r", "-700000"}), 0);
    EXPECT_TRUE(ReadAll(out) == data_.substr(data_.size() - 700000));
    // Resume: the client holds the first part and asks for the rest.
    {
      std::ofstream(out, std::ios::binary | std::ios::trunc) << data_.substr(0, 1234567);
    }
    ASSERT_EQ(curl({"-C", "-"}), 0);
    EXPECT_TRUE(ReadAll(out) == data_);
    {
      std::ofstream(out, std::ios::binary | std::ios::trunc) << data_.substr(0, 777);
    }
    ASSERT_EQ(Run({"wget", "-q", "-c", "--no-check-certificate", "-O", out, Url(link, p.tls)}), 0);
    EXPECT_TRUE(ReadAll(out) == data_);
    EXPECT_GE(service_->bytes_sent(), kDataSize * 3);
    service_->Stop();
    service_.reset();
  }
}

TEST_F(HttpServiceTest, Ipv6ListenerServesItsOwnFamily) {
  if (!config_.ipv6) GTEST_SKIP() << "no IPv6 loopback";
  MakeCertificate();
  config_.ipv6_tls = true;
  Start();
  const std::string out = dir_.path() + "out6.bin";
  const std::string link6 = Link("sub/data.bin", false, "::1");
  ASSERT_EQ(Run({"curl", "-s", "-f", "-k", "-g", "-o", out, Url(link6, true, 6)}), 0);
  EXPECT_TRUE(ReadAll(out) == data_);
  // The IPv4 listener stays plain and takes no IPv6 client's link.
  const std::string link4 = Link("small.txt");
  Response r = Fetch(Get(link4), 4);
  EXPECT_EQ(r.body, small_);
  // A short-time link answers only the family (and address) that made it.
  EXPECT_EQ(Fetch(Get(link6), 4).head, kBadHead);
  EXPECT_EQ(Run({"curl", "-s", "-f", "-k", "-g", "-o", out, Url(link4, true, 6)}), 22);
}

// Keep-alive: 50 requests get the keep-alive head, the 51st the close head;
// "Connection: close" and a pipelined request behave as clients expect.
TEST_F(HttpServiceTest, KeepAliveUpToFiftyRequests) {
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt");
  Client client;
  ASSERT_TRUE(client.Connect(Server()));
  for (int n = 0; n < 51; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(client.Send(Get(link, "Range: bytes=1-2\r\n")));
    Response r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_EQ(r.head, RangeHead(1, 2, kSmallSize, "text/plain", n < 50));
    EXPECT_EQ(r.body, "bc");
  }
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(service_->accepted(4), 1u);

  // Two requests in one write: both answered, the second asks to close.
  Client pipelined;
  ASSERT_TRUE(pipelined.Connect(Server()));
  ASSERT_TRUE(pipelined.Send(Get(link) + Get(link, "Connection: close\r\n")));
  Response first, second;
  ASSERT_TRUE(pipelined.Read(&first));
  ASSERT_TRUE(pipelined.Read(&second));
  EXPECT_EQ(first.head, FullHead(kSmallSize, "text/plain", true));
  EXPECT_EQ(second.head, FullHead(kSmallSize, "text/plain", false));
  EXPECT_EQ(second.body, small_);
  EXPECT_TRUE(pipelined.ClosedByServer());

  // curl reuses one connection for several links.
  const std::string link2 = Link("sub/data.bin");
  const uint64_t before = service_->accepted(4);
  const std::string a = dir_.path() + "a", b = dir_.path() + "b", c = dir_.path() + "c";
  ASSERT_EQ(Run({"curl", "-s", "-f", "-o", a, Url(link), "-o", b, Url(link2), "-o", c, Url(link)}),
            0);
  EXPECT_EQ(ReadAll(a), small_);
  EXPECT_TRUE(ReadAll(b) == data_);
  EXPECT_EQ(ReadAll(c), small_);
  EXPECT_EQ(service_->accepted(4), before + 1);
}

// The close after a response: the client that asked for it, and one the
// server ends (keep-alive off), each sent more than the request. Those
// bytes are read away, so the client gets its whole response and then a
// clean end of the stream, never a reset.
TEST_F(HttpServiceTest, CloseAfterTheResponseIsCleanWithBytesUnread) {
  struct Case {
    const char* name;
    bool keep_alive;
    const char* header;
  } cases[] = {{"client asks", true, "Connection: close\r\n"}, {"server ends", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.keep_alive = c.keep_alive;
    Start();
    const std::string link = Link("small.txt");
    Client client;
    ASSERT_TRUE(client.Connect(Server()));
    ASSERT_TRUE(client.Send(Get(link, c.header) + std::string(20000, 'x')));
    Response r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_EQ(r.head, FullHead(kSmallSize, "text/plain", false));
    EXPECT_EQ(r.body, small_);
    // The end of the stream, not ECONNRESET.
    ASSERT_NE(client.socket().WaitReadable(3000), platform::WaitResult::kTimeout);
    char byte;
    errno = 0;
    EXPECT_EQ(::recv(client.socket().fd(), &byte, 1, 0), 0) << std::strerror(errno);
    service_->Stop();
    service_.reset();
  }
}

// Requests that fail: each answer, and the firewall counting that closes a
// client which keeps failing while other addresses are still served.
TEST_F(HttpServiceTest, BadRequestsAndTheFirewall) {
  firewall_config_.max_try_times = 3;  // HTTP: 2 x 3 + 3 = 9 failures
  Start();
  const std::string link = Link("small.txt");
  // The link with the last digit of its key changed (never to itself).
  std::string unknown = link;
  char& digit = unknown[unknown.size() - 5];
  digit = digit == '1' ? '2' : '1';
  struct Case {
    std::string request;
    const char* answer;  // nullptr: closed without a reply
    bool counts;         // a firewall failure
  } cases[] = {
      {"POST " + link + " HTTP/1.1\r\n\r\n", kBadHead, true},
      {"HEAD " + link + " HTTP/1.1\r\n\r\n", kBadHead, true},
      {Get(unknown), kBadHead, true},
      {Get("/zz/fx_1_2.txt"), kBadHead, true},
      {Get("/" + std::string(1200, 'a')), kBadHead, true},
      {"GET /abcdefgh\r\n\r\n", nullptr, true},  // no blank after the path
      {"\r\n\r\n", kBadHead, true},
      {"GET " + link + " HTTP/1.1\r\nX: " + std::string(17000, 'x'), kBadHead, true},
      {Get("/"),
       "HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
       "Server: Orveld/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n",
       false},
      {Get(link + "%20extra"), nullptr, false},  // a "%" suffix is ignored: served
  };
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Client client;
    ASSERT_TRUE(client.Connect(Server()));
    ASSERT_TRUE(client.Send(c.request));
    Response r;
    if (c.answer != nullptr) {
      ASSERT_TRUE(client.Read(&r));
      EXPECT_EQ(r.head, c.answer);
    } else if (!c.counts) {
      ASSERT_TRUE(client.Read(&r));
      EXPECT_EQ(r.body, small_);
      // A good first request clears the count.
      failures = 0;
    }
    EXPECT_TRUE(client.ClosedByServer());
    if (c.counts) ++failures;
  }
  ASSERT_LT(failures, 9);
  // The client keeps failing until it reaches the limit...
  for (; failures < 9; ++failures) EXPECT_EQ(Fetch(Get(unknown)).head, kBadHead);
  // ...then it is closed right after accept, before any request is read.
  Client blocked;
  ASSERT_TRUE(blocked.Connect(Server()));
  blocked.Send(Get(link));
  EXPECT_TRUE(blocked.ClosedByServer());
  EXPECT_EQ(blocked.pending(), "");
  // Another address is still served; the short-time link of 127.0.0.1 is
  // not its own (400), a long-time link works from anywhere.
  platform::Endpoint other;
  ASSERT_TRUE(platform::ParseIp("127.0.0.2", &other));
  const std::string long_link = Link("small.txt", true);
  for (const auto& [path, head] : std::vector<std::pair<std::string, std::string>>{
           {link, kBadHead}, {long_link, FullHead(kSmallSize, "text/plain", false)}}) {
    Client c;
    ASSERT_TRUE(c.Connect(Server(), &other));
    ASSERT_TRUE(c.Send(Get(path)));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.head, head);
  }
  EXPECT_NE(HttpLog().find("Http login denied by ipwall:("), std::string::npos);
  // Control bytes of a client's head reach the log escaped.
  Client c;
  ASSERT_TRUE(c.Connect(Server(), &other));
  ASSERT_TRUE(c.Send(Get("/ab\x1b[2Jcdefg")));
  Response r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.head, kBadHead);
  const std::string log = HttpLog();
  EXPECT_NE(log.find("] head: GET /ab\\x1b[2Jcdefg HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(log.find("] head: Host: test\r\n"), std::string::npos);
}

TEST_F(HttpServiceTest, MemoryLinkOnceFromItsAddress) {
  Start();
  const std::string text =
      service_->ArmMemoryLink(platform::IpAddress::FromIpv4(0x7F000001), platform::Now());
  Response r = Fetch(Get("/" + text, "Range: bytes=0-65535\r\n"));
  EXPECT_EQ(r.head, RangeHead(0, 65535, int64_t{1} << 40, "application/octet-stream", false));
  EXPECT_EQ(r.body, std::string(65536, '\0'));
  // Used once: disarmed.
  EXPECT_EQ(Fetch(Get("/" + text, "Range: bytes=0-9\r\n")).head, kBadHead);
}

// With Enable_WinSleepMode the first connection asks to keep the computer
// awake; later ones ask again only after the daemon tasks, finding nothing
// busy, cleared the flag.
TEST_F(HttpServiceTest, KeepAwakeAskedUntilTheFlagSaysSo) {
  config_.keep_awake = true;
  firewall_.Configure(firewall_config_);
  service_ = std::make_unique<WL_OrvHttpSvr>(&firewall_, &records_);
  service_->Configure(config_);
  std::atomic<int> asked{0};
  service_->SetKeepAwake([&asked] { ++asked; });
  int error = 0;
  ASSERT_TRUE(service_->Start(&error)) << error;
  Fetch(Get("/"));
  Fetch(Get("/"));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(service_->awake_flag().load(), 1);
  service_->awake_flag() = 0;  // an idle daemon pass
  Fetch(Get("/"));
  EXPECT_EQ(asked.load(), 2);
  service_->awake_flag() = 1;  // a pass that asked itself
  Fetch(Get("/"));
  EXPECT_EQ(asked.load(), 2);
}

// Admission before any request: protect mode without a map, the net type,
// a full session table; a slot above the thread pool gets its own thread.
TEST_F(HttpServiceTest, AdmissionRefusals) {
  config_.protect = true;
  config_.session_count = 2;
  config_.pool_size = 1;
  Start();
  {
    Client c;
    ASSERT_TRUE(c.Connect(Server()));
    c.Send(Get("/"));
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ(c.pending(), "");
  }
  const std::string link = Link("small.txt");
  // Two clients hold both sessions; the third is closed at once.
  Client one, two, three;
  ASSERT_TRUE(one.Connect(Server()));
  ASSERT_TRUE(two.Connect(Server()));
  ASSERT_TRUE(WaitSessions(2));
  ASSERT_TRUE(three.Connect(Server()));
  EXPECT_TRUE(three.ClosedByServer());
  EXPECT_EQ(service_->refused_no_session(), 1u);
  std::vector<HttpSessionInfo> sessions = service_->ActiveSessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].index, 1);
  EXPECT_EQ(sessions[1].step, kStepReadingHead);
  EXPECT_EQ(sessions[1].client, platform::IpAddress::FromIpv4(0x7F000001));
  // Both are served: slot 0 by the pooled thread, slot 1 by a fresh one,
  // and again after their first connections ended.
  for (int round = 0; round < 2; ++round) {
    for (Client* c : {&one, &two}) {
      ASSERT_TRUE(c->Send(Get(link)));
      Response r;
      ASSERT_TRUE(c->Read(&r));
      EXPECT_EQ(r.body, small_);
      EXPECT_TRUE(c->ClosedByServer());
    }
    ASSERT_TRUE(WaitSessions(0));
    EXPECT_TRUE(testing::WaitUntil([&] { return service_->parked_threads() == 1; }));
    ASSERT_TRUE(one.Reconnect(Server()));
    ASSERT_TRUE(two.Reconnect(Server()));
  }
  EXPECT_NE(HttpLog().find("Connection denied [127.0.0.1]: no active map file found"),
            std::string::npos);
  EXPECT_NE(HttpLog().find("Connection denied [127.0.0.1]: no free http session"),
            std::string::npos);
  service_->Stop();
  service_.reset();

  config_.protect = false;
  config_.nettype4 = 2;  // Internet clients only
  Start();
  Client lan;
  ASSERT_TRUE(lan.Connect(Server()));
  lan.Send(Get("/"));
  EXPECT_TRUE(lan.ClosedByServer());
  EXPECT_EQ(lan.pending(), "");
}

// Time limits, with the clock moved by hand: a head that does not come in
// 65 s (70 s for a follow-up), and a client that stops reading.
TEST_F(HttpServiceTest, HeadAndSendTimeOuts) {
  platform::FakeClock& clock = UseFakeClock();
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt");

  Client slow;
  ASSERT_TRUE(slow.Connect(Server()));
  ASSERT_TRUE(slow.Send("GET " + link));
  // The head's time counts from the accept, taken before the session shows.
  ASSERT_TRUE(WaitSessions(1));
  clock.AdvanceSeconds(60);
  EXPECT_FALSE(slow.ClosedByServer(500));
  clock.AdvanceSeconds(6);
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_EQ(slow.pending(), "");

  Client idle;
  ASSERT_TRUE(idle.Connect(Server()));
  ASSERT_TRUE(idle.Send(Get(link)));
  Response r;
  ASSERT_TRUE(idle.Read(&r));
  ASSERT_TRUE(WaitFollowUpWaits(1));  // the session has taken the time of its last send
  clock.AdvanceSeconds(68);
  EXPECT_FALSE(idle.ClosedByServer(500));
  clock.AdvanceSeconds(3);
  EXPECT_TRUE(idle.ClosedByServer());

  // A client that asks for a large body and reads nothing (a sparse file
  // far larger than any socket buffers).
  {
    std::ofstream(share_ + "big.bin").put('x');
    fs::resize_file(share_ + "big.bin", 64u << 20);
  }
  const std::string big = Link("big.bin");
  Client stuck;
  ASSERT_TRUE(stuck.Connect(Server()));
  stuck.socket().SetReceiveBuffer(4096);
  ASSERT_TRUE(stuck.Send(Get(big)));
  // The session's sends have filled the sockets: it waits for room.
  ASSERT_TRUE(WaitStep(kStepWaitingToSend));
  clock.AdvanceSeconds(kDefaultSendTimeoutSeconds - 10);
  // Short of its limit it stays, through several of its waits for room.
  EXPECT_FALSE(testing::WaitUntil([&] { return service_->CountSessions(4) == 0; }, 1500));
  clock.AdvanceSeconds(20);
  EXPECT_TRUE(WaitSessions(0));
  const std::string log = HttpLog();
  EXPECT_NE(log.find("Http : receive http head timeout [i="), std::string::npos);
  EXPECT_NE(log.find("data send time out , disconnect"), std::string::npos);
}

// A head that trickles in a byte at a time: its time-out counts from the
// accept (a follow-up's from the end of the previous response), so the bytes
// cannot keep the slot.
TEST_F(HttpServiceTest, TrickledHeadsCannotExtendTheirTimeOuts) {
  platform::FakeClock& clock = UseFakeClock();
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt");

  Client slow;
  ASSERT_TRUE(slow.Connect(Server()));
  ASSERT_TRUE(WaitSessions(1));  // the accept's time is taken
  for (const char* piece : {"G", "E", "T"}) {
    clock.AdvanceSeconds(21);
    ASSERT_TRUE(slow.Send(piece));
    ASSERT_TRUE(WaitReadAtNow(clock)) << piece;
  }
  // 63 s after the accept, the last byte just read.
  EXPECT_FALSE(slow.ClosedByServer(500));
  ASSERT_TRUE(slow.Send(" "));
  ASSERT_TRUE(WaitReadAtNow(clock));
  clock.AdvanceSeconds(3);
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_EQ(slow.pending(), "");

  Client kept;
  ASSERT_TRUE(kept.Connect(Server()));
  ASSERT_TRUE(kept.Send(Get(link)));
  Response r;
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.body, small_);
  ASSERT_TRUE(WaitFollowUpWaits(1));  // the session has taken the end of its response
  for (const char* piece : {"G", "E"}) {
    clock.AdvanceSeconds(34);
    ASSERT_TRUE(kept.Send(piece));
    ASSERT_TRUE(WaitReadAtNow(clock)) << piece;
  }
  EXPECT_FALSE(kept.ClosedByServer(500));
  clock.AdvanceSeconds(3);  // 71 s after the response
  EXPECT_TRUE(kept.ClosedByServer());
  const std::string log = HttpLog();
  EXPECT_NE(log.find("Http : receive http head timeout [i="), std::string::npos);
}

// A TLS hello that trickles in: the handshake's 40 s count from the accept,
// whatever bytes come meanwhile.
TEST_F(HttpServiceTest, TrickledHelloCannotExtendTheHandshake) {
  MakeCertificate();
  platform::FakeClock& clock = UseFakeClock();
  config_.ipv4_tls = true;
  Start();
  Client slow;
  ASSERT_TRUE(slow.Connect(Server()));
  // A handshake record that announces 512 bytes and never has them.
  ASSERT_TRUE(slow.Send(std::string("\x16\x03\x01\x02\x00", 5)));
  ASSERT_TRUE(WaitSessions(1));  // the handshake counts from the accept, taken before
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceSeconds(13);
    ASSERT_TRUE(slow.Send(std::string(1, '\x01')));
  }
  EXPECT_FALSE(slow.ClosedByServer(500));  // 39 s after the accept
  clock.AdvanceSeconds(2);
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_NE(HttpLog().find("Http ssl: ssl timeout [i="), std::string::npos);
}

// With a limit per address, one address holds at most that many slots; the
// others are closed at once without a word, and other addresses go on.
TEST_F(HttpServiceTest, OneAddressHoldsAtMostItsLimit) {
  config_.max_per_address = 2;
  Start();
  const std::string link = Link("small.txt", true);
  Client held[2];
  for (Client& c : held) ASSERT_TRUE(c.Connect(Server()));
  Client refused;
  ASSERT_TRUE(refused.Connect(Server()));
  EXPECT_TRUE(refused.ClosedByServer());
  EXPECT_EQ(refused.pending(), "");
  // Another address is served.
  platform::Endpoint from;
  ASSERT_TRUE(platform::ParseIp("127.0.0.2", &from));
  Client elsewhere;
  ASSERT_TRUE(elsewhere.Connect(Server(), &from));
  ASSERT_TRUE(elsewhere.Send(Get(link)));
  Response r;
  ASSERT_TRUE(elsewhere.Read(&r));
  EXPECT_EQ(r.body, small_);
  // One of the first two gone: the address has room again.
  held[0].socket().Close();
  ASSERT_TRUE(testing::WaitUntil([&] { return service_->CountSessions(4) <= 1; }));
  EXPECT_EQ(Fetch(Get(link)).body, small_);
  EXPECT_NE(HttpLog().find("Connection denied [127.0.0.1]: too many connections from the address"),
            std::string::npos);
}

// When every slot is taken, a kept-alive connection that waits for its next
// request gives its slot to a new connection (the one idle longest first);
// a connection in the middle of its head keeps its slot.
TEST_F(HttpServiceTest, IdleKeptAliveConnectionsGiveTheirSlotsBack) {
  config_.session_count = 3;
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt", true);
  // A request on a new connection, answered and kept alive: its session
  // waits for the next request.
  size_t follow_up_waits = 0;
  auto served = [&](Client& c) {
    ASSERT_TRUE(c.Connect(Server()));
    AskAndKeepAlive(c, link, &follow_up_waits);
  };
  Client idle[2];
  for (Client& c : idle) served(c);
  Client partial;
  ASSERT_TRUE(partial.Connect(Server()));
  ASSERT_TRUE(partial.Send("GET " + link));
  ASSERT_TRUE(WaitSessions(3));

  Client later[3];
  served(later[0]);
  EXPECT_TRUE(idle[0].ClosedByServer());
  EXPECT_FALSE(idle[1].ClosedByServer(300));
  served(later[1]);
  EXPECT_TRUE(idle[1].ClosedByServer());
  served(later[2]);
  EXPECT_TRUE(later[0].ClosedByServer());
  EXPECT_FALSE(later[1].ClosedByServer(300));
  // The connection in the middle of its head kept its slot all along.
  ASSERT_TRUE(partial.Send(" HTTP/1.1\r\nHost: t\r\n\r\n"));
  Response r;
  ASSERT_TRUE(partial.Read(&r));
  EXPECT_EQ(r.body, small_);
}

// A slot reclaimed for a connection the listener holds goes to that
// connection, even when more connections are queued behind it: the thread
// that gave the slot up (pooled or above the pool) does not take the next
// queued one into it, which would leave the listener's refused.
TEST_F(HttpServiceTest, AReclaimedSlotGoesToTheConnectionItWasReclaimedFor) {
  config_.session_count = 2;
  config_.pool_size = 1;
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt", true);
  size_t follow_up_waits = 0;
  Client idle[2];
  for (Client& c : idle) {
    ASSERT_TRUE(c.Connect(Server()));
    AskAndKeepAlive(c, link, &follow_up_waits);
  }
  // The pooled slot's client asks again: the one above the pool has waited
  // longest and is reclaimed first.
  AskAndKeepAlive(idle[0], link, &follow_up_waits);
  Client fresh[2];
  for (Client& c : fresh) ASSERT_TRUE(c.Connect(Server()));
  for (Client& c : fresh) {
    ASSERT_TRUE(c.Send(Get(link)));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.body, small_);
  }
  EXPECT_TRUE(idle[1].ClosedByServer());
  EXPECT_TRUE(idle[0].ClosedByServer());
  EXPECT_EQ(service_->refused_no_session(), 0u);
}

// A plain session's socket blocks in sendfile() only as long as the short
// send wait, even when the settings give the sockets a long send time-out
// of their own (the listener's, which accepted sockets start with): a client
// that reads nothing is still let go at the send time-out, on a pooled slot
// and on one above the pool alike, and the stop ends an idle connection.
TEST_F(HttpServiceTest, LongSocketSendTimeOutKeepsTheSendTimeOut) {
  platform::FakeClock& clock = UseFakeClock();
  config_.socket_send_timeout = 600;
  config_.pool_size = 1;
  Start();
  {
    std::ofstream(share_ + "big.bin").put('x');
    fs::resize_file(share_ + "big.bin", 64u << 20);
  }
  const std::string big = Link("big.bin");
  Client stuck[2];
  for (Client& c : stuck) {
    ASSERT_TRUE(c.Connect(Server()));
    c.socket().SetReceiveBuffer(4096);
    ASSERT_TRUE(c.Send(Get(big)));
  }
  platform::SleepMs(1500);  // both senders have filled the buffers
  EXPECT_EQ(service_->CountSessions(4), 2);
  clock.AdvanceSeconds(kDefaultSendTimeoutSeconds + 10);
  for (int i = 0; i < 500 && service_->CountSessions(4) > 0; ++i) platform::SleepMs(10);
  EXPECT_EQ(service_->CountSessions(4), 0);
  Client idle;
  ASSERT_TRUE(idle.Connect(Server()));
  for (int i = 0; i < 500 && service_->CountSessions(4) < 1; ++i) platform::SleepMs(10);
  EXPECT_EQ(service_->CountSessions(4), 1);
  service_->Stop();
  EXPECT_EQ(service_->CountSessions(4), 0);
  EXPECT_TRUE(idle.ClosedByServer());
}

// Connections that come and go while others are served: slots above the
// pooled one get a fresh thread per connection, and the thread that served a
// slot before must let go of it (its buffer too) before the next one starts
// on it. Every answer that comes is whole and right. (The race this guards
// shows reliably only under heavier load, e.g. wrk -c60 against an ASan
// build.)
TEST_F(HttpServiceTest, SlotsChangeThreadsUnderChurn) {
  config_.session_count = 40;
  config_.pool_size = 1;
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt", true);
  std::atomic<int> good{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Client c;
        if (!c.Connect(Server())) continue;
        // A few keep-alive requests, then the connection goes.
        for (int k = 0; k < 3; ++k) {
          Response r;
          if (!c.Send(Get(link)) || !c.Read(&r)) break;
          (r.body == small_ ? good : wrong)++;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(good.load(), 0);
  EXPECT_EQ(Fetch(Get(link)).body, small_);
}

// A pooled thread whose connection ended takes the next queued one off the
// listener itself while the listener takes others: both admit through the
// same steps and may start fresh threads on the same kept stacks, one after
// another. Every connection is counted once and answered whole, and none is
// refused for want of a slot.
TEST_F(HttpServiceTest, ConnectionsPerRequestFromManyClientsAreEachAdmittedOnce) {
  config_.session_count = 40;
  config_.pool_size = 2;
  config_.keep_alive = true;
  Start();
  const std::string link = Link("small.txt", true);
  constexpr int kClients = 12;
  constexpr int kEach = 40;
  std::atomic<int> good{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Client c;
        Response r;
        if (c.Connect(Server()) && c.Send(Get(link, "Connection: close\r\n")) && c.Read(&r) &&
            r.body == small_) {
          good++;
        } else {
          wrong++;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(good.load(), kClients * kEach);
  EXPECT_EQ(service_->accepted(4), static_cast<uint64_t>(kClients * kEach));
  EXPECT_EQ(service_->refused_no_session(), 0u);
  EXPECT_TRUE(WaitSessions(0));
}

// The listener leaves its queue to the pooled threads only while they keep
// taking connections: with every pooled slot held by a client that sends
// nothing, queued connections are still admitted, above the pool.
TEST_F(HttpServiceTest, QueuedConnectionsAreAdmittedWhileThePoolIsHeld) {
  config_.session_count = 8;
  config_.pool_size = 2;
  Start();
  const std::string link = Link("small.txt", true);
  Client held[2];
  for (Client& c : held) ASSERT_TRUE(c.Connect(Server()));
  ASSERT_TRUE(WaitSessions(2));
  Client queued[5];
  for (Client& c : queued) ASSERT_TRUE(c.Connect(Server()));
  for (Client& c : queued) {
    ASSERT_TRUE(c.Send(Get(link)));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_EQ(r.body, small_);
  }
  for (const HttpSessionInfo& info : service_->ActiveSessions()) {
    if (info.index < 2) {
      EXPECT_EQ(info.step, kStepReadingHead);
    }
  }
  EXPECT_EQ(service_->accepted(4), 7u);
}

// The pooled threads take queued connections off the listener of the family
// they served: IPv4 clients keeping the pooled thread busy must not leave an
// IPv6 client waiting in its queue. (Had the listeners shared one count of
// what the pool took, the IPv6 listener would hold its queue back while the
// IPv4 connections are taken: this test then takes up to ten times longer.)
TEST_F(HttpServiceTest, OneFamilysLoadDoesNotHoldBackTheOther) {
  if (!config_.ipv6) GTEST_SKIP() << "no IPv6 loopback";
  config_.session_count = 40;
  config_.pool_size = 1;
  Start();
  const std::string link = Link("small.txt", true);
  std::atomic<bool> done{false};
  std::vector<std::thread> load;
  for (int t = 0; t < 6; ++t) {
    load.emplace_back([&] {
      while (!done.load()) {
        Client c;
        Response r;
        if (c.Connect(Server(4))) c.Send(Get(link, "Connection: close\r\n")) && c.Read(&r);
      }
    });
  }
  for (int i = 0; i < 10; ++i) {
    Client c;
    Response r;
    EXPECT_TRUE(c.Connect(Server(6)) && c.Send(Get(link)) && c.Read(&r, 1000));
    EXPECT_EQ(r.body, small_);
  }
  done = true;
  for (std::thread& t : load) t.join();
}

// Kept-alive connections wait for their next request in a set that the
// session threads watch together, and a thread serves whichever connection
// is ready, not only its own. Many clients, each on one connection, fetch in
// turn: every answer is whole and belongs to its request, each connection is
// admitted once, and the counters and the traffic log count every response
// exactly once.
TEST_F(HttpServiceTest, KeptAliveConnectionsAreServedByWhicheverThreadIsFree) {
  config_.session_count = 40;
  config_.pool_size = 2;
  config_.keep_alive = true;
  Start();
  const std::string small = Link("small.txt", true);
  const std::string data = Link("sub/data.bin", true);
  constexpr int kClients = 16;
  constexpr int kEach = 30;
  std::atomic<int> good{0};
  std::atomic<int> wrong{0};
  std::atomic<int64_t> body_bytes{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      Client c;
      if (!c.Connect(Server())) {
        wrong++;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        // Each client asks for its own piece, so a response served on the
        // wrong connection shows.
        const int64_t first = (t * kEach + i) * 97;
        const int64_t last = first + 1000 + t;
        Response r;
        const bool whole = i % 10 == 9;
        const std::string request =
            whole ? Get(small) : Get(data, FormatText("Range: bytes=%" PRId64 "-%" PRId64 "\r\n",
                                                      first, last));
        if (!c.Send(request) || !c.Read(&r)) {
          wrong++;
          return;
        }
        const std::string want =
            whole ? small_ : data_.substr(static_cast<size_t>(first), last - first + 1);
        (r.body == want ? good : wrong)++;
        body_bytes += static_cast<int64_t>(r.body.size());
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(good.load(), kClients * kEach);
  EXPECT_EQ(service_->accepted(4), static_cast<uint64_t>(kClients));
  // A response is counted once its send returned, which may be just after
  // the client has read it.
  EXPECT_TRUE(testing::WaitUntil([&] { return service_->bytes_sent() == body_bytes.load(); }))
      << service_->bytes_sent() << " " << body_bytes.load();
  const std::string log = HttpLog();
  int sent_lines = 0;
  for (size_t at = log.find("success send response"); at != std::string::npos;
       at = log.find("success send response", at + 1)) {
    ++sent_lines;
  }
  EXPECT_EQ(sent_lines, kClients * kEach);
}

// The threads that watch the kept-alive set are few; the others wait aside.
// A watcher that takes a connection whose client then reads nothing waits in
// its sends; it first calls another thread to watch, so with more such
// clients than watchers a kept-alive client's next request is still answered
// at once. The stop then ends every session, those waiting in the set too.
TEST_F(HttpServiceTest, ClientsThatReadNothingDoNotHoldBackTheKeptAliveSet) {
  const int stuck_count = std::max(2, static_cast<int>(std::thread::hardware_concurrency())) + 2;
  config_.session_count = stuck_count + 4;
  config_.pool_size = 1;
  config_.keep_alive = true;
  Start();
  {
    std::ofstream(share_ + "big.bin").put('x');
    fs::resize_file(share_ + "big.bin", 64u << 20);
  }
  const std::string small = Link("small.txt", true);
  const std::string big = Link("big.bin", true);
  // Every client's first request is answered and its connection kept: they
  // all wait in the set, their threads free.
  std::vector<std::unique_ptr<Client>> stuck;
  Client idle;
  auto first_request = [&](Client& c) {
    ASSERT_TRUE(c.Connect(Server()));
    ASSERT_TRUE(c.Send(Get(small)));
    Response r;
    ASSERT_TRUE(c.Read(&r));
    ASSERT_EQ(r.body, small_);
  };
  for (int i = 0; i < stuck_count; ++i) {
    stuck.push_back(std::make_unique<Client>());
    first_request(*stuck.back());
    stuck.back()->socket().SetReceiveBuffer(4096);
  }
  first_request(idle);
  // Then each of the others asks for a large body and reads none of it.
  for (auto& c : stuck) ASSERT_TRUE(c->Send(Get(big)));
  ASSERT_TRUE(testing::WaitUntil([&] {
    int waiting = 0;
    for (const HttpSessionInfo& info : service_->ActiveSessions()) {
      if (info.step == kStepWaitingToSend || info.step == kStepSending) ++waiting;
    }
    return waiting == stuck_count;
  }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(idle.Send(Get(small)));
    Response r;
    ASSERT_TRUE(idle.Read(&r));
    EXPECT_EQ(r.body, small_);
  }
  EXPECT_EQ(service_->CountSessions(4), stuck_count + 1);
  service_->Stop();
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_EQ(service_->CountSessions(4), 0);
}

}  // namespace
}  // namespace orvel::http
