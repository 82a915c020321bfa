// AUTH, PBSZ, PROT, CCC and CDC.
#include "ftp/commands/tls_commands.h"

#include <cctype>
#include <charconv>
#include <string>

#include "config/text_util.h"
#include "core/log_level.h"
#include "core/secure_random.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_tls.h"
#include "platform/clock.h"

namespace orvel::ftp {
namespace {

bool HandshakeFinished(const SessionSlot& slot) {
  return slot.tls.control_on() && slot.tls_state.load() == kTlsDone;
}


// AUTH refused for want of TLS: the session may end with the refusal.
void RefuseAuth(CommandContext& ctx, std::string_view reply) {
  ctx.Reply(reply);
  if (ctx.settings().noauth_shutdown) ctx.Kill();
}

void LogFirewallRefusal(CommandContext& ctx) {
  FtpShared& shared = ctx.shared;
  SessionSlot& slot = ctx.slot;
  if (!LogAt(shared.log_level(), kLogFirewall) || shared.main_log == nullptr) return;
  if (slot.family == 6) {
    shared.main_log->Printf(WL_Log::kWithTime, "FTPS user(%d:%u)  Denied by firewall2 [%s]\r\n",
                            slot.index, slot.session_number.load(), slot.client.ToText().c_str());
  } else {
    uint32_t a = slot.client.Ipv4HostOrder();
    shared.main_log->Printf(
        WL_Log::kWithTime, "FTPS user(%d:%u) Denied by firewall2 [%u.%u.%u.%u]\r\n", slot.index,
        slot.session_number.load(), a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  }
}

// The data side of a session that switches to TLS starts over: no data
// connection, passive mode, protected.
void ResetDataForTls(SessionSlot& slot) {
  ResetDataState(slot);
  slot.data_state.mode = kDataModePassive;
  slot.data_state.protect = true;
}

}  // namespace

void CmdAuth(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FtpShared& shared = ctx.shared;
  // 1. TLS cannot be started twice.
  if (slot.tls.control_on()) {
    ctx.Kill();
    return;
  }
  // 2. The firewall has the last word before any TLS work is spent.
  if (shared.firewall != nullptr && !shared.firewall->CheckLogin(slot.client.address())) {
    LogFirewallRefusal(ctx);
    ctx.Reply("550 Access denied by firewall\r\n");
    ctx.Kill();
    return;
  }
  // 3.
  if (ctx.argument.size() != 3) {
    ctx.Reply("500 Bad auth parameters\r\n");
    return;
  }
  if (!EqualsIgnoreCase(ctx.argument, "TLS") && !EqualsIgnoreCase(ctx.argument, "SSL")) {
    ctx.Reply("500 must be TLS or SSL\r\n");
    return;
  }
  // 4.
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  // 5.
  if (!ctx.family.TlsOffered()) {
    RefuseAuth(ctx, "504 Unknown command\r\n");
    return;
  }
  // 6.
  slot.tls_state = kTlsNone;
  slot.data_state.protect = false;
  std::string error;
  std::unique_ptr<platform::TlsConnection> conn =
      platform::TlsConnection::CreateServer(*ctx.family.tls_context(), slot.control.fd(), &error);
  if (conn == nullptr) {
    if (LogAt(shared.log_level(), kLogCommands)) {
      SessionLogF(shared, slot, "[TLS-SSL] Ipv%d failed to create ssl ptr i=%d [%u]\r\n",
                  slot.family, slot.index, slot.session_number.load());
    }
    RefuseAuth(ctx, "550 Auth error 5\r\n");
    return;
  }
  // Data connections that must resume this session get a context that no
  // other control connection's sessions carry.
  std::string reuse_context;
  if (ctx.settings().tls_requirereuse) {
    reuse_context = StrPrintf("orvel-ftp-%016llx",
                              static_cast<unsigned long long>(SecureRandom64()));
    if (!conn->SetSessionIdContext(reuse_context)) {
      RefuseAuth(ctx, "550 Auth error 5\r\n");
      return;
    }
  }
  // 7. The answer goes out in plain text; everything after it is TLS.
  if (!ctx.Reply("234 AUTH Command OK. Initializing SSL connection.\r\n")) return;
  ResetDataForTls(slot);
  // Bytes that came in plain text behind the AUTH line must never count as
  // commands of the protected session.
  slot.fill = 0;
  slot.receive_buffer[0] = '\0';
  int64_t now = platform::Now();
  slot.connect_time = now;
  slot.tls.control = std::move(conn);
  slot.tls.reuse_context = std::move(reuse_context);
  slot.tls.handshake_start = now;
  slot.tls_state.store(kTlsHandshakeStart, std::memory_order_release);
}

void CmdPbsz(CommandContext& ctx) {
  if (!HandshakeFinished(ctx.slot)) {
    ctx.Reply("450 Tls or ssl not ready\r\n");
    return;
  }
  std::string_view arg = ctx.argument;
  if (arg.empty()) {
    ctx.Reply("450 bad parameters\r\n");
    return;
  }
  uint64_t n = 1;
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (ec == std::errc() && end == arg.data() + arg.size() && n == 0) {
    ctx.Reply("200 PBSZ=0\r\n");
  } else {
    ctx.Reply("450 must be 0\r\n");
  }
}

void CmdProt(CommandContext& ctx) {
  DataState& d = ctx.slot.data_state;
  ReleaseFixedEntry(ctx.shared, ctx.slot);
  if (d.mode == kDataModeActive) d.mode = kDataModePassive;
  if (!HandshakeFinished(ctx.slot)) {
    ctx.Reply("450 Tls or ssl not ready\r\n");
    return;
  }
  if (ctx.argument.empty()) {
    ctx.Reply("450 bad parameters\r\n");
    return;
  }
  switch (std::toupper(static_cast<unsigned char>(ctx.argument[0]))) {
    case 'P':
    case 'S':
    case 'E':
      d.protect = true;
      ctx.Reply("200 Data protection level set to \"private\"\r\n");
      return;
    case 'C':
      d.protect = false;
      ctx.Reply("200 Data protection level set to \"clear\"\r\n");
      return;
    default:
      ctx.Reply("450 Bad parameters\r\n");
      return;
  }
}

void CmdCcc(CommandContext& ctx) { ctx.Reply("550 Unknown command\r\n"); }

}  // namespace orvel::ftp
