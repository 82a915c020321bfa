// The data channel's TLS layer: handshake on a new data connection and the
// block reads and writes of listings and transfers.
#include "ftp/data/data_tls.h"

#include "core/log_level.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int kHandshakeWaitMs = 120;
constexpr int64_t kHandshakeLimitSeconds = 65;
constexpr int kWantRetries = 3;
constexpr int kFullBlockWaitMs = 20;
constexpr int kFullBlockRetries = 16000;
constexpr int kShutdownAttempts = 5;

void LogDataTls(WorkerContext& ctx, const char* format) {
  if (!LogAt(ctx.shared.log_level(), kLogCommands)) return;
  SessionLogF(ctx.shared, ctx.slot, format, ctx.slot.family, ctx.slot.index,
              ctx.slot.session_number.load());
}

bool StopAsked(WorkerContext& ctx) {
  return ctx.slot.Killed() || ctx.slot.worker.StopRequested() || ctx.shared.Stopping();
}

// Input (or the end, or an error) waits on the control connection.
void NoteWant(SessionSlot& slot, platform::TlsStatus status) {
  slot.data_state.tls_state =
      status == platform::TlsStatus::kWantRead ? kDataTlsWantsRead : kDataTlsWantsWrite;
}

bool IsWant(platform::TlsStatus status) {
  return status == platform::TlsStatus::kWantRead || status == platform::TlsStatus::kWantWrite;
}

platform::TlsConnection* DataConnectionOf(WorkerContext& ctx) {
  return ctx.slot.data_state.tls.get();
}

// The handshake itself; false with `*aborted` for a stop or control input.
bool RunHandshake(WorkerContext& ctx, platform::Socket& socket, platform::TlsConnection& conn,
                  bool* aborted) {
  const int64_t start = platform::Now();
  for (;;) {
    if (StopAsked(ctx)) {
      *aborted = true;
      return false;
    }
    platform::TlsStatus status = conn.HandshakeStep();
    if (status == platform::TlsStatus::kOk) return true;
    if (status == platform::TlsStatus::kWantWrite) {
      if (socket.WaitWritable(kHandshakeWaitMs) == platform::WaitResult::kFailed) {
        LogDataTls(ctx, "[TLS-SSL data] Ipv%d disconnct, bad socket write i=%d [%u]\r\n");
        return false;
      }
    } else if (status == platform::TlsStatus::kWantRead) {
      if (socket.WaitReadable(kHandshakeWaitMs) == platform::WaitResult::kFailed) {
        LogDataTls(ctx, "[TLS-SSL data] Ipv%d disconnct, bad socket read i=%d [%u]\r\n");
        return false;
      }
    } else {
      LogDataTls(ctx, "[TLS-SSL data] Ipv%d disconnct, shakehand failed i=%d [%u]\r\n");
      if (LogAt(ctx.shared.log_level(), kLogCommands) && !conn.error_text().empty()) {
        SessionLogF(ctx.shared, ctx.slot, "[TLS-SSL data] i=%d [%u] error=%d:%d %s\r\n",
                    ctx.slot.index, ctx.slot.session_number.load(), conn.last_result(),
                    conn.last_error_code(), conn.error_text().c_str());
      }
      return false;
    }
    if (platform::Now() - start > kHandshakeLimitSeconds) {
      LogDataTls(ctx, "[TLS-SSL data] Ipv%d disconnct, timeout i=%d [%u]\r\n");
      return false;
    }
    // A client that gives up on the data connection speaks on the control
    // connection instead.
    if (CheckControl(ctx.slot) != ControlInput::kNone) {
      *aborted = true;
      return false;
    }
  }
}

// How one of the data channel's block loops treats the layer's answers.
struct LoopRules {
  int max_wants;                  // "want read/write" answers before giving up
  bool reset_wants_on_progress;   // the count starts again after bytes moved
  bool stop_when_drained;         // reads: return once bytes came and none wait inside
  bool wait_on_socket;            // wait for the socket (and a stop) instead of yielding
};

