// Listen and daemon threads of one FTP address family, the time limits and
// the life of a session slot from accept to close.
#include "ftp/session/ftp_family.h"

#include <bit>
#include <cstring>
#include <vector>

#include "core/log_level.h"
#include "core/secure_random.h"
#include "core/thread_message.h"
#include "ftp/commands/link_commands.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/early_data_tls.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/command_worker.h"
#include "ftp/session/control_tls.h"
#include "ftp/session/interpreter.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/socket_poll.h"
#include "platform/thread.h"
#include "protect/address_class.h"
#include "protect/admission.h"

namespace orvel::ftp {
namespace {

constexpr int kListenWaitMs = 1000;
constexpr int kDaemonWaitMs = 280;
constexpr int64_t kMaintenanceMs = 120;
constexpr int kSessionSocketBuffer = 32768;

// The number mixing that turns a counter into a session number.
uint32_t MixSessionNumber(uint32_t n, int slot) {
  uint32_t low = (static_cast<uint32_t>(slot % 7) * 3 + std::rotl(n, 1) + 2) & 0xFFFF;
  if (low == 0) low = 37;
  uint32_t high =
      (static_cast<uint32_t>(slot % 21) + (((n >> 23) << 8) | (((n >> 15) + 1) & 255)) + 7) &
      0xFFFF;
  if (high == 0) high = 5;
  return (high << 16) | low;
}

// Frees both TLS layers of a session that closes: the data channel's, then
// the control connection's with one close notify (the peer's is not waited
// for).
void FreeSessionTls(SessionSlot& slot) {
  DataTlsShutdown(slot);
  slot.data_state.tls.reset();
  slot.data_state.tls_state = kDataTlsNone;
  if (slot.tls.control != nullptr) {
    // Our close notify goes out once; the peer's is not waited for.
    slot.tls.control->Shutdown();
    slot.tls.control.reset();
  }
  slot.tls.handshake_start = 0;
  slot.tls.reuse_context.clear();
  slot.tls.ticket_wanted.store(false);
  slot.tls_state.store(kTlsNone, std::memory_order_release);
}

}  // namespace

FtpFamily::FtpFamily(int family, FtpShared* shared)
    : family_(family), shared_(shared), slots_(new SessionSlot[kSlotsPerFamily]) {
  for (int i = 0; i < kSlotsPerFamily; ++i) {
    slots_[i].index = i;
    slots_[i].family = family;
    slots_[i].session_number = MixSessionNumber(static_cast<uint32_t>(i) * 7919u + 8628u, i) + 15001u;
  }
  const Settings& s = *shared->settings;
  used_slots_ = s.user_max;
  pool_size_ = family == 6 ? s.threadpool_ftpipv6 : s.threadpool_ftpipv4;
  if (pool_size_ < 0) pool_size_ = 0;
  poller_wake_.Init(1);
}

FtpFamily::~FtpFamily() = default;

bool FtpFamily::CreateMemoryLogs() {
  for (int i = 0; i < used_slots_; ++i) {
    auto log = std::make_unique<WL_MemLog>();
    if (!log->Attach(shared_->main_log)) return false;
    slots_[i].mem_log = std::move(log);
  }
  return true;
}

bool FtpFamily::CreateWaitObjects() {
  for (int i = 0; i < used_slots_; ++i) {
    auto wait = std::make_unique<WL_WaitMutex>();
    if (!wait->Init(1)) return false;
    slots_[i].wait = std::move(wait);
  }
  return true;
}

bool FtpFamily::OpenListener(uint16_t port, std::string* error) {
  const bool v6 = family_ == 6;
  listener_ = platform::Socket::CreateTcp(family_);
  if (!listener_.valid()) {
    *error = v6 ? "Error: failed to create ipv6 socket\r\n" : "Error: failed to create ipv4 socket\r\n";
    return false;
  }
  listener_.SetNonBlocking();
  listener_.SetOobInline();
  listener_.SetSendBuffer(20480);
  listener_.SetReceiveBuffer(16384);
  listener_.SetNoDelay();
  listener_.SetReuseAddr();
  if (v6) listener_.SetV6Only();
  if (!listener_.Bind(platform::Endpoint::Any(family_, port))) {
    *error = v6 ? "Error: failed to bind ipv6 socket,check user account\r\n"
                : "Error: failed to bind ipv4 socket,check user account.\r\n";
    listener_.Close();
    return false;
  }
  if (!listener_.Listen(32)) {
    *error = v6 ? "Error: ipv6 socket listen failed\r\n" : "Error: ipv4 socket listen failed\r\n";
    listener_.Close();
    return false;
  }
  return true;
}

bool FtpFamily::StartDaemonThread() {
  return StartServiceThread(&daemon_tcb_, [this] { DaemonLoop(); });
}

bool FtpFamily::StartListenThread() {
  return StartServiceThread(&listen_tcb_, [this] { ListenLoop(); });
}

void FtpFamily::RequestThreadStop() {
  listen_tcb_.stop_request = 1;
  daemon_tcb_.stop_request = 1;
  daemon_wake_.Signal();
  listen_wake_.Signal();
}

void FtpFamily::ShutdownListener() {
  if (listener_.valid()) listener_.ShutdownBoth();
}

void FtpFamily::ReleaseWakeObjects() {
  poller_wake_.Release();
  daemon_wake_.Signal();
  for (int i = 0; i < used_slots_; ++i) {
    if (slots_[i].wait) slots_[i].wait->Release();
  }
}

bool FtpFamily::ThreadsRunning() const {
  return listen_tcb_.IsRunning() || daemon_tcb_.IsRunning();
}

void FtpFamily::StopWorkers() {
  for (int i = 0; i < kSlotsPerFamily; ++i) {
    SessionSlot& s = slots_[i];
    s.worker.stop_request = 1;
    s.pooled_stop_request = 1;
    s.Kill();
    if (s.worker.IsRunning()) PostThreadMessage(s.worker.thread_id.load(), kMsgWake);
    if (s.pooled_waiting.load()) PostThreadMessage(s.pooled_thread_id.load(), kMsgNewWork);
  }
}

bool FtpFamily::WorkersAlive() const {
  for (int i = 0; i < kSlotsPerFamily; ++i) {
    const SessionSlot& s = slots_[i];
    if (s.worker.IsRunning() || s.pooled.load() != 0) {
      // Keep nudging: a worker may have been between two waits.
      if (s.pooled_waiting.load()) PostThreadMessage(s.pooled_thread_id.load(), kMsgNewWork);
      if (s.worker.IsRunning()) PostThreadMessage(s.worker.thread_id.load(), kMsgWake);
      return true;
    }
  }
  return false;
}

void FtpFamily::DrainAndDeleteLogs() {
  for (int i = 0; i < used_slots_; ++i) {
    if (slots_[i].mem_log) {
      slots_[i].mem_log->Drain();
      slots_[i].mem_log.reset();
    }
  }
}

void FtpFamily::DeleteWaitObjects() {
  for (int i = 0; i < kSlotsPerFamily; ++i) slots_[i].wait.reset();
}

void FtpFamily::ResetAllSlots() {
  for (int i = 0; i < kSlotsPerFamily; ++i) {
    SessionSlot& s = slots_[i];
    if (s.in_use.load() || s.control.valid()) CloseSession(s);
  }
}

void FtpFamily::CloseListener() { listener_.Close(); }

void FtpFamily::ReapSoon(int64_t ms) {
  int64_t due = platform::TickMs() + ms;
  int64_t cur = reap_due_tick_.load();
  while (due < cur && !reap_due_tick_.compare_exchange_weak(cur, due)) {
  }
}

// ---------------------------------------------------------------------------
// Listen thread.

void FtpFamily::ListenLoop() {
  if (shared_->settings->thread_high) platform::RaiseThreadPriority();
  reap_due_tick_ = platform::TickMs() + 10000;
  while (!listen_tcb_.StopRequested()) {
    int64_t now = platform::TickMs();
    int64_t wait = reap_due_tick_.load() - now;
    if (wait < 0) wait = 0;
    if (wait > kListenWaitMs) wait = kListenWaitMs;
    // The daemon thread wakes this wait when it has marked a session for
    // closing, so a finished session's slot is free again at once.
    platform::PollSet polls;
    size_t listen_index = polls.Add(listener_, platform::kPollRead);
    size_t wake_index = polls.Add(listen_wake_.fd(), platform::kPollRead);
    polls.Wait(static_cast<int>(wait));
    if (listen_tcb_.StopRequested()) break;
    if (polls.Readable(wake_index)) {
      listen_wake_.Consume();
      reap_due_tick_ = 0;
    }
    platform::WaitResult ready = polls.Readable(listen_index) ? platform::WaitResult::kReady
                                 : polls.Failed(listen_index) ? platform::WaitResult::kFailed
                                                              : platform::WaitResult::kTimeout;
    if (ready == platform::WaitResult::kReady) {
      for (;;) {
        platform::Endpoint peer;
        bool would_block = false;
        platform::Socket s = listener_.Accept(&peer, &would_block);
        if (!s.valid()) {
          // Out of descriptors (or memory) the connection stays queued and
          // the socket readable: a pause instead of a busy loop.
          if (!would_block) platform::SleepMs(20);
          break;
        }
        AcceptOne(std::move(s), peer);
        if (listen_tcb_.StopRequested()) break;
      }
    } else if (ready == platform::WaitResult::kFailed) {
      platform::SleepMs(20);
    }
    ++pass_counter_;
    if (platform::TickMs() >= reap_due_tick_.load()) {
      // A marked session whose worker is still finishing is looked at again
      // in a few milliseconds.
      int finishing = Reap();
      int64_t interval = finishing > 0 ? 5 : (sessions_in_use_.load() > 0 ? 200 : 10000);
      reap_due_tick_ = platform::TickMs() + interval;
    }
  }
}

void FtpFamily::RefuseAndRecord(const platform::Endpoint& peer, int kind) {
  const Settings& s = *shared_->settings;
  if (shared_->records != nullptr && s.iprecord_enable && s.record_loginip) {
    shared_->records->bad_visitor.Add(peer.address(), kind);
  }
}

void FtpFamily::AcceptOne(platform::Socket socket, const platform::Endpoint& peer) {
  const Settings& s = *shared_->settings;
  if (s.enable_winsleepmode && !first_connection_seen_) {
    first_connection_seen_ = true;
    shared_->Hooks().KeepAwake();
  }
  counters().connections++;
  counters().last_accept_time = platform::Now();
  if (shared_->records != nullptr && s.iprecord_enable) {
    (family_ == 6 ? shared_->records->connect_ipv6 : shared_->records->connect_ipv4)
        .Add(peer.address(), kRecordKindNone);
  }
  if (!NetTypeAllows(family_ == 6 ? s.nettype_ipv6 : s.nettype_ipv4, peer)) {
    RefuseAndRecord(peer, kRecordKindUnknown);
    return;  // the socket closes without a word
  }
  SessionSlot* slot = nullptr;
  bool saw_killed = false;
  for (int i = 0; i < used_slots_; ++i) {
    if (!slots_[i].in_use.load(std::memory_order_acquire)) {
      slot = &slots_[i];
      break;
    }
    if (slots_[i].Killed()) saw_killed = true;
  }
  if (slot == nullptr) {
    counters().refused++;
    ReapSoon(saw_killed ? 0 : 50);
    return;
  }
  socket.SetNonBlocking();
  socket.SetOobInline();
  socket.SetSendBuffer(kSessionSocketBuffer);
  socket.SetReceiveBuffer(kSessionSocketBuffer);
  if (LogAt(s.log_level, kLogConnections)) {
    shared_->main_log->Printf(WL_Log::kWithTime,
                              family_ == 6 ? "New connection [IPV6:%d] :%s\r\n"
                                           : "New connection [IPV4:%d] :%s\r\n",
                              slot->index, peer.ToText().c_str());
  }
  AdmissionRules rules{s.ipwall_connect, s.user_maxperip};
  switch (Admit(rules, peer, shared_->firewall, rules.max_per_address > 0 ? SessionsOf(peer) : 0)) {
    case Admission::kAdmitted:
      break;
    case Admission::kFirewall:
      RefuseAndRecord(peer, kRecordKindUnknown);
      return;
    case Admission::kTooMany: {
      // One address must not be able to take every slot from the others.
      if (LogAt(s.log_level, kLogFirewall)) {
        shared_->main_log->Printf(WL_Log::kWithTime,
                                  family_ == 6 ? "Too many connections [IPV6] :%s\r\n"
                                               : "Too many connections [IPV4] :%s\r\n",
                                  peer.ToText().c_str());
      }
      bool would_block = false;
      socket.Send("421 Too many connections from your address\r\n", &would_block);
      return;
    }
  }
  const std::string& greeting = shared_->greeting;
  bool would_block = false;
  if (socket.Send(greeting, &would_block) != static_cast<int64_t>(greeting.size())) return;
  ResetForNewSession(*slot, std::move(socket), peer);
  if (!StartWorker(*slot)) {
    slot->control.Close();
    return;
  }
  {
    WL_LockGuard lock(*shared_->slot_lock);
    slot->in_use.store(1, std::memory_order_release);
  }
  sessions_in_use_++;
  ReapSoon(200);
  poller_wake_.Release();
  daemon_wake_.Signal();
}

int FtpFamily::SessionsOf(const platform::Endpoint& peer) const {
  int count = 0;
  for (int i = 0; i < used_slots_; ++i) {
    const SessionSlot& slot = slots_[i];
    // Only this thread writes `client`, when it hands a slot out.
    if (slot.in_use.load(std::memory_order_acquire) && !slot.Killed() &&
        slot.client.SameHost(peer)) {
      ++count;
    }
  }
  return count;
}

void FtpFamily::ResetForNewSession(SessionSlot& slot, platform::Socket socket,
                                   const platform::Endpoint& peer) {
  slot.control = std::move(socket);
  slot.replies.Clear();
  slot.client = peer;
  slot.control.LocalAddress(&slot.local);
  slot.local_network = IsLocalNetwork(peer);
  slot.family = family_;
  slot.kill = 0;
  slot.user_given = 0;
  slot.logged_in = 0;
  slot.admin = 0;
  slot.backup_mode = 0;
  slot.account_kind = kAccountKindNone;
  slot.access_level = 0;
  slot.upload_right = 0;
  slot.speed_limit = 0;
  slot.user_name.clear();
  slot.password_text.clear();
  slot.response_code.clear();
  slot.backup_folder.clear();
  slot.client_random = 0;
  slot.web_token.clear();
  slot.last_link.clear();
  slot.http_protect = false;
  slot.simple_list_mode = false;
  slot.file_time_output = false;
  slot.rename_from.clear();
  slot.joint_client_key = 0;
  slot.joint_server_key = 0;
  slot.joint_checksums = false;
  slot.joint_code = 0;
  ReleaseFixedEntry(*shared_, slot);
  slot.fixed_response_off = false;
  slot.protect.Clear();
  slot.fill = 0;
  slot.receive_buffer[0] = '\0';
  slot.commands_counted = 0;
  slot.current_code = kCodeUnknown;
  slot.argument.clear();
  slot.tls_state = 0;
  slot.current_dir = "/";
  slot.listing.ClearKey();
  int64_t now = platform::Now();
  slot.connect_time = now;
  slot.last_command_time = now;
  slot.last_keepalive_time = now;
  slot.state = kSlotOpen;
  slot.delegated_kind = DelegateKind::kNone;
  // A new number for every session of the slot, always above 15000.
  uint32_t n = slot.session_number.load();
  n += static_cast<uint32_t>(platform::TickMs() % 1585) + pass_counter_ % 2163 +
       27u * static_cast<uint32_t>(slot.index) + 8628u;
  n = MixSessionNumber(n, slot.index);
  if (n <= 15000) n += 38201;
  slot.session_number = n;
  // The session nonce is a secret of the login proofs.
  uint64_t nonce = SecureRandom64();
  if ((nonce & 0xFF) == 0) nonce |= 0x5A;
  if ((nonce >> 56) == 0) nonce |= 0xA5ull << 56;
  slot.session_nonce = nonce;
}

bool FtpFamily::StartWorker(SessionSlot& slot) {
  slot.worker.started = 0;
  slot.worker.stop_request = 0;
  if (slot.pooled.load() && slot.pooled_waiting.load()) {
    uint32_t tid = slot.pooled_thread_id.load();
    if (!PostThreadMessage(tid, kMsgNewWork) && !PostThreadMessage(tid, kMsgNewWork)) {
      return false;
    }
  } else {
    slot.worker.running = 0;
    if (!StartServiceThread(&slot.worker, [this, &slot] { RunCommandWorker(*this, slot); })) {
      return false;
    }
  }
  // The worker reports in within moments; a worker that never does is
  // treated as lost.
  int64_t deadline = platform::TickMs() + 5000;
  while (!slot.worker.IsRunning() && !slot.worker.started.load()) {
    if (platform::TickMs() > deadline) return false;
    platform::YieldThread();
  }
  return slot.worker.IsRunning();
}

int FtpFamily::Reap() {
  const Settings& s = *shared_->settings;
  int in_use = 0;
  int finishing = 0;
  for (int i = 0; i < used_slots_; ++i) {
    SessionSlot& slot = slots_[i];
    if (!slot.in_use.load(std::memory_order_acquire)) continue;
    ++in_use;
    if (!slot.Killed() || slot.InTlsHandshake() || slot.state.load() != kSlotClosing) continue;
    if (slot.worker.IsRunning()) {
      slot.worker.stop_request = 1;
      PostThreadMessage(slot.worker.thread_id.load(), kMsgWake);
      ++finishing;
      continue;
    }
    if (LogAt(s.log_level, kLogKills)) {
      SessionLogF(*shared_, slot, "Ftp session (%d %u %s) : Exit\r\n", slot.index,
                  slot.session_number.load(), family_name());
    }
    CloseSession(slot);
    --in_use;
  }
  sessions_in_use_ = in_use;
  return finishing;
}

void FtpFamily::CloseSession(SessionSlot& slot) {
  slot.Kill();
  slot.worker.stop_request = 1;
  // The data socket belongs to the worker while it runs (its loops watch
  // the kill flag); it is shut down only once the worker has stopped.
  if (slot.worker.IsRunning()) {
    uint32_t tid = slot.worker.thread_id.load();
    if (!PostThreadMessage(tid, kMsgWake)) {
      platform::YieldThread();
      PostThreadMessage(tid, kMsgWake);
    }
    int64_t next_post = platform::TickMs() + 100;
    while (slot.worker.IsRunning()) {
      platform::SleepMs(1);
      if (platform::TickMs() >= next_post) {
        PostThreadMessage(slot.worker.thread_id.load(), kMsgWake);
        next_post = platform::TickMs() + 100;
      }
    }
  }
  slot.worker.started = 0;
  slot.worker.stop_request = 0;
  slot.worker.thread_id = 0;
  if (slot.data.valid()) slot.data.ShutdownBoth();
  FreeSessionTls(slot);
  if (slot.control.valid()) slot.control.ShutdownBoth();
  slot.control.Close();
  slot.data.Close();
  // Replies that never went out die with the session.
  slot.replies.Clear();
  slot.fill = 0;
  std::memset(slot.receive_buffer, 0, sizeof(slot.receive_buffer));
  slot.commands_counted = 0;
  {
    // The session lists of other sessions read the name and level of a
    // slot in use under the slot lock.
    WL_LockGuard lock(*shared_->slot_lock);
    slot.user_given = 0;
    slot.logged_in = 0;
    slot.admin = 0;
    slot.user_name.clear();
    slot.access_level = 0;
  }
  // Password texts are wiped, not just dropped.
  std::fill(slot.password_text.begin(), slot.password_text.end(), '\0');
  slot.password_text.clear();
  std::fill(slot.argument.begin(), slot.argument.end(), '\0');
  slot.argument.clear();
  slot.response_code.clear();
  slot.backup_folder.clear();
  slot.web_token.clear();
  slot.protect.Clear();
  // Autoumap_OnDisconnect: the end of the session takes its last link along.
  if (!slot.last_link.empty()) {
    http::RemoveLastLinkOn(http::SessionEvent::kDisconnect, MapServiceOf(*shared_),
                           http::MapCommandSettingsFrom(*shared_->settings), &slot.last_link);
  }
  slot.last_link.clear();
  slot.http_protect = false;
  slot.current_dir = "/";
  slot.upload_right = slot.speed_limit = 0;
  slot.account_kind = kAccountKindNone;
  uint32_t n = slot.session_number.load();
  uint32_t counter = shared_->server_counter;
  n += static_cast<uint32_t>(platform::TickMs() % 2621) + counter % 1167 + 10885u;
  n = MixSessionNumber(n, slot.index);
  if (n <= 15000) n += static_cast<uint32_t>(platform::TickMs() % 1235) + counter / 135 + 20003u;
  slot.session_number = n;
  {
    WL_LockGuard lock(*shared_->slot_lock);
    slot.state = kSlotIdle;
    slot.delegated_kind = DelegateKind::kNone;
    slot.kill = 0;
    slot.in_use.store(0, std::memory_order_release);
  }
  if (slot.mem_log) slot.mem_log->Drain();
}

// ---------------------------------------------------------------------------
// Daemon thread.

void FtpFamily::DaemonLoop() {
  if (shared_->settings->thread_high) platform::RaiseThreadPriority();
  int64_t last_maintenance = 0;
  platform::PollSet polls;
  // The sessions in the wait, in the order of their poll entries, and
  // whether their input is read.
  struct Watched {
    int index;
    bool read;
  };
  std::vector<Watched> watched;
  // Protected passive data connections the daemon starts early, after the
  // control sockets in the poll set.
  struct EarlyData {
    int index;
    int fd;
    size_t poll_index;
  };
  std::vector<EarlyData> early;
  while (!daemon_tcb_.StopRequested()) {
    int64_t now = platform::TickMs();
    // Killed sessions are marked for closing on every pass, not only with
    // the time limits, so their slots come free without delay.
    if (ReapMark() > 0) listen_wake_.Signal();
    if (now - last_maintenance >= kMaintenanceMs) {
      TimeLimits();
      if (TlsOffered()) DriveHandshakes(*this);
      FlushAllReplies();
      last_maintenance = now;
    }
    polls.Clear();
    watched.clear();
    bool any_in_use = false;
    bool tls_pending = false;
    for (int i = 0; i < used_slots_; ++i) {
      SessionSlot& slot = slots_[i];
      if (!slot.in_use.load(std::memory_order_acquire)) continue;
      any_in_use = true;
      if (slot.Killed()) continue;
      // Input is read while no command is delegated; a full buffer is left
      // to the time limits, which kill the session. While replies wait, no
      // more input is read: the client's further commands stay in the
      // socket until it reads what it was sent, so a client that never
      // reads costs neither work nor memory (and a handshake starts only
      // once the AUTH answer is out). Only a TLS layer that must read
      // before it can write on is read from.
      const bool waiting = slot.replies.Pending();
      const bool waits_for_read = waiting && slot.replies.WaitsForRead();
      bool read = slot.state.load() == kSlotOpen &&
                  slot.delegated_kind.load() == DelegateKind::kNone &&
                  slot.fill < kReceiveBufferBytes && (!waiting || waits_for_read);
      // Waiting replies go on when the socket has room, whichever thread
      // answered.
      bool write = waiting && !waits_for_read;
      if (!read && !write) continue;
      polls.Add(slot.control,
                (read ? platform::kPollRead : 0) | (write ? platform::kPollWrite : 0));
      watched.push_back({i, read});
      // Command bytes already decrypted by the TLS layer: no socket wait
      // would show them.
      if (read && ControlTlsPending(slot)) tls_pending = true;
    }
    early.clear();
    if (TlsOffered()) {
      for (int i = 0; i < used_slots_; ++i) {
        unsigned events = 0;
        int fd = EarlyDataSocket(*this, slots_[i], &events);
        if (fd >= 0) early.push_back({i, fd, polls.Add(fd, events)});
      }
    }
    // Lines left behind a delegated command run once the worker is done.
    if (pending_lines_.exchange(0) != 0) Interpret(*this);
    if (watched.empty() && early.empty()) {
      daemon_wake_.Consume();
      poller_wake_.Wait(any_in_use ? 200 : 10000);
      continue;
    }
    size_t wake_index = polls.Add(daemon_wake_.fd(), platform::kPollRead);
    int ready = polls.Wait(tls_pending ? 0 : kDaemonWaitMs);
    if (ready <= 0 && !tls_pending) continue;
    if (polls.Readable(wake_index)) daemon_wake_.Consume();
    bool received = false;
    for (size_t k = 0; k < watched.size(); ++k) {
      SessionSlot& slot = slots_[watched[k].index];
      // What waited goes before any reply to the input read below.
      if (polls.Ready(k) && slot.replies.Pending() && !slot.Killed()) FlushReplies(slot);
      if (!watched[k].read) continue;
      if (!polls.Readable(k) && !ControlTlsPending(slot)) continue;
      if (slot.InTlsHandshake()) {
        NudgeHandshake(*this, slot);
        continue;
      }
      int room = kReceiveBufferBytes - slot.fill;
      if (room <= 0) continue;
      if (slot.tls_state.load() == kTlsDone) {
        bool closed = false;
        int64_t n = ControlTlsRead(slot, slot.receive_buffer + slot.fill,
                                   static_cast<size_t>(room), &closed);
        if (n > 0) {
          slot.fill += static_cast<int>(n);
          slot.receive_buffer[slot.fill] = '\0';
          received = true;
        }
        if (n < 0 || closed) slot.Kill();
        continue;
      }
      bool would_block = false;
      int64_t n = slot.control.Recv(slot.receive_buffer + slot.fill, static_cast<size_t>(room),
                                    &would_block);
      if (n > 0) {
        slot.fill += static_cast<int>(n);
        slot.receive_buffer[slot.fill] = '\0';
        received = true;
      } else if (n == 0 || !would_block) {
        slot.Kill();
      }
    }
    // Before the input read above is interpreted: a command delegated by it
    // takes the data connection over as it stands.
    for (const EarlyData& e : early) {
      if (polls.Ready(e.poll_index)) EarlyDataStep(*this, slots_[e.index], e.fd);
    }
    if (received) Interpret(*this);
  }
}

void FtpFamily::FlushAllReplies() {
  for (int i = 0; i < used_slots_; ++i) {
    SessionSlot& slot = slots_[i];
    if (slot.in_use.load(std::memory_order_acquire) && !slot.Killed() && slot.replies.Pending()) {
      FlushReplies(slot);
    }
  }
}

int FtpFamily::ReapMark() {
  int marked = 0;
  for (int i = 0; i < used_slots_; ++i) {
    SessionSlot& slot = slots_[i];
    if (!slot.in_use.load() || !slot.Killed() || slot.InTlsHandshake() ||
        slot.state.load() == kSlotClosing) {
      continue;
    }
    WL_LockGuard lock(*shared_->slot_lock);
    if (!slot.worker.StopRequested()) slot.worker.stop_request = 1;
    if (slot.worker.IsRunning()) PostThreadMessage(slot.worker.thread_id.load(), kMsgWake);
    slot.state = kSlotClosing;
    ++marked;
  }
  return marked;
}

void FtpFamily::TimeLimits() {
  const Settings& s = *shared_->settings;
  int64_t now = platform::Now();
  for (int i = 0; i < used_slots_; ++i) {
    SessionSlot& slot = slots_[i];
    if (!slot.in_use.load() || slot.Killed() || slot.InTlsHandshake()) continue;
    // A client that has read none of its waiting replies for as long as a
    // session may be idle (or take to log in) is gone.
    if (slot.replies.Stalled(now, slot.logged_in.load() ? s.timeout_noop : s.timeout_login)) {
      if (LogAt(s.log_level, kLogKills)) {
        SessionLogF(*shared_, slot, "Ftp [%d %u]: replies not read, killed\r\n", slot.index,
                    slot.session_number.load());
      }
      slot.Kill();
      continue;
    }
    if (!slot.logged_in.load()) {
      if (now - slot.connect_time.load() > s.timeout_login) slot.Kill();
      continue;
    }
    if (slot.delegated_kind.load() != DelegateKind::kNone) continue;
    if (slot.fill >= kReceiveBufferBytes) {
      if (LogAt(s.log_level, kLogKills)) {
        SessionLogF(*shared_, slot, "Ftp [%d %u]: buffer full, killed\r\n", slot.index,
                    slot.session_number.load());
      }
      slot.Kill();
      continue;
    }
    if (now - slot.last_command_time.load() > s.timeout_noop &&
        now - slot.last_keepalive_time.load() > s.timeout_noop) {
      if (LogAt(s.log_level, kLogKills)) {
        SessionLogF(*shared_, slot, "Ftp [%d %u]: timeout found, killed\r\n", slot.index,
                    slot.session_number.load());
      }
      if (s.send421_ontimeout) Reply(*shared_, slot, "421 timeout\r\n");
      slot.Kill();
    }
  }
}

void FtpFamily::WorkerDone(SessionSlot& slot) {
  if (slot.fill > 0) pending_lines_ = 1;
  WakeDaemon();
}

void FtpFamily::WakeDaemon() {
  poller_wake_.Release();
  daemon_wake_.Signal();
}

}  // namespace orvel::ftp
