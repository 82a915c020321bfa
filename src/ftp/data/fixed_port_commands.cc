// CONN, CONS, RESP, MODC, CCHK, the worker's wait for the identified
// connection, and the release of a session's wait entry.
#include "ftp/data/fixed_port_commands.h"

#include <cinttypes>

#include "config/c_scan.h"
#include "core/log_level.h"
#include "ftp/commands/command_codes.h"
#include "ftp/commands/command_table.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_service.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

// The limit, in seconds, for TakeFixedConnection, counted from its first try.
constexpr int64_t kTakeWaitSeconds = 65;
// The pause between Take tries: a wait on the slot's wait object, which the service can release
// early, or a plain sleep when the slot has none.
constexpr int kTakeSliceMs = 75;
// The most zero-timeout waits WorkerConn spends draining stale releases.
constexpr int kDrainWaits = 1000;

// "%d" of RESP, MODC and CCHK; false for a missing or non-numeric argument.
bool NumberArgument(const CommandContext& ctx, int32_t* n) {
  return !ctx.argument.empty() && ScanInt32(ctx.argument, n);
}

}  // namespace

// 0 when there is no fixed port service. This value is what CONN without an argument reports, and
// what the 222 reply carries.
uint16_t FixedDataPort(const FtpServices& services, int family) {
  return services.fixed_port != nullptr ? services.fixed_port->FixedPort(family) : 0;
}

// The key is cleared even without a service, so afterwards FixedEntryReadiness reports kNone and
// TakeFixedConnection fails at once.
void ReleaseFixedEntry(FtpServices& services, SessionSlot& slot) {
  if (services.fixed_port != nullptr) services.fixed_port->RemoveEntry(slot.family, slot.index);
  slot.fixed_key.clear();
}

FixedReadiness FixedEntryReadiness(const FtpServices& services, const SessionSlot& slot) {
  if (services.fixed_port == nullptr || slot.fixed_key.empty()) return FixedReadiness::kNone;
  return services.fixed_port->Readiness(slot.family, slot.index, slot.fixed_key);
}