// Moves up to `len` bytes with `step(conn, done, left, &status)`: the count
// moved (with `*closed` set when the peer closed the TLS stream), or -1 when
// the connection broke before any byte moved.
template <typename Step>
int64_t RunDataTlsLoop(WorkerContext& ctx, size_t len, const LoopRules& rules, bool* closed,
                       Step step) {
  platform::TlsConnection* conn = DataConnectionOf(ctx);
  if (closed != nullptr) *closed = false;
  if (conn == nullptr) return -1;
  size_t done = 0;
  int wants = 0;
  ctx.slot.data_state.tls_state = kDataTlsReady;
  while (done < len) {
    platform::TlsStatus status;
    int64_t n = step(*conn, done, len - done, &status);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (rules.reset_wants_on_progress) wants = 0;
      ctx.slot.data_state.tls_state = kDataTlsReady;
      if (rules.stop_when_drained && conn->Pending() == 0) break;
      continue;
    }
    if (IsWant(status)) {
      NoteWant(ctx.slot, status);
      if (rules.stop_when_drained && done > 0) break;
      if (++wants > rules.max_wants) break;
      if (!rules.wait_on_socket) {
        platform::YieldThread();
        continue;
      }
      if (StopAsked(ctx)) break;
      platform::WaitResult w = status == platform::TlsStatus::kWantRead
                                   ? ctx.slot.data.WaitReadable(kFullBlockWaitMs)
                                   : ctx.slot.data.WaitWritable(kFullBlockWaitMs);
      if (w == platform::WaitResult::kFailed) break;
      continue;
    }
    if (status == platform::TlsStatus::kClosed) {
      if (closed != nullptr) *closed = true;
      break;
    }
    return done > 0 ? static_cast<int64_t>(done) : -1;
  }
  return static_cast<int64_t>(done);
}

int64_t ReadLoop(WorkerContext& ctx, void* buffer, size_t len, const LoopRules& rules,
                 bool* closed) {
  char* p = static_cast<char*>(buffer);
  return RunDataTlsLoop(ctx, len, rules, closed,
                        [p](platform::TlsConnection& conn, size_t done, size_t left,
                            platform::TlsStatus* status) {
                          return conn.Read(p + done, left, status);
                        });
}

}  // namespace

std::unique_ptr<platform::TlsConnection> MakeDataTls(FamilyView& family, const SessionSlot& slot,
                                                    int fd, std::string* error) {
  const platform::TlsContext* context = family.tls_context();
  if (context == nullptr || fd < 0) {
    *error = "no TLS context or socket";
    return nullptr;
  }
  std::unique_ptr<platform::TlsConnection> conn =
      platform::TlsConnection::CreateServer(*context, fd, error);
  if (conn == nullptr) return nullptr;
  // The client resumes the control connection's session; a data
  // connection needs no tickets of its own, and an uploading client
  // would never read them.
  conn->SendNoSessionTickets();
  const std::string& reuse_context = slot.tls.reuse_context;
  if (!reuse_context.empty() && !conn->SetSessionIdContext(reuse_context)) {
    *error = "session id context refused";
    return nullptr;
  }
  return conn;
}

