// Commands answered on the daemon thread: feature and status words, the
// session switches, the administrator's small commands, SITE and the proxy
// link commands.
#include "ftp/commands/inline_commands.h"
#include "ftp/commands/link_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/c_scan.h"
#include "core/bit_mix.h"
#include "core/thread_message.h"
#include "ftp/commands/std_commands.h"
#include "ftp/commands/std_session.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/family_view.h"
#include "platform/clock.h"
#include "vfs/share_lookup.h"

namespace orvel::ftp {

using vfs::FindShareOfPath;
using vfs::IsRootDirectory;
namespace {

// The unsigned char cast keeps toupper defined for bytes above 127; only ASCII letters change.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// TLS is announced only when the family offers it and the prompt is not switched off in the
// settings.
bool TlsAnnounced(const CommandContext& ctx) {
  return ctx.family.TlsOffered() && !ctx.settings().authtlsprompt_disable;
}

}  // namespace

void CmdFeat(CommandContext& ctx) {
  const bool tls = TlsAnnounced(ctx);
  // Standard sessions get StandardFeatures; the other sessions get one of four fixed lists.
  if (StandardSession(ctx.settings(), ctx.slot)) {
    ctx.Reply(StandardFeatures(tls, ctx.settings().mlsd_enable, ctx.slot.family));
    return;
  }
  // Family 6 lists CCHK, EPSV and EPRT with or without TLS. The other family lists EPSV and EPRT
  // only when TLS is not announced.
  if (ctx.slot.family == 6) {
    ctx.Reply(tls ? "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n "
                    "EPRT\r\n REST STREAM\r\n AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n"
                  : "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n CCHK\r\n EPSV\r\n "
                    "EPRT\r\n REST STREAM\r\n211 End\r\n");
  } else {
    ctx.Reply(tls ? "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n REST STREAM\r\n "
                    "AUTH TLS\r\n AUTH SSL\r\n PROT\r\n211 End\r\n"
                  : "211-Extensions supported\r\n UTF8\r\n SIZE\r\n CONN\r\n RESP\r\n EPSV\r\n EPRT\r\n "
                    "REST STREAM\r\n211 End\r\n");
  }
}

void CmdSyst(CommandContext& ctx) {
  ctx.Reply(StandardSession(ctx.settings(), ctx.slot) ? "215 UNIX Type: L8\r\n"
                                                      : "200 UNIX Type:L8\r\n");
}

void CmdNoop(CommandContext& ctx) {
  // The keepalive time moves only when ReplyF reports that the reply was sent.
  ResetDataState(ctx.slot);
  if (ctx.ReplyF("200 Command OK(%u)\r\n", ctx.slot.commands_counted.load())) {
    ctx.slot.last_keepalive_time = platform::Now();
  }
}

void CmdMode(CommandContext& ctx) {
  // Any non-empty mode is accepted; its value is not checked.
  ctx.Reply(ctx.argument.empty() ? "500 Bad parameter\r\n" : "200 Command OK\r\n");
}

void CmdOpts(CommandContext& ctx) {
  const bool standard = StandardSession(ctx.settings(), ctx.slot);
  // Standard clients switch UTF-8 on before they log in.
  if (!ctx.slot.logged_in.load() && !standard) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  ResetDataState(ctx.slot);
  if (ctx.argument.empty()) {
    ctx.Reply("500 Invalid parameter\r\n");
    return;
  }
  std::string u = Upper(ctx.argument);
  if (standard && u.starts_with("MLST")) {
    ctx.Reply(StandardMlstOptions(ctx.argument));
    return;
  }
  // Both words may appear anywhere and in any case. For example, "utf8 on" becomes "UTF8 ON" and
  // gets 200.
  if (u.find("UTF8") != std::string::npos && u.find("ON") != std::string::npos) {
    ctx.Reply("200 UTF8 is ready\r\n");
  } else {
    ctx.Reply("451 Unknown options\r\n");
  }
}

void CmdPwd(CommandContext& ctx) {
  ctx.ReplyF("257 \"%s\" is current path\r\n", ctx.slot.current_dir.c_str());
}

void CmdShak(CommandContext& ctx) {
  // The code shake value, then 1 or 0 for whether accounts use SHA-256.
  ctx.ReplyF("200 %llu %d\r\n", static_cast<unsigned long long>(ctx.settings().code_shake),
             ctx.settings().account_sha256 ? 1 : 0);
}

void CmdVers(CommandContext& ctx) {
  // Only the port depends on the session; it is the fixed data port of this family.
  const unsigned port = FixedDataPort(ctx.shared, ctx.slot.family);
  ctx.ReplyF("200 %d %d %u %u\r\n", 380, 1, port, 1025u);
}

void CmdRoot(CommandContext& ctx) {
  if (ctx.slot.admin.load()) {
    ctx.ReplyF("%d %d %s\r\n", 201, 380, "1 admin account");
  } else {
    ctx.ReplyF("%d %d %s\r\n", 202, 380, "0 common user account");
  }
}

void CmdSlst(CommandContext& ctx) {
  int64_t n = 0;
  // The mode is on unless the argument parses to a number of 1 or more. "SLST" and "SLST 0" switch
  // it on, "SLST 1" switches it off. File time output is switched on either way.
  bool on = !ScanInt64(ctx.argument, &n) || n < 1;
  ctx.slot.simple_list_mode = on;
  ctx.slot.file_time_output = true;
  ctx.ReplyF("201 Simple list mode is %s\r\n", on ? "on" : "off");
}

void CmdStim(CommandContext& ctx) {
  int64_t n = 0;
  // The same rule as SLST: no number, or one below 1, means on.
  bool on = !ScanInt64(ctx.argument, &n) || n < 1;
  ctx.slot.file_time_output = on;
  ctx.ReplyF("201 File time output mode is %s\r\n", on ? "on" : "off");
}

void CmdCkup(CommandContext& ctx) {
  SessionSlot& s = ctx.slot;
  int admin = s.admin.load() ? 1 : 0;
  // The reply code tells where the session stands: 205 at the root, 206 outside every share, and
  // 200 inside a share, which adds the share's levels.
  if (IsRootDirectory(s.current_dir)) {
    ctx.ReplyF("205 Access level:%d:%d:0:0:%d\r\n", s.access_level, s.upload_right, admin);
    return;
  }
  const Share* share = FindShareOfPath(*ctx.shared.shares, s.current_dir);
  if (share == nullptr) {
    ctx.ReplyF("206 Access level:%d:%d:0:0:%d\r\n", s.access_level, s.upload_right, admin);
    return;
  }
  ctx.ReplyF("200 Access level:%d:%d:%d:%d:%d\r\n", s.access_level, s.upload_right,
             share->download_level, share->upload_level, admin);
}

void CmdAccs(CommandContext& ctx) {
  SessionSlot& s = ctx.slot;
  if (IsRootDirectory(s.current_dir)) {
    ctx.ReplyF("201 Access level ||%d:%d:%d\r\n", s.access_level, s.backup_mode ? 1 : 0,
               s.speed_limit);
    return;
  }
  const Share* share = FindShareOfPath(*ctx.shared.shares, s.current_dir);
  if (share == nullptr) {
    ctx.Reply("450 Sub dir:not found | 0:0\r\n");
    return;
  }
  // A negative download level shows as "list"; the upload part depends only on the backup mode.
  ctx.ReplyF("200 Access %s+%s |%d:%d\r\n", share->download_level < 0 ? "list" : "download",
             s.backup_mode ? "upload" : "--", share->download_level, share->upload_level);
}

void CmdKill(CommandContext& ctx) {
  int64_t fam = 0, index = 0;
  std::string_view arg = ctx.argument;
  // The argument is a family number, a blank, then a slot index. The index must lie in 0 to
  // user_max − 1.
  size_t blank = arg.find_first_of(" \t");
  if (!ScanInt64(arg, &fam) || blank == std::string_view::npos ||
      !ScanInt64(arg.substr(blank), &index) || index < 0 ||
      index >= ctx.settings().user_max) {
    ctx.Reply("450 Bad parameters\r\n");
    return;
  }
  // Any nonzero family number picks the second family.
  FamilyView* target = ctx.shared.families[fam != 0 ? 1 : 0];
  bool killed = false;
  if (target != nullptr) {
    SessionSlot& victim = target->slot(static_cast<int>(index));
    // Only a slot in use and not yet killed counts, so a repeated KILL answers "No".
    if (victim.in_use.load() && !victim.Killed()) {
      victim.Kill();
      // A plain wake-up; the worker only looks at its flags.
      if (victim.worker.IsRunning()) PostThreadMessage(victim.worker.thread_id.load(), 1024);
      killed = true;
    }
  }
  ctx.ReplyF("200 Command OK [%s]\r\n", killed ? "Yes" : "No");
}

void CmdSudo(CommandContext& ctx) {
  int64_t n = 0;
  if (!ScanInt64(ctx.argument, &n)) {
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  // Only 0 asks for a rescan; any other number still gets the 200 reply.
  if (n == 0) ctx.shared.Hooks().Rescan();
  ctx.Reply("200 Sudo command ok.\r\n");
}

void CmdGip6(CommandContext& ctx) {
  const Settings& s = ctx.settings();
  // HTTP serves IPv6 exactly when FTP does.
  if (s.disable_getipv6addr || !s.ipv6_enable) {
    ctx.Reply("550 Unknown command\r\n");
    return;
  }
  // An IPv6 session reports its own local address; other sessions ask the hooks.
  std::string text = ctx.slot.family == 6 ? ctx.slot.local.ToText()
                                          : ctx.shared.Hooks().Ipv6Address();
  if (text.empty()) {
    ctx.Reply("500 Failed to get ipv6 address\r\n");
    return;
  }
  ctx.ReplyF("200 %s\r\n", text.c_str());
}

void CmdCipw(CommandContext& ctx) {
  // Each firewall that exists is cleared, and the reply reports success either way.
  if (ctx.shared.firewall) ctx.shared.firewall->ClearAll();
  if (ctx.shared.http_firewall) ctx.shared.http_firewall->ClearAll();
  ctx.Reply("200 Clean ipwall done\r\n");
}

void CmdShut(CommandContext& ctx) {
  if (!ctx.slot.logged_in.load() || !ctx.slot.admin.load() || !ctx.settings().netclose_enable) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  // An empty argument powers off; any argument at all means restart.
  bool ok = ctx.shared.Hooks().Power(ctx.argument.empty() ? PowerRequest::kPowerOff
                                                          : PowerRequest::kRestart);
  ctx.ReplyF("200 Close result:%s\r\n", ok ? "Succ" : "Fail");
}

void CmdBkup(CommandContext& ctx) {
  if (!ctx.slot.logged_in.load()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // The hook runs only after the admin and proxy checks pass. Its failure gets the same reply as a
  // refusal.
  if (!ctx.slot.admin.load() ||
      ctx.slot.account_kind == kAccountProxy || !ctx.shared.Hooks().BackUpNow()) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  ctx.Reply("200 Command done\r\n");
}

void CmdXsec(CommandContext& ctx) {
  // Two mixed values are printed in hex: one from the first counters' proof logins and the slot
  // index, one from this session's command count.
  uint64_t a = Mix64(ctx.shared.counters[0].proof_logins.load() +
                     11ull * static_cast<uint64_t>(ctx.slot.index));
  uint64_t b = Mix64(static_cast<uint64_t>(ctx.slot.commands_counted) + 23051156ull);
  ctx.ReplyF("200 %llx %llx\r\n", static_cast<unsigned long long>(a),
             static_cast<unsigned long long>(b));
}

void CmdSite(CommandContext& ctx) {
  std::string_view arg = ctx.argument;
  if (arg.empty()) {
    ctx.Reply("550 Bad site parameters\r\n");
    return;
  }
  std::string sub = Upper(arg.substr(0, 4));
  // The subcommand is the first four bytes, and only when the argument ends there or a blank
  // follows. "SITE AUTHX" clears it and falls through to 502.
  bool exact = arg.size() == 4 || (arg.size() > 4 && (arg[4] == ' ' || arg[4] == '\t'));
  if (!exact) sub.clear();
  SessionSlot& s = ctx.slot;
  const Settings& st = ctx.settings();
  bool logged_in = s.logged_in.load() != 0;
  if (sub == "AUTH") {
    // With TLS offered, family 6 gets 206 and the other family gets 204.
    ctx.Reply(ctx.family.TlsOffered() ? (s.family == 6 ? "206 OK\r\n" : "204 OK\r\n") : "450 Not support\r\n");
  } else if (sub == "SHUT") {
    if (!logged_in) {
      ctx.Reply("500 Login first\r\n");
    } else if ((s.admin.load() || st.noauth_shutdown) && st.netclose_enable) {
      // NoAuth_Shutdown lets any logged-in user switch the computer off;
      // NetClose_Enable must still allow shutting down at all.
      bool ok = ctx.shared.Hooks().Power(PowerRequest::kPowerOff);
      ctx.ReplyF("200 Close result:%s\r\n", ok ? "Succ" : "Fail");
    } else {
      ctx.Reply("500 Unknown command\r\n");
    }
  } else if (sub == "SALT") {
    // The server nonce is given without a login.
    ctx.ReplyF("200 %llu\r\n", static_cast<unsigned long long>(ctx.shared.server_nonce->load()));
  } else if (sub == "GTPD" || sub == "MTPS") {
    // These words are never served; the reply only tells whether the session is logged in.
    ctx.Reply(logged_in ? "550 Command unknown\r\n" : "450 Login first\r\n");
  } else if (sub == "HTTP") {
    if (!logged_in) {
      ctx.Reply("500 Login first\r\n");
    } else if (ctx.shared.http_running && ctx.shared.http_running() && !s.backup_mode) {
      bool v6 = s.family == 6;
      unsigned port = v6 ? st.http_serviceportipv6 : st.http_serviceport;
      bool tls = v6 ? st.http_ipv6ssl : st.http_ipv4ssl;
      if (tls) {
        // 211 and a 1 mark a TLS port; 200 and a 0 a plain one.
        ctx.ReplyF("211 %u 1\r\n", port);
      } else {
        ctx.ReplyF("200 %u 0\r\n", port);
      }
    } else {
      ctx.Reply("400 0\r\n");
    }
  } else {
    ctx.Reply("502 unknown site command\r\n");
  }
}

}  // namespace orvel::ftp

namespace orvel::ftp {
namespace {

// Called from inside each proxy command's lock, so the proxy reply builders get these session
// fields without touching the slot themselves.
ProxySession ProxyInputs(const CommandContext& ctx) {
  ProxySession p;
  p.logged_in = ctx.slot.logged_in.load() != 0;
  p.access_level = ctx.slot.access_level;
  p.account_kind = ctx.slot.account_kind;
  p.proxy_enable = ctx.settings().proxy_enable;
  p.server_address = ctx.slot.local.address();
  p.client_address = ctx.slot.client.address();
  return p;
}

}  // namespace

void CmdXlst(CommandContext& ctx) {
  // The lock is held while the reply is built, because the proxy table is shared between sessions.
  WL_LockGuard lock(*ctx.shared.proxy_lock);
  ctx.Reply(ProxyListReply(*ctx.shared.proxies, ProxyInputs(ctx)));
}

void CmdXget(CommandContext& ctx) {
  WL_LockGuard lock(*ctx.shared.proxy_lock);
  ctx.Reply(ProxyGetReply(*ctx.shared.proxies, ProxyInputs(ctx), ctx.argument));
}

void CmdXset(CommandContext& ctx) {
  WL_LockGuard lock(*ctx.shared.proxy_lock);
  // Only XSET passes the table by pointer, so it can change it while the lock is held.
  ctx.Reply(ProxySetReply(ctx.shared.proxies, ProxyInputs(ctx), ctx.argument));
}

void WorkerQuit(WorkerContext& ctx) {
  RemoveLastLinkOn(ctx, http::SessionEvent::kQuit);
  // Kill comes after the reply, so the goodbye is written while the session is still live.
  ctx.Reply(StandardSession(ctx.settings(), ctx.slot) ? "221 Goodbye\r\n" : "200 Command OK\r\n");
  ctx.slot.Kill();
}

}  // namespace orvel::ftp