// Every CONN or CONS, even a refused one, first drops the restart offset and the data setup.
// Without an argument it only reports the port: 206 for IPv6 sessions, 204 otherwise. With an
// argument it releases any old entry, switches to fixed mode with port 0 and hands the
// registration to the worker (WorkerConn).
void CmdConn(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const bool cons = ctx.row.code == kCodeCons;
  ds.restart_offset = 0;
  ResetDataState(slot);
  ds.skip_150 = false;
  // The port alone needs no login (a client asks before it decides); a
  // registration does, before anything else is said about it.
  if (!ctx.argument.empty() && (!slot.logged_in.load() || !slot.worker.IsRunning())) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // CONS is refused when the family's ftpssl setting is 0 or below.
  if (cons && (slot.family == 6 ? ctx.settings().ftpssl_ipv6 : ctx.settings().ftpssl_ipv4) <= 0) {
    ctx.Reply("422 Use conn please\r\n");
    return;
  }
  if (ctx.argument.empty()) {
    const unsigned port = FixedDataPort(ctx.services(), slot.family);
    ctx.ReplyF(slot.family == 6 ? "206 %u\r\n" : "204 %u\r\n", port);
    return;
  }
  ReleaseFixedEntry(ctx.services(), slot);
  ds.mode = kDataModeFixed;
  ds.port = 0;
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerConn(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const bool cons = slot.current_code == kCodeCons;
  uint64_t value = 0;
  if (!ScanHex64(slot.argument, &value)) {
    ctx.Reply("550 Bad parameter\r\n");
    return;
  }
  // Only the low 16 bits of the hex argument go to AddEntry as the key number, so "1a2b3c" gives
  // 0x2b3c. The whole value goes into the key.
  const uint16_t key_number = static_cast<uint16_t>(value & 0xFFFF);
  const uint64_t token = FixedPortToken(slot.index, platform::Now(), platform::TickMs(),
                                        ctx.config().server_counter);
  const std::string key = FixedPortKey(value, token);
  // A release left over from an earlier connection must not wake the next
  // wait before its connection is there.
  if (slot.wait) {
    // Stops at the first wait that finds nothing pending, or after 1000 waits.
    for (int i = 0; i < kDrainWaits && slot.wait->Wait(0); ++i) {
    }
  }
  // The entry keeps the client's endpoint, the key, whether TLS applies, whether responses are on
  // (the inverse of RESP's flag), the key number and the wait object the service releases.
  const bool added =
      ctx.services().fixed_port != nullptr &&
      ctx.services().fixed_port->AddEntry(slot.family, slot.index, slot.client, key, cons,
                                      !slot.fixed_response_off, key_number, slot.wait.get());
  if (!added) {
    ctx.Reply("500 conn command failed\r\n");
    return;
  }
  // The key and the fixed mode are stored only once the entry exists, and protection follows CONS.
  slot.fixed_key = key;
  ds.mode = kDataModeFixed;
  ds.protect = cons;
  // The port, the slot index and the token are all written in hexadecimal.
  ctx.ReplyF("222 %x %x %" PRIx64 "\r\n", static_cast<unsigned>(FixedDataPort(ctx.services(), slot.family)),
             static_cast<unsigned>(slot.index), token);
}

void CmdResp(CommandContext& ctx) {
  int32_t n = 0;
  if (!NumberArgument(ctx, &n)) {
    ctx.Reply("550 Bad parameter\r\n");
    return;
  }
  // Any number other than 0 turns responses on. WorkerConn reads the flag when it adds the next
  // entry.
  ctx.slot.fixed_response_off = n == 0;
  ctx.ReplyF("200 Response : %s\r\n", n != 0 ? "ON" : "OFF");
}

void CmdModc(CommandContext& ctx) {
  int32_t n = 0;
  if (!NumberArgument(ctx, &n)) {
    ctx.Reply("550 Bad parameter\r\n");
    return;
  }
  // PASV and EPSV read this flag; a nonzero number answers 201, zero answers 200.
  ctx.slot.data_state.modc = n != 0;
  ctx.Reply(n != 0 ? "201 Modc set to ON\r\n" : "200 Modc set to OFF\r\n");
}

void CmdCchk(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  int32_t n = 0;
  if (!NumberArgument(ctx, &n)) {
    ctx.Reply("550 Bad parameter\r\n");
    return;
  }
  // A positive number leaves fixed mode for passive mode with the data state reset, a negative one
  // only turns off the 150 reply, and zero reports the connection (fixed mode only, else 450).
  if (n > 0) {
    ds.skip_150 = false;
    ds.restart_offset = 0;
    ResetDataState(slot);
    ds.mode = kDataModePassive;
    ds.port = 0;
    // Without its key the entry can never be used: it goes with it.
    ReleaseFixedEntry(ctx.services(), slot);
    ctx.Reply("204 Done\r\n");
    return;
  }
  if (n < 0) {
    ds.skip_150 = true;
    ctx.Reply("205 Set no 150 response\r\n");
    return;
  }
  if (ds.mode != kDataModeFixed) {
    ctx.Reply("450 Wrong connect mode\r\n");
    return;
  }
  // False without a service or a key, so a fixed mode whose registration failed reports 0.
  const bool connected = ctx.services().fixed_port != nullptr && !slot.fixed_key.empty() &&
                         ctx.services().fixed_port->IsConnected(slot.family, slot.index);
  ctx.ReplyF("200 %d\r\n", connected ? 1 : 0);
}

FixedOpen TakeFixedConnection(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  WL_EFtpCon* service = ctx.services().fixed_port;
  if (service == nullptr || slot.fixed_key.empty()) return FixedOpen::kFailed;
  const int64_t begin = platform::Now();
  for (;;) {
    // Each round checks, in order, whether the session is ending, then control input (any input
    // aborts, and a read error also kills the slot), and only then tries Take.
    if (slot.Ending()) return FixedOpen::kEnded;
    switch (CheckControl(slot)) {
      case ControlInput::kInput:
        return FixedOpen::kAborted;
      case ControlInput::kError:
        slot.Kill();
        return FixedOpen::kAborted;
      case ControlInput::kNone:
        break;
    }
    platform::Socket socket;
    switch (service->Take(slot.family, slot.index, slot.fixed_key, &socket)) {
      case TakeResult::kTaken:
        // The taken socket is made non-blocking before it becomes the slot's data socket.
        socket.SetNonBlocking();
        slot.data = std::move(socket);
        if (LogAt(ctx.shared.log_level(), kLogTraffic)) {
          SessionLogF(ctx.shared, slot, "[Ftp data] Ipv%d  Fixed port connect done i=%d [%u]\r\n",
                      slot.family == 6 ? 6 : 4, slot.index, slot.session_number.load());
        }
        return FixedOpen::kConnected;
      case TakeResult::kInactive:
      case TakeResult::kWrongKey:
        return FixedOpen::kFailed;
      case TakeResult::kWaiting:
        break;
    }
    if (slot.wait) {
      slot.wait->Wait(kTakeSliceMs);
    } else {
      platform::SleepMs(kTakeSliceMs);
    }
    // The deadline is checked after each pause, so the last try can land slightly past 65 seconds.
    if (platform::Now() - begin > kTakeWaitSeconds) return FixedOpen::kFailed;
  }
}

}  // namespace orvel::ftp