bool StartDataTls(WorkerContext& ctx, platform::Socket& socket,
                  std::unique_ptr<platform::TlsConnection>* out, bool* aborted) {
  bool aborted_here = false;
  // A connection the daemon accepted early comes with its handshake begun
  // (or already over); it goes on from where it stands.
  std::unique_ptr<platform::TlsConnection> conn;
  if (ctx.slot.data_state.accepted_early) {
    conn = std::move(*out);
    ctx.slot.data_state.accepted_early = false;
  }
  out->reset();
  ctx.slot.data_state.tls_state = kDataTlsNone;
  LogDataTls(ctx, "[TLS-SSL data] Ipv%d  in tls-ssl data connection i=%d [%u]\r\n");
  bool ok = false;
  if (conn == nullptr && socket.valid()) {
    std::string error;
    conn = MakeDataTls(ctx.family, ctx.slot, socket.fd(), &error);
    if (conn == nullptr && LogAt(ctx.shared.log_level(), kLogCommands)) {
      SessionLogF(ctx.shared, ctx.slot, "[TLS-SSL data] i=%d [%u] %s\r\n", ctx.slot.index,
                  ctx.slot.session_number.load(), error.c_str());
    }
  }
  if (conn != nullptr) {
    ok = RunHandshake(ctx, socket, *conn, &aborted_here);
    // TLS_RequireReuse: only the client that holds the control connection's
    // session may use the data connection, never one that merely connected
    // to the passive port first.
    if (ok && !ctx.slot.tls.reuse_context.empty() && !conn->SessionReused()) {
      LogDataTls(ctx, "[TLS-SSL data] Ipv%d session not resumed, refused i=%d [%u]\r\n");
      ok = false;
    }
    // A client that resumes gets a fresh ticket for its next data
    // connection with the next reply on the control connection, which it
    // always reads (an uploading client may never read this one).
    if (ok && conn->SessionReused()) ctx.slot.tls.ticket_wanted.store(true);
  }
  if (aborted != nullptr) *aborted = aborted_here;
  if (!ok) {
    LogDataTls(ctx, "[TLS-SSL data] Ipv%d data connection failed, i=%d [%u]\r\n");
    return false;
  }
  ctx.slot.data_state.tls_state = kDataTlsReady;
  *out = std::move(conn);
  return true;
}

int64_t DataTlsWriteAll(WorkerContext& ctx, const void* data, size_t len, bool* closed) {
  const char* p = static_cast<const char*>(data);
  // A full socket is yielded to a few times, then the caller decides.
  constexpr LoopRules kRules{kWantRetries, true, false, false};
  return RunDataTlsLoop(ctx, len, kRules, closed,
                        [p](platform::TlsConnection& conn, size_t done, size_t left,
                            platform::TlsStatus* status) {
                          return conn.Write(p + done, left, status);
                        });
}

int64_t DataTlsReadOnce(WorkerContext& ctx, void* buffer, size_t len, bool* closed) {
  // Take what the layer already holds; the socket is asked again only when
  // nothing came yet.
  constexpr LoopRules kRules{kWantRetries, true, true, false};
  return ReadLoop(ctx, buffer, len, kRules, closed);
}

int64_t DataTlsReadFullBlock(WorkerContext& ctx, void* buffer, size_t len, bool* closed) {
  // A whole block or the end: waits on the socket between tries, for as
  // long as the retry budget of the block lasts.
  constexpr LoopRules kRules{kFullBlockRetries, false, false, true};
  return ReadLoop(ctx, buffer, len, kRules, closed);
}

int64_t DataTlsSendFile(WorkerContext& ctx, platform::TlsFileSender& sender, int64_t offset,
                        size_t count, bool* would_block) {
  platform::TlsStatus status;
  int64_t n = sender.Send(offset, count, &status);
  *would_block = n < 0 && IsWant(status);
  if (*would_block) {
    NoteWant(ctx.slot, status);
  } else {
    ctx.slot.data_state.tls_state = kDataTlsReady;
  }
  return n;
}

bool DataTlsWaitsToRead(const SessionSlot& slot) {
  return slot.data_state.tls_state == kDataTlsWantsRead;
}

bool DataTlsWaitsToWrite(const SessionSlot& slot) {
  return slot.data_state.tls_state == kDataTlsWantsWrite;
}

bool DataTlsShutdown(SessionSlot& slot) {
  platform::TlsConnection* tls = slot.data_state.tls.get();
  if (tls == nullptr) return true;
  return tls->ShutdownAttempts(kShutdownAttempts);
}

}  // namespace orvel::ftp
