// The HTTP service's start and stop, its listener threads (accept, net type
// rule, protect mode, session allocation, the HTTP firewall, the sweep and
// the log flush) and the life of a session thread around its request loop.
#include "http/http_service.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/log_level.h"
#include "http/format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/session_socket.h"
#include "platform/socket_poll.h"
#include "platform/thread.h"
#include "protect/admission.h"

namespace orvel::http {
namespace {

constexpr const char* kHttpLogName = "config/wlog.txt";

// The connection number of a reused slot: grows by tick count modulo 110
// plus 3 x index plus 1, never 0.
uint32_t NextConnectionNumber(uint32_t current, int index) {
  uint32_t n = current + static_cast<uint32_t>(platform::TickMs() % 110) +
               3u * static_cast<uint32_t>(index) + 1u;
  return n == 0 ? 1 : n;
}

const char* TlsMark(bool tls) { return tls ? "TLS" : "TXT"; }

}  // namespace

WL_OrvHttpSvr::WL_OrvHttpSvr(WL_IPFireWall* firewall, HttpNetRecords* records)
    : firewall_(firewall), records_(records) {
  listeners_[0].family = 4;
  listeners_[1].family = 6;
  // About one watcher per processor: each serves what it takes at once.
  const int watchers = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  for (auto& set : kept_alive_) set = std::make_unique<KeptAliveSet>(watchers);
}

WL_OrvHttpSvr::~WL_OrvHttpSvr() { Stop(); }

void WL_OrvHttpSvr::Configure(const HttpServiceConfig& config) { config_ = config; }

bool WL_OrvHttpSvr::LogOn(int threshold) const {
  return LogAt(config_.log_level, threshold) && log_.is_open();
}

void WL_OrvHttpSvr::LogF(int threshold, const char* format, ...) {
  if (!LogOn(threshold)) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n <= 0) return;
  std::string_view text(buffer, static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n)
                                                                         : sizeof(buffer) - 1);
  // Debug mode puts every line on disk at once, so it skips the memory log.
  if (mem_log_attached_ && !config_.debug_log) {
    mem_log_.Write(text);
  } else {
    log_.Write(text, WL_Log::kWithTime | WL_Log::kLimit);
  }
}

// ---------------------------------------------------------------------------
// Start and stop.

bool WL_OrvHttpSvr::Start(int* error) {
  int dummy = 0;
  if (error == nullptr) error = &dummy;
  *error = 0;
  stopping_ = 0;
  if (!config_.ipv4 && !config_.ipv6) {
    *error = kHttpErrorNoFamily;
    return false;
  }
  // 2. Counters, the memory link text.
  accepted_[0] = 0;
  accepted_[1] = 0;
  refused_no_session_ = 0;
  read_errors_ = 0;
  internal_error_ = 0;
  last_system_error_ = 0;
  awake_asked_ = 0;
  memory_link_.Reset();
  // 3. The log.
  if (config_.log_level > 0) {
    platform::MakeDirectories(config_.log_folder + "config", 0755);
    if (config_.debug_log) log_.SetDebug(true);
    if (config_.log_flush_interval > 0) log_.SetFlushInterval(config_.log_flush_interval);
    if (log_.Open(config_.log_folder + kHttpLogName, kHttpLogCapacity)) {
      mem_log_attached_ = mem_log_.Attach(&log_);
    }
  }
  // 4. The buffer pool (a pool that cannot be made leaves the heap).
  if (!pool_.ready() && !pool_.Init(config_.pool_blocks)) internal_error_ = kHttpPoolAllocation;
  // 5. TLS contexts.
  for (Listener& l : listeners_) {
    const bool on = l.family == 4 ? config_.ipv4 : config_.ipv6;
    l.tls = on && (l.family == 4 ? config_.ipv4_tls : config_.ipv6_tls);
    l.port = l.family == 4 ? config_.port4 : config_.port6;
    if (l.tls && !CreateTlsContext(l)) {
      if (log_.is_open()) {
        log_.Write(l.family == 4 ? "SSL_Error: SSL_Ipv4  , init ctx failed\r\n"
                                 : "SSL_Error: SSL_ipv6  , init ctx failed\r\n",
                   WL_Log::kWithTime);
      }
      *error = kHttpErrorResources;
      return false;
    }
  }
  // 6. Listening sockets, the map table, the session table.
  for (Listener& l : listeners_) {
    const bool on = l.family == 4 ? config_.ipv4 : config_.ipv6;
    if (on && !OpenListener(l)) {
      *error = kHttpErrorResources;
      return false;
    }
  }
  MapTableConfig map_config = config_.map;
  map_config.log_level = config_.log_level;
  map_config.log = log_.is_open() ? &log_ : nullptr;
  if (!map_table_.Start(config_.map_items, map_config)) {
    *error = kHttpErrorResources;
    return false;
  }
  auto slots = std::make_unique<HttpSessionSlot[]>(static_cast<size_t>(config_.session_count));
  {
    WL_LockGuard guard(session_lock_);
    slots_ = std::move(slots);
    session_count_ = config_.session_count;
  }
  for (int i = 0; i < session_count_; ++i) {
    HttpSessionSlot& slot = slots_[i];
    slot.index = i;
    slot.connection_number = NextConnectionNumber(static_cast<uint32_t>(i) * 977u + 5u, i);
    if (i < config_.pool_size) {
      slot.wake = std::make_unique<WL_WaitMutex>();
      if (!slot.wake->Init(1)) {
        internal_error_ = kHttpPoolInit;
        *error = kHttpErrorResources;
        return false;
      }
    } else {
      slot.stack = std::make_unique<platform::KeptThreadStack>();
    }
  }
  // 7. The HTTP firewall and the visitor lists.
  if (firewall_ != nullptr) firewall_->Start();
  if (config_.record && records_ != nullptr) records_started_ = records_->StartAll();
  // 8. The listener threads, IPv4 first.
  for (Listener& l : listeners_) {
    if (!l.socket.valid()) continue;
    if (!StartServiceThread(&l.tcb, [this, &l] { ListenLoop(l); })) {
      *error = l.family == 4 ? kHttpErrorIpv4Thread : kHttpErrorIpv6Thread;
      return false;
    }
  }
  running_.store(true, std::memory_order_release);
  return true;
}

