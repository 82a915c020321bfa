// Tests of the upload loop on real loopback connections, run through
// RunUpload as a session's worker runs it: a disk that is full (a file on
// /dev/full, whose writes fail with ENOSPC) and an upload that fits. Each
// sends 2 MiB on a passive data connection and reads the answers on the
// control connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/test_temp_dir.h"
#include "ftp/data/transfer.h"
#include "ftp/session/family_view.h"
#include "platform/endpoint.h"
#include "platform/file.h"
#include "platform/file_handle.h"
#include "platform/socket.h"

namespace orvel::ftp {
namespace {

using platform::Endpoint;
using platform::Socket;

constexpr int kWaitMs = 20000;  // generous: only reached when something is broken
constexpr size_t kPayloadBytes = 2 * 1024 * 1024;
constexpr std::string_view kStartLine = "150 start pasv or fixed connect 1 [Clear]\r\n";

// The family of the one slot under test: its shared state and nothing else.
class FakeFamily : public FamilyView {
 public:
  FakeFamily(FtpShared& shared, SessionSlot& slot) : shared_(shared), slot_(slot) {}

  int family() const override { return 4; }
  FtpShared& shared() override { return shared_; }
  SessionSlot& slot(int) override { return slot_; }
  int used_slots() const override { return 1; }
  int pool_size() const override { return 0; }
  FtpCounters& counters() override { return shared_.counters[0]; }
  const platform::TlsContext* tls_context() const override { return nullptr; }
  bool TlsOffered() const override { return false; }
  void WorkerDone(SessionSlot&) override {}
  void WakeDaemon() override {}

