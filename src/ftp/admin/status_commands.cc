// The administrator's status commands.
#include "ftp/admin/status_commands.h"

#include <cinttypes>
#include <memory>

#include "config/c_scan.h"
#include "ftp/admin/snapshot_files.h"
#include "ftp/admin/status_text.h"
#include "ftp/commands/command_codes.h"
#include "ftp/data/fixed_port_service.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/ip_address.h"
#include "platform/thread.h"
#include "protect/net_record.h"

namespace orvel::ftp {
namespace {

// Only the kTlsDone state counts as running under TLS; INFO and HINF refuse to answer in that
// state.
bool UnderTls(const SessionSlot& slot) { return slot.tls_state.load() == kTlsDone; }

// An argument that does not scan as a 32-bit integer starts the list at slot 0; the list builders
// decide what an out-of-range start means.
int StartSlot(std::string_view argument) {
  int32_t n = 0;
  return ScanInt32(argument, &n) ? n : 0;
}

// Lines of one visitor list written into a 3,000-byte buffer.
constexpr size_t kListBuffer = 3000;

std::string ListText(WL_NetRecord* list, bool ftp_style_kind, bool ftp, int max_lines) {
  if (list == nullptr) return std::string();
  char buffer[kListBuffer];
  size_t n = ftp_style_kind ? list->WriteFtpStyle(buffer, sizeof(buffer), max_lines)
                            : list->WriteShort(buffer, sizeof(buffer), ftp, max_lines);
  // Clamping to the buffer size keeps the copy inside the buffer even if the writer reports more
  // bytes than it holds; a null list yields an empty string, which callers treat as no data.
  return std::string(buffer, std::min(n, sizeof(buffer)));
}

// The account kinds VFUL reports, in order, with their labels.
struct KindLabel {
  int32_t kind;
  const char* label;
};
// The array order is the order of VFUL's reply lines, one per configured account kind.
constexpr KindLabel kLastLoginKinds[] = {
    {kAccountGuest, "Guest"},   {kAccountTemp, "Temp"},       {kAccountChild, "Child"},
    {kAccountFriend, "Friend"}, {kAccountParent, "Parent"},   {kAccountMemory, "Memory"},
    {kAccountProxy, "Proxy"},   {kAccountMonitor, "Monitor"}, {kAccountAdmin, "Admin"},
};

}  // namespace

// Non-administrators get the same reply as an unknown command, so the status commands stay hidden
// from them.
void CmdAdminStatus(CommandContext& ctx) {
  if (!ctx.slot.admin.load()) {
    ctx.Reply("550 Unknown command\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

// Any of the three gate conditions failing answers 500 rather than the 550 used by the other
// status commands.
void CmdDlog(CommandContext& ctx) {
  const Settings& s = ctx.settings();
  if (!ctx.slot.admin.load() || !s.netclose_enable || s.disable_logclean) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerInfo(WorkerContext& ctx) {
  if (UnderTls(ctx.slot)) {
    ctx.Reply("450 This command is disabled under tls-ssl\r\n");
    return;
  }
  std::string text = ServerInformation(ctx.shared);
  ctx.Reply(text.empty() ? std::string("500 Failed to get server information\r\n") : text);
}

void WorkerInfm(WorkerContext& ctx) {
  std::string line = StatusLine(ctx.shared);
  ctx.Reply(line.empty() ? std::string("550 Unknown errors.\r\n") : line);
}

void WorkerHinf(WorkerContext& ctx) {
  if (UnderTls(ctx.slot)) {
    ctx.Reply("450 This command is disabled under tls_ssl\r\n");
    return;
  }
  // Three outcomes: no HTTP service gives 550, one present but stopped gives a 205 notice, and
  // only a running one gets the full report.
  const HttpFigures http = ctx.shared.Hooks().Http();
  if (!http.present) {
    ctx.Reply("550 Service not ready\r\n");
    return;
  }
  if (!http.running) {
    ctx.Reply("205 Orvel web service not started\r\n");
    return;
  }
  ctx.Reply(WebServiceInformation(ctx.shared));
}

void WorkerFsls(WorkerContext& ctx) {
  // FtpSessionLines returns nothing when no live session is listed, so an idle server also answers
  // 450; otherwise the timestamp line closes the multi-line reply.
  std::string lines = FtpSessionLines(ctx.shared, StartSlot(ctx.slot.argument), false);
  if (lines.empty()) {
    ctx.Reply("450 Unknown error\r\n");
    return;
  }
  lines += StrPrintf("200 Ftp:%" PRId64 "\r\n", platform::Now());
  ctx.Reply(lines);
}

void WorkerHsls(WorkerContext& ctx) {
  if (!ctx.shared.Hooks().Http().running) {
    ctx.Reply("450 Http not ready\r\n");
    return;
  }
  // Unlike FSLS, an empty list still gets the closing 200 line, since the running check above
  // already passed.
  std::string lines = HttpSessionLines(ctx.shared, StartSlot(ctx.slot.argument), false);
  lines += StrPrintf("200 Http:%" PRId64 "\r\n", platform::Now());
  ctx.Reply(lines);
}

void WorkerSnap(WorkerContext& ctx) {
  FtpShared& shared = ctx.shared;
  // The snapshot uses plain lines without the 200- prefix, since it goes to a file, and starts
  // every list at slot 0.
  std::string text = FtpSessionLines(shared, 0, true);
  text += text.empty() ? std::string("Unknown error\r\n")
                       : StrPrintf("Ftp:%" PRId64 "\r\n", platform::Now());
  if (shared.Hooks().Http().running) {
    text += HttpSessionLines(shared, 0, true);
    text += StrPrintf("Http:%" PRId64 "\r\n", platform::Now());
  } else {
    text += "Unknown error\r\n";
  }
  text += StatusLine(shared);
  // The visitor lists are appended only when records exist and IP recording is on, each capped at
  // 128 lines.
  if (shared.records != nullptr && shared.settings->iprecord_enable) {
    constexpr int kSnapLines = 128;
    text += ListText(&shared.records->login_ipv4, false, true, kSnapLines);
    text += ListText(&shared.records->login_ipv6, false, true, kSnapLines);
    text += ListText(&shared.records->bad_visitor, true, true, kSnapLines);
  }
  // The millisecond remainder and thread id make names written in the same second by different
  // workers differ.
  const std::string name =
      SnapshotFileName(RecordTimeText(platform::Now()),
                       static_cast<unsigned>(platform::TickMs() % 1000), platform::CurrentThreadId());
  const bool ok = !shared.base_dir.empty() &&
                  platform::WriteFileAtomic(shared.base_dir + name, text, 0600);
  // A client repeating SNAP replaces old snapshots instead of filling the disk.
  if (ok) {
    // SnapshotFileName always puts a slash after config, so the folder is base_dir plus config and
    // the newest argument is the bare file name that IsSnapshotName matches.
    const size_t slash = name.rfind('/');
    KeepNewestSnapshots(shared.base_dir + name.substr(0, slash), kMaxSnapshotFiles,
                        name.substr(slash + 1));
  }
  ctx.ReplyF("200 %s\r\n", ok ? "Success" : "Failed");
}

void WorkerVful(WorkerContext& ctx) {
  FtpShared& shared = ctx.shared;
  std::string out;
  {
    // The account lock is held across the whole loop, so one reply reads every account under a
    // single lock.
    WL_LockGuard lock(*shared.account_lock);
    for (const KindLabel& k : kLastLoginKinds) {
      const Account* a = shared.accounts->ByKind(k.kind);
      // The memory account counts as configured by the memory_enabled switch; every other kind
      // needs a non-empty user name, and all need to be active.
      const bool configured = a != nullptr && a->active &&
                              (k.kind == kAccountMemory ? shared.accounts->memory_enabled
                                                        : !a->user_name.empty());
      if (!configured) continue;
      if (a->last_login_time == 0 || !a->last_login_address) {
        out += StrPrintf("200-%s:--\r\n", k.label);
      } else {
        out += StrPrintf("200-%s:%s time %s\r\n", k.label, a->last_login_address->ToText().c_str(),
                         RecordTimeText(a->last_login_time).c_str());
      }
    }
  }
  ctx.Reply(out.empty() ? out + "200 No data found\r\n" : out + "200 End.\r\n");
}

void WorkerVisitorList(WorkerContext& ctx) {
  FtpShared& shared = ctx.shared;
  FtpNetRecords* f = shared.records;
  HttpNetRecords* h = shared.http_records;
  constexpr int kLines = 16;
  constexpr int kBadLines = 32;
  // The two lists of a two-family command (second null for one list).
  WL_NetRecord* first = nullptr;
  WL_NetRecord* second = nullptr;
  bool ftp = true;
  bool with_kind = false;
  const char* last = "";
  // Each command code picks its lists; when the record set for that protocol is null, first stays
  // null and the reply falls through to 200 No data.
  switch (ctx.slot.current_code) {
    case kCodeVfls:
      if (f) first = &f->login_ipv4, second = &f->login_ipv6;
      last = "200 Ftp l-vistor list\r\n";
      break;
    case kCodeVfcl:
      if (f) first = &f->connect_ipv4, second = &f->connect_ipv6;
      last = "200 Ftp c-vistor list\r\n";
      break;
    case kCodeVhls:
      if (h) first = &h->visitor_ipv4, second = &h->visitor_ipv6;
      ftp = false;
      last = "200 Http vistor list\r\n";
      break;
    case kCodeVbls:
      if (f) first = &f->bad_visitor;
      with_kind = true;
      last = "200 Ftp bad vistor list\r\n";
      break;
    case kCodeWnls:
      if (h) first = &h->short_map;
      ftp = false;
      last = "200 Http vod file vistor list\r\n";
      break;
    case kCodeWlls:
      if (h) first = &h->long_map;
      ftp = false;
      last = "200 Http share file vistor list\r\n";
      break;
    case kCodeFdls:
      if (f) first = &f->download;
      last = "200 ftp download ip list\r\n";
      break;
    case kCodeFuls:
      if (f) first = &f->upload;
      last = "200 ftp upload ip list\r\n";
      break;
    default:
      ctx.Reply("500 Unknown command\r\n");
      return;
  }
  std::string out;
  // Two-family lists alternate order per session: the flag flips on every call, so one call prints
  // IPv4 then IPv6 and the next IPv6 then IPv4, 16 lines each.
  if (second != nullptr) {
    if (ctx.slot.visitor_ipv6_first) std::swap(first, second);
    ctx.slot.visitor_ipv6_first = !ctx.slot.visitor_ipv6_first;
    out = ListText(first, false, ftp, kLines) + ListText(second, false, ftp, kLines);
  } else {
    out = ListText(first, with_kind, ftp, with_kind ? kBadLines : kLines);
  }
  ctx.Reply(out.empty() ? std::string("200 No data\r\n") : out + last);
}

void WorkerNmal(WorkerContext& ctx) {
  ctx.shared.Hooks().MailNow();
  ctx.Reply("200 Command OK\r\n");
}

void WorkerDlog(WorkerContext& ctx) {
  // The worker log joins here when the workers write one of their own.
  WL_Log* fixed_log = ctx.shared.fixed_port ? &ctx.shared.fixed_port->log() : nullptr;
  // Logs that are null, including the fixed-port log when that service is absent, are skipped.
  for (WL_Log* log : {ctx.shared.main_log, ctx.shared.http_log, fixed_log}) {
    if (log != nullptr) log->Clear();
  }
  ctx.Reply("200 Command done\r\n");
}

}  // namespace orvel::ftp