bool WL_OrvHttpSvr::CreateTlsContext(Listener& listener) {
  platform::TlsContextOptions options;
  options.certificate_file = config_.certificate_file;
  options.private_key_file = config_.private_key_file;
  options.private_key_pass = config_.private_key_pass;
  options.session_id_context = "orvel-http";
  if (options.certificate_file.empty() || options.private_key_file.empty()) return false;
  std::string error;
  listener.tls_context = platform::TlsContext::CreateServer(options, &error);
  return listener.tls_context != nullptr;
}

bool WL_OrvHttpSvr::OpenListener(Listener& l) {
  const bool v6 = l.family == 6;
  l.socket = platform::Socket::CreateTcp(l.family);
  if (!l.socket.valid()) {
    last_system_error_ = l.socket.last_error();
    internal_error_ = v6 ? kHttpIpv6Socket : kHttpIpv4Socket;
    return false;
  }
  l.socket.SetNonBlocking();
  // No fixed send buffer here: the kernel's autotuning measured 18 times
  // faster for the read-and-send loop on Linux (sendfile about the same);
  // a session under a speed limit gets the fixed size (AcceptOne).
  // What every accepted socket starts with, so a connection costs no
  // option calls of its own: heads and bodies go out as soon as they are
  // written (a head held back for the body's acknowledgement would cost
  // every keep-alive request a delayed acknowledgement), and a plain
  // session's blocking reads and sendfile() calls come back after the head
  // wait and the send wait, so it still notices its time-outs and the stop.
  l.socket.SetNoDelay();
  platform::SetReceiveTimeoutMs(l.socket, kHeadWaitMs);
  if (config_.socket_send_timeout > 0) {
    l.socket.SetSendTimeout(config_.socket_send_timeout);
  } else {
    platform::SetSendTimeoutMs(l.socket, kSendWaitMs);
  }
  l.socket.SetReuseAddr();
  // The families stay apart: an IPv4 client never reaches the IPv6 port.
  if (v6) l.socket.SetV6Only();
  if (!l.socket.Bind(platform::Endpoint::Any(l.family, l.port))) {
    last_system_error_ = l.socket.last_error();
    internal_error_ = v6 ? kHttpIpv6Bind : kHttpIpv4Bind;
    l.socket.Close();
    return false;
  }
  if (!l.socket.Listen(kListenBacklog)) {
    last_system_error_ = l.socket.last_error();
    internal_error_ = v6 ? kHttpIpv6Listen : kHttpIpv4Listen;
    l.socket.Close();
    return false;
  }
  return true;
}

