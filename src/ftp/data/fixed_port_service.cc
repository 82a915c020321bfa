// The fixed data port service: start and stop, the listener threads with
// their pending connections, the identification, the time-out sweep and
// the service log.
#include "ftp/data/fixed_port_service.h"

#include <cstdarg>
#include <cstdio>

#include "core/log_escape.h"
#include "platform/clock.h"
#include "platform/socket_poll.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

// The capacity Start hands to the service log when it opens config/elog.txt.
constexpr size_t kLogCapacity = 1024 * 1024;
constexpr int kListenBacklog = 16;
// The wait on the listener when nothing is pending; with pending connections ListenLoop waits zero
// here and lets ReadPending's 160 ms poll pace the loop instead.
constexpr int kIdleWaitMs = 500;
constexpr int kPendingWaitMs = 160;
// After a wait that did not report the listener readable, the pass pauses this long so that a zero
// wait with pending connections does not spin.
constexpr int kNotReadableSleepMs = 20;
// The sweep is tried only every 15th pass and runs only when more than 11 seconds have passed
// since the last one.
constexpr int kSweepPasses = 15;
constexpr int64_t kSweepGapSeconds = 11;

// "[a.b.c.d]:port" or "[v6]:port", as the service logs addresses.
std::string AddressText(const platform::Endpoint& a) {
  // snprintf truncates an address text longer than the buffer rather than writing past it.
  char text[80];
  std::snprintf(text, sizeof(text), "[%s]:%u", a.ToText().c_str(), static_cast<unsigned>(a.port));
  return text;
}

// A session key in the log: its first four characters and a mask. The key
// lets a connection from the session's address take its data connection,
// so the log that anyone reading it could use must not hold it whole.
std::string MaskedKey(std::string_view key) {
  // substr clamps its count, so a key shorter than four characters is shown whole before the mask.
  return LogEscaped(key.substr(0, 4)) + "****";
}

// The identification line in the log: the index as received, the key masked.
std::string MaskedLine(std::string_view text) {
  // The first nine characters are logged as received and the rest is masked as the key; a text of
  // nine characters or fewer is logged escaped as it is.
  if (text.size() <= 9) return LogEscaped(text);
  return LogEscaped(text.substr(0, 9)) + MaskedKey(text.substr(9));
}

}  // namespace

FixedPortConfig FixedPortConfig::FromSettings(const Settings& s, const std::string& log_folder) {
  FixedPortConfig c;
  c.ipv4 = s.ipv4_enable;
  c.ipv6 = s.ipv6_enable;
  // Out-of-range settings fall back to fixed values instead of failing: a port of 1024 or below
  // becomes 2020, e.g. a configured 21 yields 2020.
  c.port4 = s.port_fixdataconnect <= 1024 ? 2020 : s.port_fixdataconnect;
  c.port6 = s.port_fixdataconnectipv6 <= 1024 ? 2020 : s.port_fixdataconnectipv6;
  c.connect_timeout = s.timeout_fixdataconnect;
  // Connect time-outs outside 15 to 360 seconds become 100, and wait time-outs outside 15 to 600
  // become 310.
  if (c.connect_timeout < 15 || c.connect_timeout > 360) c.connect_timeout = 100;
  c.wait_timeout = s.timeout_fixdatawait;
  if (c.wait_timeout < 15 || c.wait_timeout > 600) c.wait_timeout = 310;
  c.log = s.fixdatalog_enable && s.log_level >= 1;
  c.debug = s.debugmode_enable;
  c.upnp = s.upnp_enable && (s.nettype_ipv4 != 1 || s.localupnp_enable);
  // A send time-out applies only from 300 seconds up; any smaller setting leaves 0, meaning none.
  c.send_timeout = s.socket_sendtimeoutsecs > 299 ? static_cast<int>(s.socket_sendtimeoutsecs) : 0;
  // Outside 60 to 3000 the interval stays 0 and the log keeps its own flush interval.
  if (s.timeout_logflush >= 60 && s.timeout_logflush <= 3000) c.flush_interval = s.timeout_logflush;
  c.log_folder = log_folder;
  return c;
}

// Stop waits for the listener threads, which run on this object, so they have ended before its
// members are destroyed.
WL_EFtpCon::~WL_EFtpCon() { Stop(); }