 private:
  FtpShared& shared_;
  SessionSlot& slot_;
};

Socket LoopbackListener() {
  Socket s = Socket::CreateTcp(4);
  EXPECT_TRUE(s.Bind(Endpoint::Loopback(4))) << platform::SystemErrorText(s.last_error());
  EXPECT_TRUE(s.Listen(2));
  return s;
}

uint16_t PortOf(const Socket& s) {
  Endpoint a;
  EXPECT_TRUE(s.LocalAddress(&a));
  return a.port;
}

Socket ConnectTo(uint16_t port) {
  Socket s = Socket::CreateTcp(4);
  EXPECT_TRUE(s.Connect(Endpoint::Loopback(4, port), kWaitMs))
      << platform::SystemErrorText(s.last_error());
  return s;
}

// Bytes that show a lost, doubled or reordered block.
std::string Payload() {
  std::string p(kPayloadBytes, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return p;
}

// One session of 127.0.0.1 after PASV, with the client's end of both
// connections. The client opens the data connection before the upload
// starts (it waits in the listener's queue), as it would after the 150 line.
struct UploadSession {
  Settings settings;
  FtpShared shared;
  SessionSlot slot;
  FakeFamily family{shared, slot};
  Socket control_client;
  Socket data_client;

  UploadSession() {
    shared.settings = &settings;
    slot.family = 4;
    slot.client = Endpoint::Loopback(4);

    Socket control_listener = LoopbackListener();
    control_client = ConnectTo(PortOf(control_listener));
    slot.control = control_listener.Accept(nullptr);
    slot.control.SetNonBlocking();

    DataState& ds = slot.data_state;
    ds.listener = LoopbackListener();
    ds.listener.SetNonBlocking();
    ds.mode = kDataModePassive;
    ds.port = PortOf(ds.listener);
    data_client = ConnectTo(ds.port);
  }

  // Reads the control connection until `lines` whole lines have come.
  std::string ReadControlLines(int lines) {
    std::string text;
    char buf[4096];
    auto line_count = [&] {
      int n = 0;
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
      return n;
    };
    while (line_count() < lines &&
           control_client.WaitReadable(kWaitMs) == platform::WaitResult::kReady) {
      int64_t n = control_client.Recv(buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
};

struct UploadCase {
  const char* name;
  bool disk_full;          // the upload goes to /dev/full, else to a new file
  bool standard;           // a standard session (Ftp_StdClients), else the dialect's
  std::string_view reply;  // the final answer up to its byte count
  // The byte count of the answer: all that was sent, or (the disk full)
  // the one block read before the failing write, whose size the connection
  // decides; the server's count of received bytes must match the answer.
  int64_t min_bytes;
  int64_t max_bytes;
  uint64_t write_failures;
};

TEST(UploadLoop, FinalAnswerCountersAndSessionAfterTheUpload) {
  const std::vector<UploadCase> cases = {
      {.name = "disk full",
       .disk_full = true,
       .standard = false,
       .reply = "426 Upload failed:io |",
       .min_bytes = 1,
       .max_bytes = static_cast<int64_t>(kTransferBlockBytes),
       .write_failures = 1},
      // A standard client reads 426 as a broken connection and sends the
      // file again; 452 tells it there is no room.
      {.name = "disk full, standard session",
       .disk_full = true,
       .standard = true,
       .reply = "452 Insufficient storage space |",
       .min_bytes = 1,
       .max_bytes = static_cast<int64_t>(kTransferBlockBytes),
       .write_failures = 1},
      {.name = "fits",
       .disk_full = false,
       .standard = true,
       .reply = "226 Upload done|",
       .min_bytes = static_cast<int64_t>(kPayloadBytes),
       .max_bytes = static_cast<int64_t>(kPayloadBytes),
       .write_failures = 0},
  };
  const std::string payload = Payload();
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = c.disk_full ? std::string("/dev/full") : dir.path() + "up.bin";
    UploadSession s;
    s.settings.ftp_stdclients = c.standard;
    s.slot.data_state.file =
        platform::FileHandle::Open(path, platform::FileOpenMode::kWriteTruncate);
    ASSERT_TRUE(s.slot.data_state.file.valid()) << path;

    // The client sends everything and ends the stream; a server that stops
    // reading resets the connection, which ends the sending early.
    size_t sent = 0;
    std::thread client([&] {
      while (sent < payload.size()) {
        int64_t n = s.data_client.Send(payload.data() + sent, payload.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      s.data_client.ShutdownWrite();
    });
    WorkerContext ctx{s.family, s.shared, s.slot};
    RunUpload(ctx);
    client.join();

    // The answers: the start line, then the final one with the bytes the
    // server took from the data connection.
    const int64_t received = s.shared.bytes_uploaded.Read();
    EXPECT_GE(received, c.min_bytes);
    EXPECT_LE(received, c.max_bytes);
    EXPECT_LE(received, static_cast<int64_t>(sent));
    EXPECT_EQ(s.ReadControlLines(2), std::string(kStartLine) + std::string(c.reply) +
                                         std::to_string(received) + " bytes\r\n");
    EXPECT_EQ(s.shared.disk_write_failures.load(), c.write_failures);
    if (!c.disk_full) {
      std::string stored;
      ASSERT_TRUE(platform::ReadFile(path, &stored));
      EXPECT_TRUE(stored == payload) << "stored " << stored.size() << " bytes";
    }

    // The session goes on: not killed, its worker not stopped, the data
    // side closed, and the control connection still carries answers.
    EXPECT_FALSE(s.slot.Killed());
    EXPECT_FALSE(s.slot.worker.StopRequested());
    EXPECT_EQ(ctx.next_kind, DelegateKind::kNone);
    EXPECT_FALSE(s.slot.data.valid());
    EXPECT_FALSE(s.slot.data_state.file.valid());
    EXPECT_EQ(s.slot.data_state.buffer, nullptr);
    EXPECT_TRUE(ctx.Reply("200 Command OK\r\n"));
    EXPECT_EQ(s.ReadControlLines(1), "200 Command OK\r\n");
  }
}

}  // namespace
}  // namespace orvel::ftp