void WL_OrvHttpSvr::Stop() {
  stopping_ = 1;
  // 1. The listeners.
  for (Listener& l : listeners_) {
    l.tcb.stop_request = 1;
    if (l.socket.valid()) l.socket.ShutdownBoth();
  }
  while (listeners_[0].tcb.IsRunning() || listeners_[1].tcb.IsRunning()) platform::SleepMs(1);
  // 2. Every session: cut its connection, release the parked threads, wait
  // until every session thread has ended.
  for (int pass = 0; live_threads_.load() > 0; ++pass) {
    for (int i = 0; i < session_count_; ++i) {
      HttpSessionSlot& slot = slots_[i];
      slot.closing = 1;
      if (slot.wake) slot.wake->Close();
      if (pass % 50 == 0) {
        WL_LockGuard guard(session_lock_);
        if (slot.socket.valid()) slot.socket.ShutdownBoth();
      }
    }
    // The threads on the kept-alive sets' benches get up and claim what
    // waits there, so those sessions end too.
    for (auto& set : kept_alive_) set->ReleaseAll();
    platform::SleepMs(1);
  }
  // 3. What Start made.
  if (firewall_ != nullptr) firewall_->Stop();
  if (mem_log_attached_) {
    mem_log_.Detach();
    mem_log_attached_ = false;
  }
  log_.Close();
  if (records_started_) {
    records_->StopAll();
    records_started_ = false;
  }
  {
    // Status queries from other threads look at the table under this lock.
    WL_LockGuard guard(session_lock_);
    for (int i = 0; i < session_count_; ++i) {
      HttpSessionSlot& slot = slots_[i];
      slot.tls.reset();
      slot.file.reset();
      slot.socket.Close();
    }
    slots_.reset();
    session_count_ = 0;
  }
  for (Listener& l : listeners_) {
    l.socket.Close();
    l.tls_context.reset();
    l.tcb.stop_request = 0;
  }
  map_table_.Stop();
  pool_.Destroy();
  running_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Queries.

int WL_OrvHttpSvr::AllocateSession(const platform::Endpoint& peer, int max_per_address) {
  return AllocateSession(peer, max_per_address, nullptr);
}

int WL_OrvHttpSvr::AllocateSession(const platform::Endpoint& peer, int max_per_address,
                                   platform::Socket* socket, HttpSessionSlot* own) {
  const platform::IpAddress client = peer.address();
  WL_LockGuard guard(session_lock_);
  if (max_per_address > 0) {
    // The rule FTP applies: one address must not take every slot.
    int held = 0;
    for (int i = 0; i < session_count_; ++i) {
      const HttpSessionSlot& slot = slots_[i];
      if ((slot.active.load() || slot.reserved.load()) && slot.client == client) ++held;
    }
    const AdmissionRules rules{false, max_per_address};
    if (Admit(rules, peer, nullptr, held) == Admission::kTooMany) return kTooManyFromAddress;
  }
  int i = own != nullptr ? own->index : 0;
  while (i < session_count_ && own == nullptr &&
         (slots_[i].active.load() || slots_[i].reserved.load())) {
    ++i;
  }
  if (i == session_count_) return kNoFreeSession;
  HttpSessionSlot& slot = slots_[i];
  slot.reserved = 1;
  slot.closing = 0;
  slot.step = kStepIdle;
  slot.requests = 0;
  slot.head_bytes = 0;
  slot.served_map = -1;
  slot.link_key = 0;
  slot.bytes_sent = 0;
  slot.head.Clear();
  slot.mime_type = {};
  slot.client = peer.address();
  slot.peer = peer;
  slot.is_ipv4 = peer.family != 6;
  slot.idle_kept_alive = 0;
  slot.waiting.store(kNotWaiting, std::memory_order_relaxed);
  slot.in_kept_alive_set = false;
  slot.connection_number = NextConnectionNumber(slot.connection_number.load(), i);
  // The connection goes into the slot under this same lock, where the
  // stop finds it; a slot freed before it turns active closes it.
  if (socket != nullptr) slot.socket = std::move(*socket);
  return i;
}

bool WL_OrvHttpSvr::ReclaimIdleSession() {
  WL_LockGuard guard(session_lock_);
  int oldest = -1;
  for (int i = 0; i < session_count_; ++i) {
    const HttpSessionSlot& slot = slots_[i];
    if (!slot.active.load() || slot.closing.load() || !slot.idle_kept_alive.load()) continue;
    if (oldest < 0 || slot.idle_tick.load() < slots_[oldest].idle_tick.load()) oldest = i;
  }
  if (oldest < 0) return false;
  HttpSessionSlot& slot = slots_[oldest];
  slot.closing = 1;
  // The session's wait for its head ends at once; it then frees the slot.
  if (slot.socket.valid()) slot.socket.ShutdownBoth();
  return true;
}

bool WL_OrvHttpSvr::IsListening() const {
  return listeners_[0].tcb.IsRunning() || listeners_[1].tcb.IsRunning();
}

int WL_OrvHttpSvr::CountSessions(int family) {
  WL_LockGuard guard(session_lock_);
  int count = 0;
  for (int i = 0; i < session_count_; ++i) {
    if (slots_[i].active.load() && slots_[i].is_ipv4 == (family != 6)) ++count;
  }
  return count;
}

int WL_OrvHttpSvr::parked_threads() {
  WL_LockGuard guard(session_lock_);
  int count = 0;
  for (int i = 0; i < session_count_; ++i) {
    if (slots_[i].parked.load()) ++count;
  }
  return count;
}

std::vector<HttpSessionInfo> WL_OrvHttpSvr::ActiveSessions() {
  std::vector<HttpSessionInfo> out;
  WL_LockGuard guard(session_lock_);
  for (int i = 0; i < session_count_; ++i) {
    const HttpSessionSlot& slot = slots_[i];
    if (!slot.active.load()) continue;
    HttpSessionInfo info;
    info.family = slot.is_ipv4 ? 4 : 6;
    info.index = i;
    info.connection_number = slot.connection_number.load();
    info.step = slot.step.load();
    info.client = slot.client;
    info.served_map = slot.served_map.load();
    info.link_key = slot.link_key.load();
    info.connect_time = slot.connect_time.load();
    info.requests = slot.requests.load();
    info.bytes_sent = slot.bytes_sent.load();
    info.last_activity = slot.last_activity.load();
    info.last_code = slot.last_code.load();
    info.thread_id = slot.thread_id.load();
    info.parked = slot.parked.load() != 0;
    out.push_back(info);
  }
  return out;
}

uint16_t WL_OrvHttpSvr::bound_port(int family) const {
  const Listener& l = listeners_[family == 6 ? 1 : 0];
  platform::Endpoint local;
  if (!l.socket.valid() || !l.socket.LocalAddress(&local)) return 0;
  return local.port;
}

std::string WL_OrvHttpSvr::ArmMemoryLink(const platform::IpAddress& client, int64_t now) {
  return memory_link_.Arm(client, now);
}

MapService WL_OrvHttpSvr::map_service() {
  MapService service;
  service.table = &map_table_;
  service.memory_link = &memory_link_;
  service.firewall = firewall_;
  service.running = running();
  return service;
}

bool WL_OrvHttpSvr::ServesLink(int session, uint64_t link_key) {
  if (session < 0 || session >= session_count_) return false;
  const HttpSessionSlot& slot = slots_[session];
  return slot.active.load() && slot.link_key.load() == link_key;
}

int WL_OrvHttpSvr::FindBoundSession(const platform::IpAddress& address, int map_slot,
                                    uint64_t link_key) {
  WL_LockGuard guard(session_lock_);
  for (int i = 0; i < session_count_; ++i) {
    const HttpSessionSlot& slot = slots_[i];
    if (slot.active.load() && !slot.closing.load() && slot.client == address &&
        slot.served_map.load() == map_slot && slot.link_key.load() == link_key) {
      return i;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Listener threads.

void WL_OrvHttpSvr::ListenLoop(Listener& l) {
  if (config_.thread_high) platform::RaiseThreadPriority();
  // One listener flushes the log and one runs the sweep: IPv4 flushes and
  // IPv6 sweeps while both run.
  const bool flusher = l.family == 4 || !config_.ipv4;
  const bool sweeper = l.family == 6 || !config_.ipv6;
  int64_t last_flush = platform::TickMs();
  int64_t last_sweep = last_flush;
  while (!l.tcb.StopRequested()) {
    const int64_t now = platform::TickMs();
    if (flusher && (now - last_flush >= kLogFlushMs || now < last_flush)) {
      if (mem_log_attached_) mem_log_.Drain();
      log_.TimedFlush();
      last_flush = now;
    }
    if (sweeper && (now - last_sweep >= kSweepMs || now < last_sweep)) {
      map_table_.Sweep(platform::Now(), *this);
      last_sweep = now;
    }
    platform::WaitResult ready = l.socket.WaitReadable(kListenWaitMs);
    if (l.tcb.StopRequested()) break;
    if (ready == platform::WaitResult::kFailed) {
      // A listener that cannot accept keeps looping.
      platform::SleepMs(20);
      continue;
    }
    if (ready != platform::WaitResult::kReady) continue;
    // Under load every pooled slot is busy when a connection comes, and the
    // listener would give it a fresh thread above the pool, though a pooled
    // thread turns free moments later and takes the next queued connection
    // itself (TakeQueuedConnection). So while every pooled thread serves a
    // connection of a moment ago and session threads keep taking connections
    // (threads above the pool take them too, on their own slots), the
    // listener leaves them the queue; when one of them holds a longer
    // connection (a download, a kept-alive client), or they took none during
    // a pause, it admits all queued connections itself. A free pooled slot
    // is filled by the listener at once.
    bool admit_all = false;
    if (PoolBusyWithShortConnections()) {
      if (PoolKeepsTaking(l)) continue;
      admit_all = true;
    }
    for (;;) {
      platform::Endpoint peer;
      bool would_block = false;
      platform::Socket socket = l.socket.Accept(&peer, &would_block);
      if (!socket.valid()) {
        // Out of descriptors the connection stays queued: pause, not spin.
        if (!would_block) platform::SleepMs(20);
        break;
      }
      AcceptOne(l, std::move(socket), peer);
      if (l.tcb.StopRequested()) break;
      if (!admit_all && PoolBusyWithShortConnections()) break;
    }
  }
}

bool WL_OrvHttpSvr::AcceptOne(Listener& l, platform::Socket socket,
                              const platform::Endpoint& peer, HttpSessionSlot* own) {
  const bool v6 = l.family == 6;
  const int64_t now = platform::Now();
  accepted_[v6 ? 1 : 0]++;
  last_accept_time_ = now;
  if (config_.keep_awake && keep_awake_ && awake_asked_.exchange(1) == 0) keep_awake_();
  const platform::IpAddress client = peer.address();
  if (records_started_ && config_.record_loginip) records_->connect.Add(client, kRecordKindNone);
  // The net type rule: closed without a word.
  if (!NetTypeAllows(v6 ? config_.nettype6 : config_.nettype4, peer)) return false;
  // The address as text only for a line the log writes.
  auto denied = [&](int threshold, const char* format) {
    if (LogOn(threshold)) LogF(threshold, format, peer.ToText().c_str());
  };
  if (config_.protect) {
    memory_link_.DisarmIfStale(now);
    if (map_table_.no_active_map() && !memory_link_.armed()) {
      denied(kLogKills, v6 ? "Connection denied 6 [%s]: no active map file found\r\n"
                           : "Connection denied [%s]: no active map file found\r\n");
      return false;
    }
  }
  int index = AllocateSession(peer, config_.max_per_address, &socket, own);
  if (index == kTooManyFromAddress) {
    denied(kLogKills, v6 ? "Connection denied 6 [%s]: too many connections from the address\r\n"
                         : "Connection denied [%s]: too many connections from the address\r\n");
    return false;
  }
  if (index == kNoFreeSession && ReclaimIdleSession()) {
    // The reclaimed session frees its slot within moments.
    const int64_t start = platform::TickMs();
    while (index == kNoFreeSession && platform::TickMs() - start < kReclaimWaitMs &&
           !l.tcb.StopRequested()) {
      platform::SleepMs(2);
      index = AllocateSession(peer, config_.max_per_address, &socket);
    }
  }
  if (index < 0) {
    refused_no_session_++;
    denied(kLogKills, v6 ? "Connection denied 6 [%s]: no free http session\r\n"
                         : "Connection denied [%s]: no free http session\r\n");
    return false;
  }
  HttpSessionSlot& slot = slots_[index];
  const uint32_t number = slot.connection_number.load();
  const uint32_t v4 = client.Ipv4HostOrder();
  if (firewall_ != nullptr && !firewall_->CheckLogin(client)) {
    if (&slot == own) {
      DropConnection(slot);
    } else {
      FreeSlot(slot);
    }
    if (!LogOn(kLogFirewall)) return false;
    if (v6) {
      LogF(kLogFirewall, "Http login denied by ipwall(%d:%u): ipv6=%s port=%u [%s]\r\n", index,
           number, peer.ToText().c_str(), peer.port, TlsMark(l.tls));
    } else {
      LogF(kLogFirewall,
           "Http login denied by ipwall:(%d:%u): ipv4=%u.%u.%u.%u port=%u [%s]\r\n", index,
           number, v4 >> 24, (v4 >> 16) & 255, (v4 >> 8) & 255, v4 & 255, peer.port,
           TlsMark(l.tls));
    }
    return false;
  }
  if (LogOn(kLogBasic) && v6) {
    LogF(kLogBasic, "Http login(%d:%u): ipv6=%s port=%u [%s]\r\n", index, number,
         peer.ToText().c_str(), peer.port, TlsMark(l.tls));
  } else if (LogOn(kLogBasic)) {
    LogF(kLogBasic, "Http login(%d:%u): ipv4=%u.%u.%u.%u port=%u [%s]\r\n", index, number,
         v4 >> 24, (v4 >> 16) & 255, (v4 >> 8) & 255, v4 & 255, peer.port, TlsMark(l.tls));
  }
  // The connection sits in the slot (AllocateSession); only the thread that
  // admits it (the listener, or a pooled thread taking a queued connection)
  // touches it until the slot turns active. TLS works on a non-blocking
  // socket. A plain session's socket blocks within the time-outs it took
  // from the listener (OpenListener); the socket send time-out of the
  // settings is the listener's, and its blocking sends need the short one.
  platform::Socket& conn = slot.socket;
  if (l.tls) {
    conn.SetNonBlocking();
  } else if (config_.socket_send_timeout > 0) {
    platform::SetSendTimeoutMs(conn, kSendWaitMs);
  }
  // The speed limit's pauses follow what one send takes; the fixed buffer
  // keeps that to a measure the limit was made for.
  if (config_.fixed_send_buffer > 0) {
    conn.SetSendBuffer(config_.fixed_send_buffer);
  } else if (config_.speed_limit >= kMinSpeedLimit) {
    conn.SetSendBuffer(kListenerSendBuffer);
  }
  slot.tls_listener = l.tls;
  slot.connect_time = now;
  slot.connect_tick = platform::TickMs();
  slot.head_since = now;
  slot.last_activity = now;
  // Reserved, the slot is nobody else's: it turns active without the lock
  // (the lock's readers look at the flag alone).
  slot.active.store(1, std::memory_order_release);
  if (&slot == own) return true;
  if (!StartSessionThread(slot)) {
    LogF(kLogBasic, "Http session (%d:%u): Start thread failed\r\n", index, number);
    slot.active = 0;
    FreeSlot(slot);
  }
  return false;
}

namespace {
// The slot lets its connection go and turns inactive; it stays reserved
// (session lock held).
void ForgetConnection(HttpSessionSlot& slot) {
  slot.socket.Close();
  slot.client = platform::IpAddress();
  slot.served_map = -1;
  slot.link_key = 0;
  slot.step = kStepIdle;
  slot.active.store(0, std::memory_order_release);
}
}  // namespace

void WL_OrvHttpSvr::FreeSlot(HttpSessionSlot& slot) {
  WL_LockGuard guard(session_lock_);
  ForgetConnection(slot);
  slot.reserved.store(0, std::memory_order_release);
}

bool WL_OrvHttpSvr::StartSessionThread(HttpSessionSlot& slot) {
  if (slot.parked.load(std::memory_order_acquire)) {
    // The release is the hand-over: a release before the parked thread's
    // wait is kept for it, and the active slot is that thread's from here
    // on. The listener goes back to its accepts at once. (No longer
    // counted as parked by the status listings.)
    slot.parked.store(0, std::memory_order_release);
    slot.wake->Release();
    return true;
  }
  slot.thread_started.store(0, std::memory_order_release);
  live_threads_++;
  auto body = [this, &slot] { SessionThread(slot); };
  // A fresh thread per connection above the pool; on the slot's kept
  // stack it costs no new mapping and no page faults.
  if (!(slot.stack ? slot.stack->Start(body) : platform::StartDetachedThread(body))) {
    live_threads_--;
    return false;
  }
  // A fresh thread is waited for (asleep) until it runs: the next accept
  // then finds the slots its start let finish free again, so connections
  // keep landing on the pooled threads instead of each costing a new one.
  slot.thread_started.wait(0, std::memory_order_acquire);
  return true;
}

// ---------------------------------------------------------------------------
// Session threads.

void WL_OrvHttpSvr::SessionThread(HttpSessionSlot& first) {
  const bool pooled_slot = first.index < config_.pool_size && first.wake != nullptr;
  first.pooled = pooled_slot ? 1 : 0;
  first.thread_id = platform::CurrentThreadId();
  first.thread_started.store(1, std::memory_order_release);
  first.thread_started.notify_one();
  // The slot this thread serves: the one it was started or woken for, or a
  // kept-alive connection it claimed from the set (always of its own kind).
  HttpSessionSlot* slot = &first;
  RequestRoom room;
  bool resumed = false;
  bool may_hand_over = true;
  for (;;) {
    slot->parked = 0;
    const int family = slot->is_ipv4 ? 4 : 6;
    const uint32_t number = slot->connection_number.load();
    if (slot->buffer == nullptr) {
      slot->buffer = static_cast<uint8_t*>(pool_.Allocate(kTransferChunkBytes));
    }
    if (slot->buffer == nullptr) {
      LogF(kLogBasic, "<Warning!>Http data thread out of memory: [i=%d ipv%d unicode=%u]\r\n",
           slot->index, family, number);
      CloseConnection(*slot, false);
      break;
    }
    bool handed = false;
    if (resumed) {
      handed = ServeConnection(*slot, room, true, may_hand_over);
    } else if (!slot->tls_listener || TlsHandshake(*slot)) {
      handed = ServeConnection(*slot, room, false, true);
    }
    if (handed) {
      // Its client has not sent the next request yet: the connection waits
      // in the set, and this thread serves whichever turns ready first.
      bool refused = false;
      slot = ServeNextReady(*slot, pooled_slot, &refused);
      resumed = true;
      may_hand_over = !refused;
      continue;
    }
    // A connection taken from the set has ended: this thread no longer
    // goes back to watch it, so when nobody watches, one from the bench does.
    if (resumed) kept_alive(pooled_slot).KeepWatched();
    resumed = false;
    may_hand_over = true;
    LogF(kLogCommands, "Http [%d:%u] thread exit now\r\n", slot->index, number);
    const bool park = pooled_slot && stopping_.load() == 0;
    const bool ipv4 = slot->is_ipv4;
    // A slot closed for the listener (its connection reclaimed while the
    // listener waits for a free slot) is left to the listener's connection.
    const bool reclaimed = slot->closing.load() != 0;
    if (!park && !reclaimed && TakeQueuedConnection(ipv4, slot)) continue;
    if (!park) {
      // Once CloseConnection has freed the slot, the listener may hand it
      // to a new thread at once: everything of this thread's own goes back
      // before that, and the slot is not touched after it.
      pool_.Release(slot->buffer);
      slot->buffer = nullptr;
      CloseConnection(*slot, false);
      break;
    }
    CloseConnection(*slot, true);
    if (!reclaimed) TakeQueuedConnection(ipv4, nullptr);
    slot->wake->Wait(WL_WaitMutex::kForever);
    // Woken by the listener with a new connection, or by the stop.
    if (!slot->active.load(std::memory_order_acquire)) {
      // The stop: the slot stays unused from here on.
      pool_.Release(slot->buffer);
      slot->buffer = nullptr;
      WL_LockGuard guard(session_lock_);
      slot->parked = 0;
      slot->pooled = 0;
      break;
    }
  }
  // The very last touch of the service: the stop may free it from here on.
  live_threads_.fetch_sub(1, std::memory_order_acq_rel);
}

HttpSessionSlot* WL_OrvHttpSvr::ServeNextReady(HttpSessionSlot& slot, bool pooled,
                                              bool* refused) {
  KeptAliveSet& set = kept_alive(pooled);
  *refused = false;
  // What is the thread's goes with it; the connection keeps what is its own.
  uint8_t* buffer = slot.buffer;
  std::unique_ptr<platform::KeptThreadStack> stack = std::move(slot.stack);
  slot.buffer = nullptr;
  // Input that came while this thread served the connection was reported
  // to a watcher that could not claim it: this thread goes on with it.
  // While it is handed in (added to the set the first time) it cannot be
  // claimed either; a report meanwhile is again left for this thread.
  uint8_t state = kNotWaiting;
  bool handed = slot.waiting.compare_exchange_strong(state, kHandingIn, std::memory_order_acq_rel);
  if (handed && !slot.in_kept_alive_set) {
    slot.in_kept_alive_set = set.Add(slot.socket.fd(), slot.index);
    *refused = !slot.in_kept_alive_set;
    handed = slot.in_kept_alive_set;
  }
  state = kHandingIn;
  if (!handed ||
      !slot.waiting.compare_exchange_strong(state, kWaiting, std::memory_order_acq_rel)) {
    // Ready already, or refused by the set: this thread goes on with it
    // (and reports it took with this one are not left behind meanwhile).
    slot.waiting.store(kNotWaiting, std::memory_order_relaxed);
    set.KeepWatched();
    slot.buffer = buffer;
    slot.stack = std::move(stack);
    return &slot;
  }
  // From here on another watcher may claim the connection: it is not
  // touched any more.
  set.Join(stopping_);
  HttpSessionSlot* next = nullptr;
  while (next == nullptr) {
    const int index = set.WaitReady(stopping_.load() != 0 ? 10 : kKeptAliveScanMs);
    if (index >= 0 && index < session_count_) next = Claim(slots_[index]);
    if (next == nullptr) next = ClaimOverdue(pooled);
  }
  set.Leave();
  next->buffer = buffer;
  if (stack) next->stack = std::move(stack);
  next->thread_id = platform::CurrentThreadId();
  return next;
}

HttpSessionSlot* WL_OrvHttpSvr::Claim(HttpSessionSlot& slot) {
  uint8_t state = kWaiting;
  for (;;) {
    if (state == kWaiting &&
        slot.waiting.compare_exchange_strong(state, kNotWaiting, std::memory_order_acq_rel)) {
      return &slot;
    }
    // Not in the set: its thread finds the mark before it hands it in. (A
    // report left from a closed socket of the same number marks a slot
    // for nothing; its thread then only reads once more.)
    uint8_t mark;
    if (state == kHandingIn) {
      mark = kReadyWhileHandingIn;
    } else if (state == kNotWaiting) {
      mark = kReadyWhileServed;
    } else if (state == kWaiting) {
      continue;
    } else {
      return nullptr;  // marked already
    }
    if (slot.waiting.compare_exchange_strong(state, mark, std::memory_order_acq_rel)) {
      return nullptr;
    }
  }
}

HttpSessionSlot* WL_OrvHttpSvr::ClaimOverdue(bool pooled) {
  const bool stopping = stopping_.load() != 0;
  if (!stopping) {
    // One watcher looks, once a second.
    std::atomic<int64_t>& last = kept_alive_scan_[pooled ? 0 : 1];
    const int64_t tick = platform::TickMs();
    int64_t before = last.load(std::memory_order_relaxed);
    if (tick >= before && tick - before < kKeptAliveScanMs) return nullptr;
    if (!last.compare_exchange_strong(before, tick, std::memory_order_relaxed)) return nullptr;
  }
  const int64_t now = platform::Now();
  const int64_t limit = HeadTimeoutSeconds(true);
  for (int i = 0; i < session_count_; ++i) {
    HttpSessionSlot& slot = slots_[i];
    if ((slot.wake != nullptr) != pooled || slot.waiting.load(std::memory_order_relaxed) != kWaiting) {
      continue;
    }
    // The session itself tells the time-out and the close.
    if (stopping || slot.closing.load() || now - slot.head_since.load() > limit) {
      if (Claim(slot) != nullptr) return &slot;
    }
  }
  return nullptr;
}

bool WL_OrvHttpSvr::TakeQueuedConnection(bool ipv4, HttpSessionSlot* own) {
  // Under load the next connection already waits in the listener's queue (a
  // client told to close connects again at once). The thread that just
  // turned free accepts it itself and admits it as the listener does
  // (counters, firewall, log lines). A pooled thread's slot is free by now
  // and the first free slot is mostly its own again: its wake is then
  // already there, and neither the listener's hand-over nor this thread's
  // sleep is paid. A thread above the pool keeps its slot reserved and
  // takes the connection there, on the same stack, where a thread of its own
  // would cost a start and an exit. (A pooled slot free at this moment is
  // mostly one whose thread is taking a queued connection itself: taking it
  // would send that one to a new thread above the pool.) With nothing
  // queued the accept fails at once. The stop waits for this thread (it is
  // live) before it closes the listeners, and finds a slot it admits here
  // like any other.
  Listener& l = listeners_[ipv4 ? 0 : 1];
  if (stopping_.load() != 0 || l.tcb.StopRequested()) return false;
  platform::Endpoint peer;
  bool would_block = false;
  platform::Socket socket = l.socket.Accept(&peer, &would_block);
  if (!socket.valid()) return false;
  l.taken_by_sessions.fetch_add(1, std::memory_order_relaxed);
  if (own != nullptr) DropConnection(*own);
  return AcceptOne(l, std::move(socket), peer, own);
}

bool WL_OrvHttpSvr::PoolBusyWithShortConnections() const {
  const int64_t now = platform::TickMs();
  for (int i = 0; i < config_.pool_size && i < session_count_; ++i) {
    const HttpSessionSlot& slot = slots_[i];
    if (slot.active.load(std::memory_order_relaxed) == 0) {
      // Free, or reserved on its way to active.
      if (slot.reserved.load(std::memory_order_relaxed) == 0) return false;
      continue;
    }
    const int64_t since = now - slot.connect_tick.load(std::memory_order_relaxed);
    if (since < 0 || since > kShortConnectionMs) return false;
  }
  return true;
}

bool WL_OrvHttpSvr::PoolKeepsTaking(const Listener& l) {
  // Counted per listener: session threads take from the listener of the
  // connection they served, so the other family's queue is not left to them.
  // (Threads above the pool count too: they take connections the same way.)
  const uint64_t taken = l.taken_by_sessions.load(std::memory_order_relaxed);
  platform::SleepMs(kLeaveToPoolMs);
  return l.taken_by_sessions.load(std::memory_order_relaxed) != taken;
}

void WL_OrvHttpSvr::DropConnection(HttpSessionSlot& slot) {
  slot.file.reset();
  slot.tls.reset();
  WL_LockGuard guard(session_lock_);
  ForgetConnection(slot);
}

void WL_OrvHttpSvr::CloseConnection(HttpSessionSlot& slot, bool park) {
  slot.file.reset();
  slot.tls.reset();
  WL_LockGuard guard(session_lock_);
  ForgetConnection(slot);
  // A pooled thread is marked parked before the slot is free, so the
  // listener that takes the slot next wakes it rather than starting another;
  // a thread that ends leaves no pooled thread behind.
  slot.parked = park ? 1 : 0;
  if (!park) slot.pooled = 0;
  slot.reserved.store(0, std::memory_order_release);
}

bool WL_OrvHttpSvr::TlsHandshake(HttpSessionSlot& slot) {
  const Listener& l = listeners_[slot.is_ipv4 ? 0 : 1];
  const int family = slot.is_ipv4 ? 4 : 6;
  const uint32_t number = slot.connection_number.load();
  std::string error;
  slot.tls = platform::TlsConnection::CreateServer(*l.tls_context, slot.socket.fd(), &error);
  if (!slot.tls) {
    LogF(kLogCommands, "Http ssl: failed to create ssl [i=%d ipv%d unicode=%u]\r\n", slot.index,
         family, number);
    return false;
  }
  // The whole handshake counts from the accept: a client that trickles its
  // hello byte by byte cannot make it last longer.
  const int64_t start = slot.connect_tick.load();
  for (;;) {
    platform::TlsStatus status = slot.tls->HandshakeStep();
    if (status == platform::TlsStatus::kOk) {
      LogF(kLogCommands + 1, "Http ssl: shakehand success done [i=%d ipv%d unicode=%u]\r\n",
           slot.index, family, number);
      return true;
    }
    if (status != platform::TlsStatus::kWantRead && status != platform::TlsStatus::kWantWrite) {
      LogF(kLogCommands, "Http ssl: shakecode failed <%d> [i=%d ipv%d unicode=%u]\r\n",
           slot.tls->last_error_code(), slot.index, family, number);
      return false;
    }
    if (slot.closing.load()) return false;
    if (platform::TickMs() - start > kHandshakeLimitMs) {
      LogF(kLogCommands, "Http ssl: ssl timeout [i=%d ipv%d unicode=%u]\r\n", slot.index, family,
           number);
      return false;
    }
    const bool write = status == platform::TlsStatus::kWantWrite;
    platform::WaitResult w = write ? slot.socket.WaitWritable(kHandshakeWaitMs)
                                   : slot.socket.WaitReadable(kHandshakeWaitMs);
    if (w == platform::WaitResult::kFailed) {
      LogF(kLogCommands,
           write ? "Http ssl: failed write socket [i=%d ipv%d unicode=%u]\r\n"
                 : "Http ssl: failed read socket [i=%d ipv%d unicode=%u]\r\n",
           slot.index, family, number);
      return false;
    }
  }
}

}  // namespace orvel::http
