// A client's bytes on the control connection of one session, framed and
// dispatched by the interpreter as the daemon thread does it, with the
// inline handlers running for real. Nothing runs on a worker: a command
// handed over is taken back at once, so the next line is read. The first
// byte sets the session's state (logged in, view, standard client, log
// level) and the size of the pieces the socket delivers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "core/test_temp_dir.h"
#include "ftp/server_hooks_fake.h"
#include "ftp/session/family_view.h"
#include "ftp/session/interpreter.h"

using namespace orvel;
using namespace orvel::ftp;

namespace {

class OneSlotFamily : public FamilyView {
 public:
  OneSlotFamily(FtpShared& shared, SessionSlot& slot) : shared_(shared), slot_(slot) {}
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

// The server's side, made once: settings, tables, locks, firewalls and the
// services as a recording fake, over a scratch base folder with one share
// and one backup folder.
struct Server {
  testing::TempDir base;
  Settings settings;
  WL_Log main_log;
  AccountTable accounts;
  ShareTable shares;
  ProxyTable proxies;
  WL_Lock account_lock, proxy_lock, slot_lock, delegation_lock;
  WL_IPFireWall firewall{FirewallKind::kFtp};
  WL_IPFireWall http_firewall{FirewallKind::kHttp};
  services::WL_BBSBoard board;
  RecordingServerHooks hooks;
  std::atomic<uint64_t> nonce{0x5eed};
  std::atomic<uint8_t> stopping{0};
  FtpShared shared;

  Server() {
    ResetToBuiltIn(&settings, base.path());
    mkdir((base.path() + "pub").c_str(), 0755);
    mkdir((base.path() + "backup").c_str(), 0755);
    shares.shares.push_back(Share{0, 0, 3, "pub", base.path() + "pub/"});
    shared.settings = &settings;
    shared.main_log = &main_log;
    shared.accounts = &accounts;
    shared.account_lock = &account_lock;
    shared.shares = &shares;
    shared.proxies = &proxies;
    shared.proxy_lock = &proxy_lock;
    shared.firewall = &firewall;
    shared.http_firewall = &http_firewall;
    shared.slot_lock = &slot_lock;
    shared.delegation_lock = &delegation_lock;
    shared.server_nonce = &nonce;
    shared.stopping = &stopping;
    shared.board = &board;
    shared.hooks = &hooks;
    shared.base_dir = base.path();
    shared.greeting = "220 fuzz\r\n";
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

void Drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Server& server = TheServer();
  const uint8_t mode = data[0];
  ++data;
  --size;
  server.settings.ftp_stdclients = (mode & 1) != 0;
  server.settings.log_level = (mode & 2) ? 1000 : 0;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  SessionSlot slot;
  slot.family = 4;
  slot.client = platform::Endpoint::Loopback(4);
  slot.local = platform::Endpoint::Loopback(4, 21);
  slot.control = platform::Socket(fds[0]);
  slot.control.SetNonBlocking();
  slot.in_use = 1;
  slot.state = kSlotOpen;
  slot.session_number = 1;
  if (mode & 4) {
    slot.user_given = 1;
    slot.logged_in = 1;
    slot.access_level = 1;
    slot.user_name = "fuzz";
    if (mode & 8) {
      slot.backup_mode = 1;
      slot.backup_folder = server.base.path() + "backup/";
    }
  }
  slot.simple_list_mode = (mode & 16) != 0;
  OneSlotFamily family(server.shared, slot);

  const size_t piece = (mode >> 5) * 40 + 1;
  for (size_t at = 0; at < size && !slot.Killed();) {
    size_t room = static_cast<size_t>(kReceiveBufferBytes - slot.fill);
    size_t n = std::min({piece, room, size - at});
    std::memcpy(slot.receive_buffer + slot.fill, data + at, n);
    slot.fill += static_cast<int>(n);
    slot.receive_buffer[slot.fill] = '\0';
    at += n;
    // A command handed to the worker comes back undone; the session goes
    // on with the next line.
    for (int rounds = 0; rounds < 64; ++rounds) {
      int handled = Interpret(family);
      if (slot.delegated_kind.load() != DelegateKind::kNone) {
        slot.delegated_kind = DelegateKind::kNone;
        slot.kill = 0;
      }
      Drain(fds[1]);
      if (handled == 0 || slot.Killed()) break;
    }
    if (slot.fill > kReceiveBufferBytes) abort();
  }
  slot.replies.Clear();
  close(fds[1]);
  return 0;
}
