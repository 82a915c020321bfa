// Data connections: the mode commands, the passive listener, opening the
// connection for a listing or transfer (active connect, passive accept with
// the peer check, TLS on top), the control connection watch while waiting,
// and the data state reset.
#include <cstdio>

#include "ftp/commands/command_codes.h"
#include "ftp/data/data_connection.h"

#include "core/log_level.h"
#include "core/mem_pool.h"
#include "ftp/data/data_port_args.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int kDataSocketBuffer = 0x12000;
constexpr int kWaitSliceMs = 500;
constexpr int64_t kConnectWaitSeconds = 65;
constexpr int kPassiveBindAttempts = 64;
constexpr int kActiveBindAttempts = 65;
constexpr int kPassiveBacklog = 2;

enum class OpenOutcome {
  kConnected,
  kAborted,   // control input, a refused connection, no socket
  kTimedOut,  // 65 seconds passed (or nothing to wait on)
  kEnded,     // kill flag or stop request: no answer
};

int FamilyNumber(const SessionSlot& slot) { return slot.family == 6 ? 6 : 4; }

void LogDataLine(WorkerContext& ctx, const char* format) {
  if (!LogAt(ctx.shared.log_level(), kLogCommands)) return;
  SessionLogF(ctx.shared, ctx.slot, format, FamilyNumber(ctx.slot), ctx.slot.index,
              ctx.slot.session_number.load());
}

void LogConnectFailed(WorkerContext& ctx, bool no_socket) {
  if (!LogAt(ctx.shared.log_level(), kLogTraffic)) return;
  const char* format;
  if (ctx.slot.family == 6) {
    format = no_socket ? "<Data thread6[%d:%u]> connect failed 2\r\n"
                       : "<Data thread6[%d:%u]> connect failed\r\n";
  } else {
    format = no_socket ? "<Data thread[%d:%u]> connect failed 2\r\n"
                       : "<Data thread[%d:%u]> connect failed\r\n";
  }
  SessionLogF(ctx.shared, ctx.slot, format, ctx.slot.index, ctx.slot.session_number.load());
}

// Resets the data state and the per-command flags the mode commands clear.
void StartNewMode(SessionSlot& slot) {
  ResetDataState(slot);
  slot.data_state.restart_offset = 0;
  slot.data_state.skip_150 = false;
}

// The wait of an active connection: the control connection is looked at
// first in every slice, then the data socket gets up to 500 ms.
OpenOutcome ConnectActive(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const Settings& s = ctx.settings();
  platform::Socket sock = platform::Socket::CreateTcp(slot.family);
  if (!sock.valid()) {
    LogConnectFailed(ctx, true);
    if (s.connectfail_kill) slot.Kill();
    return OpenOutcome::kAborted;
  }
  sock.SetNonBlocking();
  sock.SetReuseAddr();
  if (ds.upload) {
    sock.SetReceiveBuffer(kDataSocketBuffer);
    if (s.socket_sendtimeoutsecs > 299)
      sock.SetSendTimeout(static_cast<int>(s.socket_sendtimeoutsecs));
  } else if (!ds.protect) {
    // A protected download leaves the send buffer to the system's
    // autotuning, under which TLS records measured faster.
    sock.SetSendBuffer(kDataSocketBuffer);
  }
  // Records go when written, as on a passive connection (see there).
  if (ds.protect) sock.SetNoDelay();
  uint16_t first = ActiveStartPort(s.port_databasic, slot.index, platform::TickMs());
  if (first != 0)
    sock.BindFirstFree(platform::Endpoint::Any(slot.family), first, kActiveBindAttempts);
  // Whatever the PORT or EPRT argument named, the connection goes back to
  // the control connection's peer.
  platform::Endpoint peer = slot.client;
  peer.port = ds.port;
  platform::ConnectStatus status = sock.StartConnect(peer);
  if (status == platform::ConnectStatus::kFailed) {
    LogConnectFailed(ctx, false);
    if (s.connectfail_kill) slot.Kill();
    return OpenOutcome::kAborted;
  }
  if (status == platform::ConnectStatus::kConnected) {
    slot.data = std::move(sock);
    return OpenOutcome::kConnected;
  }
  const int64_t begin = platform::Now();
  for (;;) {
    if (slot.Ending()) return OpenOutcome::kEnded;
    if (CheckControl(slot) != ControlInput::kNone) return OpenOutcome::kAborted;
    platform::WaitResult w = sock.WaitWritable(kWaitSliceMs);
    if (w != platform::WaitResult::kTimeout) {
      // Writable means connected; a refused connection counts as aborted.
      if (w == platform::WaitResult::kReady && sock.FinishConnect()) {
        slot.data = std::move(sock);
        return OpenOutcome::kConnected;
      }
      return OpenOutcome::kAborted;
    }
    if (platform::Now() - begin > kConnectWaitSeconds) return OpenOutcome::kTimedOut;
  }
}

