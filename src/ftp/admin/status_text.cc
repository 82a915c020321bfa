// Status texts built from the live server: sessions of both families, the
// HTTP service, firewalls, pools, logs and the process figures.
#include "ftp/admin/status_text.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "ftp/data/fixed_port_service.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/ip_address.h"
#include "platform/process_stats.h"
#include "protect/net_record.h"

namespace orvel::ftp {
namespace {

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

// A family's service, or null when the family is off.
FamilyView* Family(FtpShared& shared, int index) { return shared.families[index]; }

// A family that is off counts as zero sessions rather than failing.
int InUse(FtpShared& shared, int index) {
  FamilyView* f = Family(shared, index);
  return f ? f->sessions_in_use() : 0;
}

// A transfer counter of another session, written by its worker.
int64_t ReadCounter(const std::atomic<int64_t>& counter) {
  // Relaxed loads give each counter's own latest value without ordering against other fields, so
  // two counters of one session may come from slightly different moments.
  return counter.load(std::memory_order_relaxed);
}

// Free blocks and blocks in all of the FTP transfer pool.
int PoolFree(const WL_MemXPool* pool) {
  // Free blocks are total minus used; a null or unready pool reports 0 for both free and total.
  return pool && pool->ready() ? pool->block_count() - pool->UsedBlocks() : 0;
}
int PoolTotal(const WL_MemXPool* pool) { return pool && pool->ready() ? pool->block_count() : 0; }

// What the session lists and INFO show of a session, read under the slot
// lock so the slot cannot be handed to a new session meanwhile. The name and
// levels change only before login, so a logged-in session's are stable.
struct SessionFacts {
  bool live = false;
  bool logged_in = false;
  bool killed = false;
  bool tls = false;
  // closing is set from the kSlotClosing state and delegated whenever delegated_kind is not kNone;
  // the session lists print K for closing and N for not delegated.
  bool closing = false;
  bool delegated = false;
  bool pooled = false;
  int index = 0;
  uint32_t number = 0;
  std::string address;
  // level and user stay at their defaults unless the session is logged in, so the FTP session list
  // shows * as the user of a session still logging in.
  int level = 0;
  int64_t connect_time = 0;
  int64_t last_command = 0;
  std::string user;
  // bytes_a comes from the slot's transfer_bytes counter and bytes_b from session_bytes.
  int64_t bytes_a = 0;
  int64_t bytes_b = 0;
  uint32_t commands = 0;
  int code = 0;
};

SessionFacts ReadSession(FtpShared& shared, SessionSlot& slot) {
  SessionFacts f;
  WL_LockGuard lock(*shared.slot_lock);
  // A slot not in use returns the default facts with live false, which every caller skips.
  if (!slot.in_use.load(std::memory_order_acquire)) return f;
  f.live = true;
  f.logged_in = slot.logged_in.load() != 0;
  f.killed = slot.Killed();
  f.tls = slot.tls_state.load() == kTlsDone;
  f.closing = slot.state.load() == kSlotClosing;
  f.delegated = slot.delegated_kind.load() != DelegateKind::kNone;
  f.pooled = slot.pooled.load() != 0;
  f.index = slot.index;
  f.number = slot.session_number.load();
  f.address = slot.client.address().ToText();
  f.connect_time = slot.connect_time.load();
  f.last_command = slot.last_command_time.load();
  if (f.logged_in) {
    f.level = slot.access_level;
    f.user = slot.user_name;
  }
  f.bytes_a = ReadCounter(slot.data_state.transfer_bytes);
  f.bytes_b = ReadCounter(slot.data_state.session_bytes);
  f.commands = slot.commands_counted.load(std::memory_order_relaxed);
  f.code = slot.current_code.load(std::memory_order_relaxed);
  return f;
}

// Whole megabytes of a log, 0 for none.
int LogMegabytes(WL_Log* log) { return log ? static_cast<int>(log->SizeMb()) : 0; }

// The fixed data port service's figures (all 0 without it).
struct EconnFigures {
  bool on = false;
  int64_t identified4 = 0, refused4 = 0, identified6 = 0, refused6 = 0;
  int active4 = 0, active6 = 0;
};

// Reads each family's identified, refused and active counts from the fixed-port service, which is
// asked by family number 4 or 6.
EconnFigures ReadEconn(const FtpServices& services) {
  EconnFigures f;
  const WL_EFtpCon* service = services.fixed_port;
  if (service == nullptr) return f;
  // The service counts as on if either family has a nonzero fixed port; the counts are read even
  // when it is off, but ServerInformation prints them only when on.
  f.on = service->FixedPort(4) != 0 || service->FixedPort(6) != 0;
  f.identified4 = service->identified(4);
  f.refused4 = service->refused(4);
  f.identified6 = service->identified(6);
  f.refused6 = service->refused(6);
  f.active4 = service->ActiveEntries(4);
  f.active6 = service->ActiveEntries(6);
  return f;
}

// Produces pool size with busy count per family, then HTTP pool threads and parked threads, e.g.
// "8[2]:0[0]:16[3]" for an IPv4 pool of 8 with two delegated sessions, IPv6 off, and HTTP running.
std::string PoolText(FtpShared& shared) {
  int sizes[2] = {0, 0};
  int busy[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    FamilyView* f = Family(shared, i);
    if (f == nullptr) continue;
    sizes[i] = f->pool_size();
    // Only slots below both the pool size and the used count are scanned; a slot is busy when in
    // use and delegated to the worker.
    for (int k = 0; k < std::min(f->pool_size(), f->used_slots()); ++k) {
      SessionSlot& s = f->slot(k);
      if (s.in_use.load() && s.delegated_kind.load() != DelegateKind::kNone) ++busy[i];
    }
  }
  const HttpFigures http = shared.Hooks().Http();
  // When HTTP is stopped its two figures print as 0 instead of the configured thread count.
  return StrPrintf("%d[%d]:%d[%d]:%d[%d]", sizes[0], busy[0], sizes[1], busy[1],
                   http.running ? shared.settings->threadpool_http : 0,
                   http.running ? http.parked_threads : 0);
}

// Free blocks of each size class joined by slashes, e.g. "12/0/5" for three classes; an absent or
// unready pool gives "0".
std::string GlobalPoolText(const WL_MMemXPool* pool) {
  if (pool == nullptr || !pool->ready()) return "0";
  std::string text;
  for (int c = 0; c < WL_MMemXPool::kClasses; ++c) {
    if (c) text += '/';
    text += StrPrintf("%d", pool->block_count(c) - pool->UsedBlocks(c));
  }
  return text;
}

}  // namespace

// Builds the one-line INFM status: every figure is gathered first, then formatted in a single
// snprintf whose argument order must match the format string field for field.
std::string StatusLine(FtpShared& shared) {
  const Settings& s = *shared.settings;
  const EconnFigures econn = ReadEconn(shared);
  const HttpFigures http = shared.Hooks().Http();
  const ServiceFigures services = shared.Hooks().Services();
  const bool http_on = http.running;
  WL_IPFireWall* fw = shared.firewall;
  const int64_t now = platform::Now();
  // Clamped at 0 so a clock set before start_time yields zero uptime rather than a negative one.
  const int64_t up_seconds = std::max<int64_t>(0, now - shared.start_time);
  const platform::ProcessFigures pf = platform::ReadProcessFigures();
  const int64_t clock_ms = up_seconds * 1000;
  // CPU share is process CPU time over uptime: 5000 ms of CPU after 200 s up gives 100 * 5000 /
  // 200000 = 2.5%; zero uptime gives 0 and the result is capped at 100.
  double cpu_percent = clock_ms > 0 ? 100.0 * static_cast<double>(pf.cpu_ms) / clock_ms : 0.0;
  cpu_percent = std::min(cpu_percent, 100.0);
  const WL_MemXPool* fpool = shared.transfer_pool;
  // Transfer-pool use prints as (pool allocations:heap fallbacks), with (0:0) when there is no
  // pool; the HTTP pair below does the same when HTTP is stopped.
  const std::string fmp_use =
      fpool ? StrPrintf("(%" PRIu64 ":%" PRIu64 ")", fpool->pool_allocations(), fpool->heap_fallbacks())
            : "(0:0)";
  const std::string hmp_use =
      http_on ? StrPrintf("(%" PRIu64 ":%" PRIu64 ")", http.pool_allocations,
                          http.pool_heap_fallbacks)
              : "(0:0)";
  const std::string start_text = RecordTimeText(shared.start_time);
  const std::string pool_text = PoolText(shared);
  const std::string global_text = GlobalPoolText(shared.global_pool);
  // recording feeds the second-to-last figure of the line, 1 only when records exist and IP
  // recording is on.
  const bool recording = shared.records != nullptr && s.iprecord_enable;
  // The buffer has 256 bytes of slack over kMaxStatusLine so an over-long line can be detected
  // from snprintf's count.
  char line[kMaxStatusLine + 256];
  int n = std::snprintf(
      line, sizeof(line),
      "200 %u.%02u(w)[%u %s] ftp session %d:%d(%u)_%" PRId64 ":%" PRId64
      ", http session %d:%d (%d),fw:%d[%d:%d]:%u:%u:%u map items:%d:%d Ftp %" PRId64 ":%" PRId64
      " Http 0:%" PRId64 " CPE:%" PRId64 " disk warning[%" PRId64 ":%" PRId64 ":%" PRId64
      "] [ip time:%d hours] Econn session:%d:%" PRId64 ":%" PRId64 " Debug:%d Hash(%" PRId64
      " %" PRId64 ") Log:%d(%d:%d:%d:%d MB) Port:%d Mem:%" PRId64 " :%" PRId64 " :%" PRId64
      " CPU:%" PRId64 ".%03d [%" PRId64 ".%03d] (%" PRId64
      ": %.4f%%) Pool:%s Record:%s %d Sub:[%d:%d] DOS[%d:%d] Sus:%d Joint crc:%d (error=%u) "
      "Handle:%u ShareDir:%d Joint:%d  Backup:%d %d %" PRId64
      " %d Io:%d %u Mime:%d Protect:%d Fmp:%d:%d %s Hmp:%d:%d %s Global:%s Start:%s %d:%d:%d\r\n",
      kProgramMajor, kProgramMinor, kStatusBuild, "-", InUse(shared, 0), InUse(shared, 1),
      static_cast<unsigned>(s.user_max), static_cast<int64_t>(shared.counters[0].failed_logins.load()),
      static_cast<int64_t>(shared.counters[1].failed_logins.load()),
      http_on ? http.sessions_v4 : 0, http_on ? http.sessions_v6 : 0,
      http_on ? http.session_count : 0, fw && fw->ready() ? 1 : 0,
      fw && fw->ipv4_enabled() ? 1 : 0, fw && fw->ipv6_enabled() ? 1 : 0,
      fw ? fw->max_tries() : 0u, fw ? static_cast<unsigned>(fw->CountBlocked(false)) : 0u,
      fw ? static_cast<unsigned>(fw->CountBlocked(true)) : 0u,
      http_on ? http.map_in_use : 0, http_on ? http.map_long_time : 0,
      shared.bytes_uploaded.Read(), shared.bytes_downloaded.Read(),
      http.bytes_sent, int64_t{0},
      static_cast<int64_t>(shared.disk_read_failures.load()),
      static_cast<int64_t>(shared.disk_write_failures.load()), int64_t{0},
      services.address_hours, econn.active4 + econn.active6,
      econn.identified4 + econn.identified6, econn.refused4 + econn.refused6,
      s.debugmode_enable ? 1 : 0, static_cast<int64_t>(shared.quick_hashes.load()),
      static_cast<int64_t>(shared.full_hashes.load()), s.log_level, LogMegabytes(shared.main_log),
      LogMegabytes(shared.http_log),
      LogMegabytes(shared.fixed_port ? &shared.fixed_port->log() : nullptr), 0,
      s.fixdataconnect_enable ? 0 : 1, pf.resident_bytes,
      pf.swap_bytes, pf.available_bytes, pf.cpu_ms / 1000, static_cast<int>(pf.cpu_ms % 1000),
      clock_ms / 1000, static_cast<int>(clock_ms % 1000), up_seconds, cpu_percent,
      pool_text.c_str(), s.iprecord_enable ? "Y" : "N", s.record_loginip ? 1 : 0,
      s.media_subtitle ? 1 : 0, s.subtitle_multisearch ? 1 : 0,
      shared.counters[0].refused.load() + shared.counters[1].refused.load() > 0 ? 1 : 0,
      http.refused_no_session > 0 ? 1 : 0, 0, s.joint_eccmode ? 1 : 0,
      static_cast<unsigned>(shared.joint_checksum_errors.load()), pf.handles,
      shared.shares && !shared.shares->shares.empty() ? 1 : 0, s.joint_transfer ? 1 : 0,
      services.backup_running ? 1 : 0, services.backup_busy ? 1 : 0, services.backup_bytes,
      services.backup_count, services.disk_io_running ? 1 : 0,
      shared.disk_io_counters
          ? static_cast<unsigned>(shared.disk_io_counters->jobs_done.load(std::memory_order_relaxed))
          : 0u,
      s.http_mimetype, s.cmd_protect, PoolFree(fpool), PoolTotal(fpool),
      fmp_use.c_str(), http_on ? http.pool_free_blocks : 0,
      http_on ? http.pool_total_blocks : 0, hmp_use.c_str(), global_text.c_str(),
      start_text.c_str(), 1, recording ? 1 : 0, 128);
  // A formatting error or a line longer than kMaxStatusLine yields an empty string, never a
  // truncated one; callers turn empty into an error reply.
  if (n < 1 || static_cast<size_t>(n) > kMaxStatusLine) return std::string();
  return std::string(line, static_cast<size_t>(n));
}

// Lists both families slot by slot from start_slot, stopping at kMaxListLines lines or before the
// text would pass kMaxListBytes.
std::string FtpSessionLines(FtpShared& shared, int start_slot, bool plain) {
  int last = 0;
  for (int i = 0; i < 2; ++i) {
    if (Family(shared, i)) last = std::max(last, Family(shared, i)->used_slots());
  }
  // The start is checked against the larger family's used slots: with 10 and 4 used, start 6 lists
  // IPv4 slots 6 to 9 and no IPv6 ones, and start 12 falls back to 0.
  if (start_slot < 0 || start_slot >= last) start_slot = 0;
  std::string out;
  int lines = 0;
  // Both families share one line budget, so a full IPv4 list leaves no room for IPv6.
  for (int i = 0; i < 2 && lines < kMaxListLines; ++i) {
    FamilyView* f = Family(shared, i);
    if (f == nullptr) continue;
    for (int k = start_slot; k < f->used_slots() && lines < kMaxListLines; ++k) {
      const SessionFacts s = ReadSession(shared, f->slot(k));
      if (!s.live) continue;
      std::string line = StrPrintf(
          "%s%s(%d:%u) %c %c %c %c %c ip:%s time:%" PRId64 ":%" PRId64 " user: %s :%" PRId64
          ":%" PRId64 ":%d %d\r\n",
          plain ? "" : "200-", i == 1 ? "Ipv6" : "Ipv4", s.index, s.number, s.killed ? 'K' : 'N',
          s.tls ? 'T' : 'P', s.closing ? 'K' : '-', s.delegated ? '-' : 'N', s.pooled ? '+' : '-',
          s.address.c_str(), s.connect_time, s.last_command,
          s.user.empty() ? "*" : s.user.c_str(), s.bytes_a, s.bytes_b, s.logged_in ? 1 : 0,
          s.code);
      // Returning here ends both loops at once, so the list is cut on a whole line.
      if (out.size() + line.size() > kMaxListBytes) return out;
      out += line;
      ++lines;
    }
  }
  return out;
}

// Empty when HTTP is stopped; sessions are filtered by their own index, so a start past every
// index lists nothing and a negative one lists all.
std::string HttpSessionLines(FtpShared& shared, int start_slot, bool plain) {
  if (!shared.Hooks().Http().running) return std::string();
  std::string out;
  int lines = 0;
  for (const http::HttpSessionInfo& s : shared.Hooks().HttpSessions()) {
    if (s.index < start_slot) continue;
    if (lines >= kMaxListLines) break;
    std::string line = StrPrintf(
        "%s%s(%d:%u:%d:%u:%c) lastcode:%d ip:%s key:%" PRIx64 " step:%u %" PRId64 " start:%" PRId64
        " dtime:%" PRId64 "\r\n",
        plain ? "" : "200-", s.family == 6 ? "Ipv6" : "Ipv4", s.index, s.connection_number,
        s.served_map, s.thread_id, s.parked ? '+' : '-', s.last_code, s.client.ToText().c_str(),
        s.link_key, s.requests, s.bytes_sent, s.connect_time, s.last_activity);
    // Stops before a line that would pass kMaxListBytes, keeping whole lines only.
    if (out.size() + line.size() > kMaxListBytes) break;
    out += line;
    ++lines;
  }
  return out;
}

// Builds the INFO reply as 200- lines: counts, firewall warning, login totals, listener and daemon
// state, HTTP, Econn, threads, hashing, then each logged-in session, ending with byte totals.
std::string ServerInformation(FtpShared& shared) {
  constexpr size_t kSessionTextLimit = 73527;
  const Settings& s = *shared.settings;
  const HttpFigures http = shared.Hooks().Http();
  const ServiceFigures services = shared.Hooks().Services();
  const bool http_on = http.running;
  std::string out = StrPrintf(
      "200-Server information (Ipv4=%u Ipv6=%u Max=%u) Version:%d.%02d.%d Debug=%d paral=%d "
      "mempool:%d:%d\r\n",
      static_cast<unsigned>(InUse(shared, 0)), static_cast<unsigned>(InUse(shared, 1)),
      static_cast<unsigned>(s.user_max), kProgramMajor, kProgramMinor, kProgramBuild,
      s.debugmode_enable ? 1 : 0, 1, PoolFree(shared.transfer_pool),
      PoolTotal(shared.transfer_pool));
  bool full = false;
  // The warning appears if either the FTP or HTTP firewall is ready and reports full for either
  // argument of IsFull.
  for (WL_IPFireWall* fw : {shared.firewall, shared.http_firewall}) {
    if (fw && fw->ready() && (fw->IsFull(true) || fw->IsFull(false))) full = true;
  }
  if (full) out += "200-Warning:Ipwall full ,server under attack!\r\n";
  const FtpCounters& c4 = shared.counters[0];
  const FtpCounters& c6 = shared.counters[1];
  out += StrPrintf("200-Total login  Ipv4:%" PRId64 "(%" PRId64 ") Ipv6:%" PRId64 "(%" PRId64
                   ") deny:%" PRId64 "\r\n",
                   static_cast<int64_t>(c4.connections.load()),
                   static_cast<int64_t>(c4.failed_logins.load()),
                   static_cast<int64_t>(c6.connections.load()),
                   static_cast<int64_t>(c6.failed_logins.load()),
                   static_cast<int64_t>(c4.refused.load() + c6.refused.load()));
  FamilyView* f4 = Family(shared, 0);
  FamilyView* f6 = Family(shared, 1);
  out += StrPrintf("200-Ipv4 listen:%s Ipv4 daemon:%s , Ipv6 listen:%s Ipv6 daemon:%s Disk "
                   "warning [%" PRId64 ":%" PRId64 ":%" PRId64 "]\r\n",
                   YesNo(f4 && f4->listen_running()), YesNo(f4 && f4->daemon_running()),
                   YesNo(f6 && f6->listen_running()), YesNo(f6 && f6->daemon_running()),
                   static_cast<int64_t>(shared.disk_read_failures.load()),
                   static_cast<int64_t>(shared.disk_write_failures.load()), int64_t{0});
  // The connect count is the sum of accepted IPv4 and IPv6 connections.
  out += StrPrintf("200-Http service:%s connect times=%" PRId64 " protect mode=%s mempool:%d:%d\r\n",
                   http_on ? "Active" : "--",
                   static_cast<int64_t>(http.accepted_v4 + http.accepted_v6),
                   YesNo(s.httpprotect_enable), http_on ? http.pool_free_blocks : 0,
                   http_on ? http.pool_total_blocks : 0);
  // The Econn lines are added only when a fixed data port is set for some family.
  const EconnFigures econn = ReadEconn(shared);
  if (econn.on) {
    out += StrPrintf("200-Econn connect Ipv4:  %" PRId64 ": %" PRId64 " Ipv6 [%" PRId64
                     ": %" PRId64 "]  Active wait[%d:%d]\r\n",
                     econn.identified4, econn.refused4, econn.identified6, econn.refused6,
                     econn.active4, econn.active6);
    out += StrPrintf("200-Preread system:%s active session:%d total read and msg:%" PRId64
                     " : %" PRId64 "\r\n",
                     "No", 0, int64_t{0}, int64_t{0});
  }
  out += StrPrintf("200-Search thread:%s , time:%" PRId64
                   " Sendmail thread:%s Disk stand-by for linux:%s\r\n",
                   YesNo(services.search_running), services.search_scan_seconds,
                   YesNo(services.mail_running), "No");
  out += StrPrintf("200-File hash [%s]: backup %d normal %d , times(quick):%" PRId64
                   " (full)%" PRId64 "\r\n",
                   s.adminonly_hash ? "admin only" : "all user", s.backuphash_mode, s.ftphash_mode,
                   static_cast<int64_t>(shared.quick_hashes.load()),
                   static_cast<int64_t>(shared.full_hashes.load()));
  const int64_t now = platform::Now();
  for (int i = 0; i < 2; ++i) {
    FamilyView* f = Family(shared, i);
    if (f == nullptr) continue;
    // The limit is checked before each line, so the text can pass kSessionTextLimit by one session
    // line plus the closing line.
    for (int k = 0; k < f->used_slots() && out.size() <= kSessionTextLimit; ++k) {
      const SessionFacts x = ReadSession(shared, f->slot(k));
      // Only live, logged-in, unkilled sessions are listed; the time shown is seconds since
      // connect.
      if (!x.live || !x.logged_in || x.killed) continue;
      out += StrPrintf("200-[%02d] %s:%s level:%d time:%" PRId64 " %s %s [%" PRId64 ":%" PRId64
                       ":%u(%u)]\r\n",
                       x.index, i == 1 ? "Ipv6" : "Ipv4", x.address.c_str(), x.level,
                       now - x.connect_time, "FTP", x.user.c_str(), x.bytes_a, x.bytes_b,
                       x.commands, static_cast<unsigned>(x.code));
    }
  }
  // The closing line has no dash, ending the multi-line reply with upload, download and HTTP sent
  // bytes.
  out += StrPrintf("200 Up:%" PRId64 " Down:%" PRId64 " (Http:%" PRId64 ")--End\r\n",
                   shared.bytes_uploaded.Read(), shared.bytes_downloaded.Read(), http.bytes_sent);
  return out;
}

// Builds the HINF text: port state and accept counts per family, map and user figures, then one
// line per HTTP session while room remains.
std::string WebServiceInformation(FtpShared& shared) {
  constexpr size_t kBufferBytes = 73728;
  constexpr size_t kLineRoom = 229;
  const HttpFigures http = shared.Hooks().Http();
  std::string out = StrPrintf(
      "200-Orvel web service, ipv4:%s[%" PRId64 "] ipv6:%s[%" PRId64 "]\r\n",
      http.bound_port_v4 != 0 ? "Enable" : "Disable", static_cast<int64_t>(http.accepted_v4),
      http.bound_port_v6 != 0 ? "Enable" : "Disable", static_cast<int64_t>(http.accepted_v6));
  out += StrPrintf("200-Max map itmes:%d[%d] long time itimes[%d]\r\n", http.map_size,
                   http.map_in_use, http.map_long_time);
  // The session list is fetched once so the count line and the per-session lines describe the same
  // set of sessions.
  const std::vector<http::HttpSessionInfo> sessions = shared.Hooks().HttpSessions();
  out += StrPrintf("200-Max users:%d[%d:%d:%" PRId64 "]\r\n", http.session_count,
                   static_cast<int>(sessions.size()), http.parked_threads,
                   static_cast<int64_t>(http.refused_no_session));
  const int64_t now = platform::Now();
  for (const http::HttpSessionInfo& s : sessions) {
    // Session lines stop once no more than kLineRoom bytes remain below kBufferBytes, e.g. at
    // 73,500 bytes only 228 remain and the loop ends.
    if (kBufferBytes - out.size() <= kLineRoom) break;
    out += StrPrintf("200-Http [%d:%u] step:%u ip=%s map=%d unicode=%" PRIx64 " time=%" PRId64
                     "(%u:%" PRId64 ")\r\n",
                     s.index, s.connection_number, static_cast<unsigned>(s.step),
                     s.client.ToText().c_str(), s.served_map, s.link_key, now - s.connect_time,
                     s.requests, s.bytes_sent);
  }
  out += "200 End\r\n";
  return out;
}

// Builds a relative name under config/ that always starts with Snap_ and ends with .txt, the
// pattern KeepNewestSnapshots prunes.
std::string SnapshotFileName(const std::string& time_text, unsigned tick_mod, unsigned thread_id) {
  std::string name = "config/Snap_";
  for (char c : time_text) {
    switch (c) {
      // Spaces, colons, dashes, percent signs, line breaks and pipes become underscores, so "a
      // b:c" turns into "a_b_c".
      case ' ': case ':': case '-': case '%': case '\r': case '\n': case '|':
        name += '_';
        break;
      default:
        name += c;
    }
  }
  // With tick 417 and thread 88 the example ends as config/Snap_a_b_c_417_88.txt.
  name += StrPrintf("_%u_%u.txt", tick_mod, thread_id);
  return name;
}

}  // namespace orvel::ftp