// Must precede Start: OpenListener binds each listener to the family and port set here.
void WL_EFtpCon::Configure(const FixedPortConfig& config) {
  config_ = config;
  v4_.family = 4;
  v4_.port = config.port4;
  v6_.family = 6;
  v6_.port = config.port6;
}

// Lines longer than the 1024-byte buffer are truncated by vsnprintf; nothing is written while the
// log is not open, i.e. with logging off or before Start.
void WL_EFtpCon::LogF(const char* format, ...) {
  if (!LogOn()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  log_.Write(line, WL_Log::kWithTime);
}

void WL_EFtpCon::DebugF(const char* format, ...) {
  if (!config_.debug || !LogOn()) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  log_.Write(line, WL_Log::kWithTime);
}

// With both families off it succeeds without opening anything, so FixedPort reports 0 for both.
bool WL_EFtpCon::Start(int* error) {
  *error = 0;
  if (!config_.ipv4 && !config_.ipv6) return true;  // the service stays off
  if (config_.log) {
    if (config_.debug) log_.SetDebug(true);
    if (config_.flush_interval > 0) log_.SetFlushInterval(config_.flush_interval);
    log_.Open(config_.log_folder + "config/elog.txt", kLogCapacity);
  }
  // Both listeners are bound before any thread starts, so a bind failure on the IPv6 port returns
  // before the IPv4 thread runs.
  for (Listener* l : {&v4_, &v6_}) {
    const bool on = l->family == 4 ? config_.ipv4 : config_.ipv6;
    if (on && !OpenListener(*l, error)) return false;
  }
  for (Listener* l : {&v4_, &v6_}) {
    if (!l->socket.valid()) continue;
    // Starting the sweep clock now puts the first sweep more than 11 seconds later; running is set
    // before the thread starts so AddEntry accepts entries at once, and is cleared again if the
    // thread cannot start.
    l->last_sweep = platform::Now();
    l->running = 1;
    if (!StartServiceThread(&l->tcb, [this, l] { ListenLoop(*l); })) {
      l->running = 0;
      *error = kFixedErrorThread;
      return false;
    }
  }
  return true;
}

// Every failure records the system error and Start's error number; bind and listen failures close
// the socket, so Start's thread loop skips that family.
bool WL_EFtpCon::OpenListener(Listener& l, int* error) {
  l.socket = platform::Socket::CreateTcp(l.family);
  if (!l.socket.valid()) {
    last_system_error_ = l.socket.last_error();
    *error = kFixedErrorSocket;
    return false;
  }
  // Non-blocking, so AcceptAll can accept until the queue reports would-block.
  l.socket.SetNonBlocking();
  l.socket.SetReuseAddr();
  // The families stay apart: an IPv4 client never reaches the IPv6 port.
  if (l.family == 6) l.socket.SetV6Only();
  if (!l.socket.Bind(platform::Endpoint::Any(l.family, l.port))) {
    last_system_error_ = l.socket.last_error();
    *error = kFixedErrorBind;
    l.socket.Close();
    return false;
  }
  if (!l.socket.Listen(kListenBacklog)) {
    last_system_error_ = l.socket.last_error();
    *error = kFixedErrorListen;
    l.socket.Close();
    return false;
  }
  return true;
}

void WL_EFtpCon::RequestStop() {
  for (Listener* l : {&v4_, &v6_}) {
    // Clearing running first makes AddEntry refuse and FixedPort report 0 immediately, before the
    // threads have ended.
    l->running = 0;
    l->tcb.stop_request = 1;
    // Wakes the thread from its wait on the listener at once, so that the
    // server's stop does not wait out a slice.
    if (l->socket.valid()) l->socket.ShutdownBoth();
  }
}

bool WL_EFtpCon::Running() const { return v4_.tcb.IsRunning() || v6_.tcb.IsRunning(); }

// Polls in 1 ms steps until both threads have ended; only then are the pending sockets, which
// belong to the listener threads, closed and the tables cleared.
void WL_EFtpCon::Stop() {
  RequestStop();
  while (Running()) platform::SleepMs(1);
  for (Listener* l : {&v4_, &v6_}) {
    l->socket.Close();
    for (Pending& p : l->pending) {
      p.socket.Close();
      p.in_use = false;
    }
    l->table.Clear();
  }
  log_.Close();
}

uint16_t WL_EFtpCon::FixedPort(int family) const {
  const Listener& l = listener(family);
  return l.running.load() ? l.port : 0;
}

bool WL_EFtpCon::AddEntry(int family, int index, const platform::Endpoint& client,
                          std::string_view key, bool protect, bool response, uint16_t key_number,
                          WL_WaitMutex* wake) {
  Listener& l = listener(family);
  // The key length and index are checked here as well as in the table, so that a refusal gets its
  // debug line.
  if (!l.running.load() || key.size() != kFixedKeyChars || index < 0 ||
      index >= kFixedPortEntries) {
    DebugF(family == 6 ? "Error: addnewwaitconsessionipv6 function out of range [%d %d]\r\n"
                       : "Error: addnewwaitsessionIpv4 function out of range [%d %d]\r\n",
           index, kFixedPortEntries);
    return false;
  }
  const std::string key_text = MaskedKey(key);
  LogF(family == 6 ? "Add new entry[V6 :%d] ip=%s key=%s res=%s ssl=%s %04x\r\n"
                   : "Add new entry[V4 :%d] ip=%s key=%s res=%s ssl=%s %04x\r\n",
       index, client.ToText().c_str(), key_text.c_str(), response ? "ON" : "OFF",
       protect ? "TLS" : "NO", static_cast<unsigned>(key_number));
  // Add replaces whatever the slot held, so registering the same index again closes an earlier
  // connection.
  return l.table.Add(index, client, key, protect, response, key_number, wake, platform::Now());
}

void WL_EFtpCon::RemoveEntry(int family, int index) {
  Listener& l = listener(family);
  if (index < 0 || index >= kFixedPortEntries) {
    DebugF("Error: removesessionforclose function out of range [%d %d]\r\n", index,
           kFixedPortEntries);
    return;
  }
  uint16_t key_number = 0;
  bool was_active = false;
  // Remove returns true only when the entry was still waiting; the purge flag then lets the
  // listener thread drop that address's pending connections that no longer have an entry to
  // identify for.
  if (l.table.Remove(index, &key_number, &was_active)) l.purge = 1;
  // Every data command and session end releases the entry; only the
  // removal of a registration is worth a line.
  if (was_active) {
    LogF(family == 6 ? "V6 remove session called <%d %04x>\r\n"
                     : "V4 remove session called <%d %04x>\r\n",
         index, static_cast<unsigned>(key_number));
  }
}

bool WL_EFtpCon::IsConnected(int family, int index) const {
  return listener(family).table.IsConnected(index);
}

FixedReadiness WL_EFtpCon::Readiness(int family, int index, std::string_view key) const {
  return listener(family).table.Readiness(index, key);
}

TakeResult WL_EFtpCon::Take(int family, int index, std::string_view key, platform::Socket* out) {
  return listener(family).table.Take(index, key, out);
}

int WL_EFtpCon::ActiveEntries(int family) const { return listener(family).table.ActiveCount(); }

// ---------------------------------------------------------------------------
// Listener thread.

int WL_EFtpCon::PendingCount(const Listener& l) const {
  int n = 0;
  for (const Pending& p : l.pending) n += p.in_use ? 1 : 0;
  return n;
}

void WL_EFtpCon::ListenLoop(Listener& l) {
  // The router mapping of the fixed port belongs to the UPnP service, which
  // this server does not run; config_.upnp is kept for it.
  int passes = 0;
  while (!l.tcb.StopRequested()) {
    ++passes;
    if (passes % kSweepPasses == 0) {
      const int64_t now = platform::Now();
      // now < last_sweep catches the clock going backwards, which would otherwise hold off the
      // sweep until the clock caught up.
      if (now - l.last_sweep > kSweepGapSeconds || now < l.last_sweep) {
        Sweep(l);
        log_.TimedFlush();
        l.last_sweep = now;
      }
    }
    // exchange reads and clears the flag in one step, so a request raised while PurgeOrphans runs
    // survives for the next pass.
    if (l.purge.exchange(0) != 0) PurgeOrphans(l);
    const int pending = PendingCount(l);
    platform::WaitResult ready = l.socket.WaitReadable(pending > 0 ? 0 : kIdleWaitMs);
    // Checked right after the wait, since RequestStop's shutdown is what ends the wait early.
    if (l.tcb.StopRequested()) break;
    if (ready == platform::WaitResult::kReady) {
      AcceptAll(l);
    } else {
      platform::SleepMs(kNotReadableSleepMs);
    }
    // Pending connections are read on every pass, whether or not a new one arrived.
    if (PendingCount(l) > 0) ReadPending(l);
  }
}

void WL_EFtpCon::AcceptAll(Listener& l) {
  // The listener is non-blocking, so the loop drains every queued connection in one call.
  for (;;) {
    platform::Endpoint peer;
    bool would_block = false;
    platform::Socket socket = l.socket.Accept(&peer, &would_block);
    if (!socket.valid()) {
      // Out of descriptors the connection stays queued: pause, not spin.
      if (!would_block) platform::SleepMs(20);
      return;
    }
    AcceptOne(l, std::move(socket), peer);
    if (l.tcb.StopRequested()) return;
  }
}

void WL_EFtpCon::AcceptOne(Listener& l, platform::Socket socket, const platform::Endpoint& peer) {
  const bool v6 = l.family == 6;
  const std::string address = AddressText(peer);
  LogF(v6 ? "+New v6 connect accpet: %s\r\n" : "+New connect accpet: %s\r\n", address.c_str());
  // Only entries still waiting count, so a host whose entries have all received their connection
  // is refused.
  const int waiting = l.table.WaitingFor(peer);
  if (waiting == 0) {
    LogF(v6 ? "V6 connect denied(no entry): %s\r\n" : "Connection denied(no entry): %s\r\n",
         address.c_str());
    l.refused++;
    return;  // `socket` closes here
  }
  int from_peer = 0;
  int free_index = -1;
  // One pass counts this host's pending connections and finds the first free slot.
  for (int i = 0; i < kFixedPendingEntries; ++i) {
    const Pending& p = l.pending[i];
    if (p.in_use) {
      if (p.client.SameHost(peer)) ++from_peer;
    } else if (free_index < 0) {
      free_index = i;
    }
  }
  // Each waiting entry may have its connection and twelve more: a client
  // that opens one connection too many gets the thirteenth surplus one
  // closed, and a flood from one address cannot fill the table.
  if (from_peer + 1 - waiting > kFixedSurplusPerAddress) {
    LogF(v6 ? "V6 connect denied(too many): %s\r\n" : "Connect denied(too many): %s\r\n",
         address.c_str());
    l.refused++;
    return;
  }
  if (free_index < 0) {
    LogF(v6 ? "V6 connect denied(list full): %s\r\n" : "Connect denied(list full): %s\r\n",
         address.c_str());
    l.refused++;
    return;
  }
  // Non-blocking, so Recv in ReadPending never stalls the thread; the send time-out bounds the
  // identification answer.
  socket.SetNonBlocking();
  if (config_.send_timeout > 0) socket.SetSendTimeout(config_.send_timeout);
  Pending& p = l.pending[free_index];
  p.in_use = true;
  p.socket = std::move(socket);
  p.accept_time = platform::Now();
  p.client = peer;
  // The line is collected from the start of the buffer, and accept_time starts the connect
  // time-out checked by Sweep.
  p.received = 0;
}

void WL_EFtpCon::ReadPending(Listener& l) {
  platform::PollSet poll;
  // Free slots are skipped in the poll set, so index_of maps each poll position back to its
  // pending slot.
  int index_of[kFixedPendingEntries];
  int count = 0;
  for (int i = 0; i < kFixedPendingEntries; ++i) {
    if (!l.pending[i].in_use) continue;
    poll.Add(l.pending[i].socket, platform::kPollRead);
    index_of[count++] = i;
  }
  // The listener too, while there is room for more.
  if (count < kFixedPendingEntries) poll.Add(l.socket, platform::kPollRead);
  if (poll.Wait(kPendingWaitMs) <= 0) return;
  for (int k = 0; k < count; ++k) {
    if (!poll.Ready(static_cast<size_t>(k))) continue;
    const int i = index_of[k];
    Pending& p = l.pending[i];
    bool would_block = false;
    // Only the bytes still missing from the line are read, so anything sent after the line stays
    // in the socket.
    int64_t n = p.socket.Recv(p.buffer + p.received, kIdentLineBytes - p.received, &would_block);
    if (n < 0 && would_block) continue;
    // A read of 0 (the peer closed) or an error other than would-block refuses the connection.
    if (n <= 0) {
      Refuse(l, i);
      continue;
    }
    p.received += static_cast<size_t>(n);
    // A partial line stays pending until more arrives or Sweep closes it at the connect time-out.
    if (p.received == kIdentLineBytes) FinishIdentification(l, i);
  }
}

void WL_EFtpCon::Refuse(Listener& l, int pending_index) {
  Pending& p = l.pending[pending_index];
  // For a short buffer the parse yields only the text, so the index and key logged are the
  // IdentLine defaults.
  IdentLine line = ParseIdentLine(std::string_view(p.buffer, p.received));
  const std::string key = MaskedKey(line.key);
  LogF(l.family == 6 ? "V6 connect denied(bad command): %s <%d %s>\r\n"
                     : "Connect denied(bad command): %s <%d %s>\r\n",
       AddressText(p.client).c_str(), static_cast<int>(line.index), key.c_str());
  l.refused++;
  p.socket.Close();
  p.in_use = false;
}

void WL_EFtpCon::FinishIdentification(Listener& l, int pending_index) {
  Pending& p = l.pending[pending_index];
  const bool v6 = l.family == 6;
  IdentLine line = ParseIdentLine(std::string_view(p.buffer, kIdentLineBytes));
  const std::string text = MaskedLine(line.text);
  LogF(v6 ? "V6 wait(%s): %s <_%d>\r\n" : "V4 wait(%s): %s <_%d>\r\n",
       line.line_ok ? "OK" : "Fail", text.c_str(), pending_index);
  bool taken = false;
  // The unsigned comparison also rejects an index parsed from a negative number.
  if (line.parsed && line.index < static_cast<uint32_t>(kFixedPortEntries)) {
    platform::Socket& socket = p.socket;
    // Runs inside Identify under the table lock; a partial send counts as a failure, and CR and LF
    // are blanked only in the logged copy.
    auto respond = [&](std::string_view answer) {
      bool would_block = false;
      const bool sent =
          socket.Send(answer, &would_block) == static_cast<int64_t>(answer.size());
      std::string shown(answer);
      for (char& c : shown) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      LogF(v6 ? "V6 response: %s <_%d %d %s>\r\n" : "V4 response: %s <_%d %d %s>\r\n",
           shown.c_str(), pending_index, static_cast<int>(line.index), sent ? "OK" : "Fail");
      return sent;
    };
    // A line without its CRLF end is passed as failed: an entry that wants an answer still gets
    // one, but the connection is refused.
    taken = l.table.Identify(static_cast<int>(line.index), p.client, line.key, !line.line_ok,
                             &socket, platform::Now(), respond);
  }
  if (!taken) {
    Refuse(l, pending_index);
    return;
  }
  l.identified++;
  // On success Identify has moved the connection into the table entry; this only frees the pending
  // slot.
  p.socket.Close();
  p.in_use = false;
  // The entry waits no longer: the address's other pending connections may
  // have nothing left to identify for, and go now rather than at their
  // connect time-out.
  l.purge = 1;
}

void WL_EFtpCon::PurgeOrphans(Listener& l) {
  for (Pending& p : l.pending) {
    // Drops pending connections whose host has no waiting entry left.
    if (!p.in_use || l.table.WaitingFor(p.client) > 0) continue;
    p.socket.Close();
    p.in_use = false;
  }
}

void WL_EFtpCon::Sweep(Listener& l) {
  const bool v6 = l.family == 6;
  const int64_t now = platform::Now();
  for (int i = 0; i < kFixedPendingEntries; ++i) {
    Pending& p = l.pending[i];
    // For example, with a connect time-out of 100, a connection accepted at second 1000 is closed
    // by the first sweep at 1101 or later.
    if (!p.in_use || now - p.accept_time <= config_.connect_timeout) continue;
    LogF(v6 ? "V6 connect timeout : %s  (%d)\r\n" : "Connect timeout : %s  (%d)\r\n",
         AddressText(p.client).c_str(), i);
    p.socket.Close();
    p.in_use = false;
  }
  // The table returns the dropped entries after releasing its lock, so they are logged outside it.
  for (const FixedPortTable::Timeout& t : l.table.SweepConnected(now, config_.wait_timeout)) {
    LogF(v6 ? "V6 wait use timeout : %s  (%d)\r\n" : "Wait use timeout : %s  (%d)\r\n",
         t.client.ToText().c_str(), t.index);
  }
}

}  // namespace orvel::ftp