// The wait on the passive listener. A connection from any other address
// than the control connection's peer is dropped and the wait goes on.
OpenOutcome AcceptPassive(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  if (ds.accepted_early) {
    // The daemon accepted the client's connection ahead of this command
    // (early_data_tls.h); it is this command's unless the session's data
    // protection was turned off since.
    if (ds.protect && slot.data.valid()) return OpenOutcome::kConnected;
    ds.tls.reset();
    ds.tls_state = kDataTlsNone;
    slot.data.Close();
    ds.accepted_early = false;
  }
  if (!ds.listener.valid()) return OpenOutcome::kTimedOut;
  const int64_t begin = platform::Now();
  for (;;) {
    if (slot.Ending()) return OpenOutcome::kEnded;
    if (CheckControl(slot) != ControlInput::kNone) return OpenOutcome::kAborted;
    platform::WaitResult w = ds.listener.WaitReadable(kWaitSliceMs);
    if (w == platform::WaitResult::kReady) {
      for (;;) {
        platform::Endpoint peer;
        bool would_block = false;
        platform::Socket accepted = ds.listener.Accept(&peer, &would_block);
        if (!accepted.valid()) break;
        if (!peer.SameHost(slot.client)) continue;  // `accepted` closes here
        ds.listener.Close();
        accepted.SetNonBlocking();
        slot.data = std::move(accepted);
        return OpenOutcome::kConnected;
      }
    } else if (w == platform::WaitResult::kFailed) {
      return OpenOutcome::kTimedOut;
    }
    if (platform::Now() - begin > kConnectWaitSeconds) return OpenOutcome::kTimedOut;
  }
}

// Closes what a failed opening leaves behind.
void CloseDataSockets(SessionSlot& slot) {
  slot.data_state.tls.reset();
  slot.data_state.tls_state = kDataTlsNone;
  slot.data_state.accepted_early = false;
  slot.data.Close();
  slot.data_state.listener.Close();
  slot.data_state.port_mapping.Reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// Mode commands (daemon thread).

void CmdPort(CommandContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  ReleaseFixedEntry(ctx.shared, ctx.slot);
  if (ctx.settings().portmode_disable) {
    ctx.Reply("550 Port is disabled, please use pasv/epsv\r\n");
    return;
  }
  uint16_t port = 0;
  switch (ctx.argument.empty() ? PortArgument::kBadParameter
                               : ParsePortArgument(ctx.argument, &port)) {
    case PortArgument::kBadParameter:
      ctx.Reply("500 Bad parameter\r\n");
      return;
    case PortArgument::kOutOfRange:
      ds.port = 0;
      ctx.Reply("500 Out of range\r\n");
      return;
    case PortArgument::kOk:
      break;
  }
  StartNewMode(ctx.slot);
  ds.mode = kDataModeActive;
  ds.port = port;
  ctx.Reply("200 Command OK\r\n");
}

void CmdEprt(CommandContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  ReleaseFixedEntry(ctx.shared, ctx.slot);
  ResetDataState(ctx.slot);
  if (ctx.settings().portmode_disable) {
    ctx.Reply("550 Eprt is disabled, please use pasv/epsv\r\n");
    return;
  }
  if (ctx.argument.empty()) {
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  uint16_t port = 0;
  if (!ParseEprtArgument(ctx.argument, &port)) {
    ctx.ReplyF("502 Bad protocol , use (%d)\r\n", ctx.slot.family == 6 ? 2 : 1);
    return;
  }
  ds.restart_offset = 0;
  ds.skip_150 = false;
  ds.mode = kDataModeActive;
  ds.port = port;
  ctx.Reply("200 Command OK\r\n");
}

namespace {

uint16_t FixedPort(const CommandContext& ctx) {
  return FixedDataPort(ctx.shared, ctx.slot.family);
}

bool ReplyEpsv(const FtpShared& shared, SessionSlot& slot, unsigned port) {
  if (!shared.settings->epall_disable) {
    return ReplyF(shared, slot, "229 Entering extend pasv mode (|||%u|)\r\n", port);
  }
  return ReplyF(shared, slot, "229 Entering extend pasv mode (|%d||%u|)\r\n",
                slot.family == 6 ? 2 : 1, port);
}

bool ReplyPasv(const FtpShared& shared, SessionSlot& slot, unsigned port) {
  uint32_t a = slot.local.Ipv4HostOrder();
  return ReplyF(shared, slot, "227 Entering pasv mode (%u,%u,%u,%u,%u,%u)\r\n", a >> 24,
                (a >> 16) & 255, (a >> 8) & 255, a & 255, port >> 8, port & 255);
}

// The answer of PASV or EPSV, whichever the session is running.
bool ReplyPassive(const FtpShared& shared, SessionSlot& slot, unsigned port) {
  return slot.current_code == kCodePasv ? ReplyPasv(shared, slot, port)
                                        : ReplyEpsv(shared, slot, port);
}

// PASV and EPSV after their own checks: with MODC they answer the fixed data
// port themselves; otherwise they hand the listener to the worker with an
// empty argument.
void EnterPassive(CommandContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  // With MODC the session keeps its registration for the fixed port.
  if (!ds.modc) ReleaseFixedEntry(ctx.shared, ctx.slot);
  StartNewMode(ctx.slot);
  if (ds.modc) {
    ds.mode = kDataModeFixed;
    ds.port = FixedPort(ctx);
    ReplyPassive(ctx.shared, ctx.slot, ds.port);
    return;
  }
  ds.mode = kDataModePassive;
  ds.port = 0;
  CommandContext passive{ctx.family, ctx.shared, ctx.slot, ctx.row, std::string_view()};
  Delegate(passive, DelegateKind::kCommand);
}

}  // namespace

void CmdPasv(CommandContext& ctx) {
  if (ctx.slot.family == 6) {
    ctx.Reply("500 Use EPSV please\r\n");
    return;
  }
  EnterPassive(ctx);
}

void CmdEpsv(CommandContext& ctx) {
  if (!EpsvArgumentAccepted(ctx.argument, ctx.slot.family)) {
    ctx.Reply(ctx.slot.family == 6 ? "522 use (2)\r\n" : "522 use (1)\r\n");
    return;
  }
  EnterPassive(ctx);
}

// ---------------------------------------------------------------------------
// Worker side.

namespace {

enum class PassiveOutcome { kListening, kNoSocket, kNoPort, kListenFailed, kTryAgain };

// One passive listener: options, port choice, listen.
PassiveOutcome OpenPassiveListener(WorkerContext& ctx, platform::Socket* out, uint16_t* port_out) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  platform::Socket sock = platform::Socket::CreateTcp(slot.family);
  if (!sock.valid()) return PassiveOutcome::kNoSocket;
  sock.SetNonBlocking();
  // Protected data leaves the send buffer to the system's autotuning, under
  // which TLS records measured faster.
  if (!slot.data_state.protect) sock.SetSendBuffer(kDataSocketBuffer);
  // A protected connection (accepted ones inherit it) sends its records
  // when they are written: the handshake's records one after the other
  // without waiting for an acknowledgement of the first, the end of a file
  // and the close notify at once. File bytes are gathered into full
  // segments by the TLS file sender all the same (MSG_MORE).
  if (slot.data_state.protect) sock.SetNoDelay();
  sock.SetReceiveBuffer(kDataSocketBuffer);
  sock.SetReuseAddr();
  if (slot.family == 6) sock.SetV6Only();
  if (s.socket_sendtimeoutsecs > 299)
    sock.SetSendTimeout(static_cast<int>(s.socket_sendtimeoutsecs));
  uint16_t port = 0;
  uint16_t first = PassiveStartPort(s.port_databasic, slot.index, platform::TickMs());
  if (first != 0)
    port = sock.BindFirstFree(platform::Endpoint::Any(slot.family), first, kPassiveBindAttempts);
  // Left to the system, the port is still drawn from its range, but by us:
  // the system's choice for port 0 passes over every port that one of our
  // earlier data connections holds in TIME_WAIT, and a busy session (a
  // client listing before every upload) fills the range with them, so that
  // each choice searched longer than the one before. Port 0 stays the last
  // resort.
  bool drawn = false;
  if (port == 0) {
    port = sock.BindRandomPort(platform::Endpoint::Any(slot.family),
                               platform::SystemLocalPortRange(), kPassiveBindAttempts);
    drawn = port != 0;
  }
  if (port == 0 && sock.Bind(platform::Endpoint::Any(slot.family, 0))) {
    platform::Endpoint local;
    if (sock.LocalAddress(&local)) port = local.port;
  }
  if (port == 0) return PassiveOutcome::kNoPort;
  if (!sock.Listen(kPassiveBacklog)) {
    // Another listener may have been bound to the same drawn port at the
    // same moment and listened first; a new draw settles it.
    return drawn ? PassiveOutcome::kTryAgain : PassiveOutcome::kListenFailed;
  }
  *out = std::move(sock);
  *port_out = port;
  return PassiveOutcome::kListening;
}

constexpr int kPassiveListenAttempts = 4;

}  // namespace

void WorkerPassive(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  platform::Socket sock;
  uint16_t port = 0;
  PassiveOutcome outcome = PassiveOutcome::kTryAgain;
  for (int i = 0; i < kPassiveListenAttempts && outcome == PassiveOutcome::kTryAgain; ++i) {
    outcome = OpenPassiveListener(ctx, &sock, &port);
  }
  if (outcome == PassiveOutcome::kNoSocket) {
    ctx.Reply("450 Server busy\r\n");
    return;
  }
  // A listener that could not listen has cleared the restart offset; one
  // without a port has not.
  if (outcome != PassiveOutcome::kNoPort) ds.restart_offset = 0;
  if (outcome != PassiveOutcome::kListening) {
    ctx.Reply("450 Data socket not ready\r\n");
    return;
  }
  ds.listener = std::move(sock);
  // Behind a home router the port is forwarded before the client is told
  // it; a failed mapping only leaves it unforwarded.
  if (slot.family == 4 && UpnpWanted(ctx.settings())) {
    char description[32];
    std::snprintf(description, sizeof(description), "Orvl_Map4_%u", static_cast<unsigned>(port));
    ds.port_mapping = ctx.shared.Hooks().MapPassivePort(description, port, slot.local.ToText());
  }
  bool written = ReplyPassive(ctx.shared, slot, port);
  // The port counts only once the client has been told it.
  if (written) {
    ds.port = port;
  } else {
    slot.Kill();
  }
}

bool DataReady(const SessionSlot& slot) {
  const DataState& ds = slot.data_state;
  switch (ds.mode) {
    case kDataModeActive:
      return ds.port >= 1024;
    case kDataModePassive:
      // The daemon may have accepted the connection already.
      return ds.port >= 1024 && (ds.listener.valid() || ds.accepted_early);
    default:
      // The fixed data port needs the fixed data port service's wait entry
      // (DataNotReadyAnswer).
      return false;
  }
}

const char* DataNotReadyAnswer(CommandContext& ctx, const char* usual) {
  if (ctx.slot.data_state.mode != kDataModeFixed) return DataReady(ctx.slot) ? nullptr : usual;
  const char* answer = usual;
  switch (FixedEntryReadiness(ctx.shared, ctx.slot)) {
    case FixedReadiness::kReady:
      return nullptr;
    case FixedReadiness::kTimedOut:
      answer = "425 Connect failed\r\n";
      break;
    case FixedReadiness::kInactive:
      answer = "550 Check failed\r\n";
      break;
    case FixedReadiness::kNone:
      break;
  }
  // The registration is spent either way; the next transfer needs a new one.
  ReleaseFixedEntry(ctx.shared, ctx.slot);
  return answer;
}

bool SendStartLine(WorkerContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  const char* channel = ds.protect ? "TLS" : "Clear";
  if (ds.skip_150) {
    ds.skip_150 = false;
    if (LogAt(ctx.shared.log_level(), kLogCommands)) {
      SessionLogF(ctx.shared, ctx.slot, "==>Skip 150 response %d [%s]\r\n", ds.mode, channel);
    }
    return true;
  }
  if (ds.mode == kDataModeActive) {
    return ctx.ReplyF("150 start port connect %d [%s]\r\n", ds.mode, channel);
  }
  return ctx.ReplyF("150 start pasv or fixed connect %d [%s]\r\n", ds.mode, channel);
}

bool OpenDataConnection(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  ds.data_time = platform::Now();
  OpenOutcome outcome = OpenOutcome::kTimedOut;
  switch (ds.mode) {
    case kDataModeActive:
      outcome = ConnectActive(ctx);
      break;
    case kDataModePassive:
      outcome = AcceptPassive(ctx);
      break;
    default:
      // Fixed data port connections arrive through the fixed data port
      // service, identified; the worker takes its session's.
      switch (TakeFixedConnection(ctx)) {
        case FixedOpen::kConnected:
          outcome = OpenOutcome::kConnected;
          break;
        case FixedOpen::kAborted:
          outcome = OpenOutcome::kAborted;
          break;
        case FixedOpen::kFailed:
          outcome = OpenOutcome::kTimedOut;
          break;
        case FixedOpen::kEnded:
          outcome = OpenOutcome::kEnded;
          break;
      }
      break;
  }
  if (outcome != OpenOutcome::kConnected) {
    CloseDataSockets(slot);
    if (outcome == OpenOutcome::kEnded) return false;
    LogDataLine(ctx, "[Ftp data] Ipv%d  Data connection failed i=%d [%u]\r\n");
    ctx.Reply(outcome == OpenOutcome::kAborted ? "460 Connect aborted!\r\n"
                                               : "425 Connect failed\r\n");
    return false;
  }
  LogDataLine(ctx, "[Ftp data] Ipv%d  Data connection success i=%d [%u]\r\n");
  if (ds.protect) {
    bool aborted = false;
    if (!StartDataTls(ctx, slot.data, &ds.tls, &aborted)) {
      CloseDataSockets(slot);
      if (slot.Ending()) return false;
      ctx.Reply(aborted ? "460 Connect aborted!\r\n" : "425 Connect failed\r\n");
      return false;
    }
  }
  ds.data_time = platform::Now();
  return true;
}

int64_t DataSendAll(WorkerContext& ctx, const void* data, size_t len) {
  SessionSlot& slot = ctx.slot;
  if (slot.data_state.tls) {
    int64_t n = DataTlsWriteAll(ctx, data, len, nullptr);
    if (n > 0) slot.data_state.data_time = platform::Now();
    return n < 0 ? 0 : n;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < len) {
    if (slot.Ending()) break;
    bool would_block = false;
    int64_t n = slot.data.Send(p + done, len - done, &would_block);
    if (n > 0) {
      done += static_cast<size_t>(n);
      slot.data_state.data_time = platform::Now();
      continue;
    }
    if (n < 0 && would_block) {
      platform::WaitResult w = slot.data.WaitWritable(kWaitSliceMs);
      if (w == platform::WaitResult::kFailed) break;
      if (w == platform::WaitResult::kTimeout &&
          platform::Now() - slot.data_state.data_time.load() >
              ctx.settings().timeout_ftpdatasndtimeout) {
        break;
      }
      continue;
    }
    break;
  }
  return static_cast<int64_t>(done);
}

int64_t DataRecv(WorkerContext& ctx, void* buffer, size_t len, int wait_ms) {
  SessionSlot& slot = ctx.slot;
  if (slot.data_state.tls) {
    platform::TlsConnection& conn = *slot.data_state.tls;
    if (conn.Pending() == 0) {
      // The layer may have to write (a key update) before it can read.
      platform::WaitResult w = DataTlsWaitsToWrite(slot)
                                   ? slot.data.WaitWritable(wait_ms)
                                   : slot.data.WaitReadable(wait_ms);
      if (w == platform::WaitResult::kTimeout) return -2;
    }
    bool closed = false;
    int64_t n = DataTlsReadOnce(ctx, buffer, len, &closed);
    if (n > 0) {
      slot.data_state.data_time = platform::Now();
      return n;
    }
    if (closed) return 0;
    return n < 0 ? -1 : -2;
  }
  platform::WaitResult w = slot.data.WaitReadable(wait_ms);
  if (w == platform::WaitResult::kTimeout) return -2;
  bool would_block = false;
  int64_t n = slot.data.Recv(buffer, len, &would_block);
  if (n < 0 && would_block) return -2;
  if (n > 0) slot.data_state.data_time = platform::Now();
  return n;
}

void ResetDataState(SessionSlot& slot) {
  DataState& ds = slot.data_state;
  if (ds.tls) {
    DataTlsShutdown(slot);
    ds.tls.reset();
  }
  ds.tls_state = kDataTlsNone;
  ds.accepted_early = false;
  slot.data.Close();
  ds.listener.Close();
  ds.port_mapping.Reset();
  ds.file.Close();
  ds.file_offset = 0;
  if (ds.buffer != nullptr) {
    if (ds.buffer_pool != nullptr) {
      ds.buffer_pool->Release(ds.buffer);
    } else {
      delete[] ds.buffer;
    }
    ds.buffer = nullptr;
  }
  ds.buffer_pool = nullptr;
  ds.fill = 0;
  ds.sent = 0;
  ds.upload = false;
  ds.empty_at_start = false;
}

void EndSessionDataState(SessionSlot& slot) {
  ResetDataState(slot);
  DataState& ds = slot.data_state;
  ds.mode = kDataModeActive;
  ds.port = 0;
  ds.protect = false;
  ds.restart_offset = 0;
  ds.skip_150 = false;
  ds.modc = false;
  ds.binary_type = false;
  ds.data_time = 0;
  ds.transfer_bytes = 0;
  ds.transfer_start = 0;
  ds.session_bytes = 0;
}

void FinishDataCommand(WorkerContext& ctx) {
  // Every fixed-port transfer needs a registration of its own.
  ReleaseFixedEntry(ctx.shared, ctx.slot);
  if (ctx.slot.data_state.mode == kDataModeFixed) ctx.slot.data_state.protect = false;
}

}  // namespace orvel::ftp
