// The download and upload loops of delegated kinds 2 and 3: block by block
// over the data connection, with the control connection watched in every
// pass (NOOP answered, anything else aborts), the speed limit, the time-outs
// and the counters. A download without a speed limit goes through
// sendfile() when plain and through the TLS file sender (large reads,
// records gathered into full segments) when protected; both keep every one
// of those rules.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>

#include "config/text_util.h"
#include "core/log_level.h"
#include "core/mem_pool.h"
#include "ftp/commands/file_ops.h"
#include "ftp/commands/std_session.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/joint_transfer.h"
#include "ftp/data/transfer.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/socket_peek.h"
#include "platform/thread.h"
#include "platform/tls_file_sender.h"

namespace orvel::ftp {
namespace {

constexpr int kWaitSliceMs = 500;
constexpr int kNoopPeekBytes = 100;
constexpr int kSpeedLimitFloor = 100000;
constexpr int kSpeedWaitMs = 300;
constexpr int kSpeedQuickMs = 200;
constexpr int kSpeedExtraWaitMs = 120;
constexpr int kGraceWaits = 3;
constexpr int kGraceWaitMs = 60;

// Takes the 512 KB transfer block from the FTP memory pool (the heap when
// the server has no pool).
bool TakeBuffer(WorkerContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  if (ds.buffer != nullptr) return true;
  WL_MemXPool* pool = ctx.shared.transfer_pool;
  void* block = pool != nullptr ? pool->Allocate(kTransferBlockBytes)
                                : new (std::nothrow) uint8_t[kTransferBlockBytes];
  if (block == nullptr) return false;
  ds.buffer = static_cast<uint8_t*>(block);
  ds.buffer_pool = pool;
  return true;
}

void StartCounters(DataState& ds) {
  ds.fill = 0;
  ds.sent = 0;
  ds.transfer_bytes = 0;
  ds.transfer_start = platform::Now();
}

// The control connection failed: the session ends without an answer.
void EndOnControlError(WorkerContext& ctx) {
  ctx.slot.data.ShutdownBoth();
  ResetDataState(ctx.slot);
  ctx.slot.Kill();
  ctx.slot.worker.stop_request = 1;
}

// The final answer of a transfer, logged from Log_Level 10 (from 100 every
// reply is logged anyway); an answer that cannot be written ends the
// session and the worker.
void FinalAnswer(WorkerContext& ctx, std::string_view text) {
  int level = ctx.shared.log_level();
  if (LogAt(level, kLogCommands) && !LogAt(level, kLogTraffic)) {
    SessionLogF(ctx.shared, ctx.slot, "Ftp response [%d:%u]: %.*s", ctx.slot.index,
                ctx.slot.session_number.load(), static_cast<int>(text.size()), text.data());
  }
  if (!ctx.Reply(text)) ctx.slot.worker.stop_request = 1;
}

// Looks at the control connection between two blocks: a NOOP is answered
// and the transfer goes on; any other input aborts it with abort_reply, and
// a broken control connection ends the session. True when the loop ends.
bool ControlEndsTransfer(WorkerContext& ctx, std::string_view abort_reply) {
  SessionSlot& slot = ctx.slot;
  switch (CheckControl(slot)) {
    case ControlInput::kError:
      EndOnControlError(ctx);
      return true;
    case ControlInput::kInput:
      if (AnswerNoopDuringTransfer(ctx)) return false;
      platform::SleepMs(2);
      slot.data.ShutdownBoth();
      ResetDataState(slot);
      FinalAnswer(ctx, abort_reply);
      return true;
    case ControlInput::kNone:
      break;
  }
  return false;
}

void FinalAnswerF(WorkerContext& ctx, const char* format, long long bytes) {
  char text[128];
  int n = std::snprintf(text, sizeof(text), format, bytes);
  FinalAnswer(ctx, std::string_view(text, static_cast<size_t>(std::clamp(
                                              n, 0, static_cast<int>(sizeof(text)) - 1))));
}

void LogDiskFailure(WorkerContext& ctx, const char* format) {
  if (!LogAt(ctx.shared.log_level(), kLogCommands)) return;
  SessionLogF(ctx.shared, ctx.slot, format, ctx.slot.index, ctx.slot.session_number.load());
}

// ---------------------------------------------------------------------------
// Download.

// What a step of a transfer loop made of it: go on, the transfer is over
// (answered), the file has ended (nothing answered yet), or nothing could
// move yet and the pass starts again.
enum class Pass { kGoOn, kDone, kFileEnd, kAgain };

// The data has gone; a short grace lets the client see the end of
// the stream before the answer (ended early by the client closing, input on
// the control connection, or a stop).
void FinishDownload(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.data_state.tls) DataTlsShutdown(slot);
  // Our end of the stream goes out first, so a client that waits for it
  // before it reads the answer is not kept waiting by the grace period.
  slot.data.ShutdownWrite();
  for (int i = 0; i < kGraceWaits; ++i) {
    if (slot.Ending() || CheckControl(slot) != ControlInput::kNone) break;
    if (slot.data.WaitReadable(kGraceWaitMs) != platform::WaitResult::kTimeout) break;
  }
  FinalAnswer(ctx, "226 Transfer done\r\n");
}

// The client closed or reset its end of the data connection, as opposed to
// a time-out or a failure on our side: the last send failed with a broken
// pipe or a reset, or the socket now reads the end of the stream or a reset.
// On a protected connection the client's close notify may still wait
// unread in front of that end: bytes the client sent during a download
// count as its close there.
bool ClientClosedData(const SessionSlot& slot) {
  int error = slot.data.last_error();
  if (error == EPIPE || error == ECONNRESET) return true;
  uint8_t probe = 0;
  int64_t n = platform::PeekSocket(slot.data, &probe, 1);
  if (n == 0) return true;
  if (n > 0) return slot.data_state.tls != nullptr;
  error = errno;  // set by the peek's receive
  return n < 0 && (error == EPIPE || error == ECONNRESET);
}

// A download whose data connection failed. Standard sessions are told
// apart when the client closed it: a client that reads a range and then
// closes (rclone's threads do) gets a 226 whose text says where the data
// stopped, since a 426 would fail a transfer it ended itself; a client
// whose connection broke on its way sees the break on its own end. Every
// other failure, and every failure of an extended session, stays 426.
void AnswerDataFailure(WorkerContext& ctx) {
  if (StandardSession(ctx.settings(), ctx.slot) && ClientClosedData(ctx.slot)) {
    FinalAnswerF(ctx, "226 Data connection closed by the client after %lld bytes\r\n",
                 static_cast<long long>(ctx.slot.data_state.transfer_bytes));
    return;
  }
  FinalAnswer(ctx, "426 Transfer failed\r\n");
}

// Reads the next block into the buffer. kFileEnd when the file has ended
// (nothing answered yet), kDone when it failed (failure answered).
Pass RefillBuffer(WorkerContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  int64_t n = ds.file.ReadAt(ds.buffer, kTransferBlockBytes, ds.file_offset);
  if (n > 0) {
    ds.fill = n;
    ds.sent = 0;
    ds.file_offset += n;
    return Pass::kGoOn;
  }
  if (n == 0) return Pass::kFileEnd;
  ctx.shared.disk_read_failures++;
  LogDiskFailure(ctx, "Ftp data session[%d:%u] read fail, check your disk\r\n");
  FinalAnswer(ctx, "426 Transfer failed\r\n");
  return Pass::kDone;
}

// The speed limit: once the average rate since the start is above the
// limit, each pass sends a sixth of the limit after a pause that also
// watches the control connection.
size_t ApplySpeedLimit(WorkerContext& ctx, size_t amount) {
  SessionSlot& slot = ctx.slot;
  const DataState& ds = slot.data_state;
  const int64_t limit = slot.speed_limit;
  if (limit < kSpeedLimitFloor) return amount;
  int64_t elapsed = platform::Now() - ds.transfer_start;
  if (elapsed < 0) elapsed = 0;
  int64_t rate = ds.transfer_bytes / (elapsed + 1);
  if (limit >= rate) return amount;
  amount = std::min(amount, static_cast<size_t>(limit / 6));
  int64_t before = platform::TickMs();
  slot.control.WaitReadable(kSpeedWaitMs);
  if (platform::TickMs() - before < kSpeedQuickMs && !slot.Killed())
    platform::SleepMs(kSpeedExtraWaitMs);
  return amount;
}

void CountSent(WorkerContext& ctx, int64_t n) {
  DataState& ds = ctx.slot.data_state;
  ds.transfer_bytes += n;
  ds.session_bytes += n;
  ctx.shared.bytes_downloaded.Add(n);
  ds.data_time = platform::Now();
}

// Waits for room on the data connection (or, for a TLS layer that needs
// input first, for bytes). kDone when the connection failed or nothing
// moved for longer than the send time-out (answered), kAgain when nothing
// has room yet.
Pass WaitForRoom(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const Settings& s = ctx.settings();
  bool wait_read = ds.tls && DataTlsWaitsToRead(slot);
  platform::WaitResult w =
      wait_read ? slot.data.WaitReadable(kWaitSliceMs) : slot.data.WaitWritable(kWaitSliceMs);
  if (w == platform::WaitResult::kFailed) {
    AnswerDataFailure(ctx);
    return Pass::kDone;
  }
  if (w == platform::WaitResult::kTimeout) {
    if (!s.disable_ftpdatasndtimeout &&
        platform::Now() - ds.data_time.load() > s.timeout_ftpdatasndtimeout) {
      FinalAnswer(ctx, "426 Transfer timeout\r\n");
      return Pass::kDone;
    }
    return Pass::kAgain;
  }
  return Pass::kGoOn;
}

// What the TLS file sender is asked for in a pass: the rest of the file,
// however long it turns out to be. The sender still moves at most one
// buffer (one block) per call, but keeps the records gathered from one
// block to the next; the end of the file is pushed out by the close notify
// that follows it (FinishDownload).
constexpr size_t kRestOfFile = SIZE_MAX;

// One pass of the unlimited path: at most one block of the file moves, by
// sendfile() on a plain connection, through the TLS file sender on a
// protected one. kAgain when the socket had no room.
Pass SendDirect(WorkerContext& ctx, platform::TlsFileSender* tls) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  bool would_block = false;
  int64_t n = tls != nullptr
                  ? DataTlsSendFile(ctx, *tls, ds.file_offset, kRestOfFile, &would_block)
                  : slot.data.SendFile(ds.file, ds.file_offset, kTransferBlockBytes, &would_block);
  if (n > 0) {
    ds.file_offset += n;
    CountSent(ctx, n);
    return Pass::kGoOn;
  }
  if (n == 0) {
    FinishDownload(ctx);
    return Pass::kDone;
  }
  if (would_block) return Pass::kAgain;
  // Tell a failing disk from a failing connection, as the buffered path
  // does.
  uint8_t probe = 0;
  if (ds.file.ReadAt(&probe, 1, ds.file_offset) < 0) {
    ctx.shared.disk_read_failures++;
    LogDiskFailure(ctx, "Ftp data session[%d:%u] read fail, check your disk\r\n");
    FinalAnswer(ctx, "426 Transfer failed\r\n");
    return Pass::kDone;
  }
  AnswerDataFailure(ctx);
  return Pass::kDone;
}

// One pass of the buffered path: what the speed limit allows of the block,
// through TLS or the plain socket.
Pass SendBuffered(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  size_t amount = ApplySpeedLimit(ctx, static_cast<size_t>(ds.fill - ds.sent));
  if (slot.Ending()) return Pass::kDone;
  const uint8_t* from = ds.buffer + ds.sent;
  int64_t n;
  bool closed = false;
  if (ds.tls) {
    n = DataTlsWriteAll(ctx, from, amount, &closed);
  } else {
    bool would_block = false;
    n = slot.data.Send(from, amount, &would_block);
    if (n < 0 && would_block) return Pass::kGoOn;
  }
  if (n < 0 || (n == 0 && (!ds.tls || closed))) {
    AnswerDataFailure(ctx);
    return Pass::kDone;
  }
  if (n == 0) {
    platform::YieldThread();
    return Pass::kGoOn;
  }
  ds.sent += n;
  CountSent(ctx, n);
  return Pass::kGoOn;
}

void DownloadLoop(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const bool limited = slot.speed_limit >= kSpeedLimitFloor;
  // Unlimited: the kernel (plain) or the TLS file sender (protected) moves
  // the file, the loop keeps its watch; a pass sends at most one block, as
  // a buffered pass would.
  const bool direct = !limited && (!ds.tls || ds.buffer != nullptr);
  std::optional<platform::TlsFileSender> tls_sender;
  if (direct && ds.tls) tls_sender.emplace(*ds.tls, ds.file, ds.buffer, kTransferBlockBytes);
  // The TLS file sender asks the socket first and the loop waits for room
  // only after a pass that found none, as the HTTPS body does: a pass that
  // moved bytes costs no poll of the data connection. The control
  // connection is still looked at in every pass.
  bool room_known = false;
  for (;;) {
    if (!direct && ds.sent >= ds.fill) {
      Pass pass = RefillBuffer(ctx);
      if (pass == Pass::kDone) return;
      if (pass == Pass::kFileEnd) {
        FinishDownload(ctx);
        return;
      }
    }
    if (slot.Ending()) return;
    if (ControlEndsTransfer(ctx, "426 Transfer aborted\r\n")) return;
    if (!room_known) {
      Pass room = WaitForRoom(ctx);
      if (room == Pass::kDone) return;
      if (room == Pass::kAgain) continue;
    }
    Pass sent = direct ? SendDirect(ctx, tls_sender ? &*tls_sender : nullptr) : SendBuffered(ctx);
    if (sent == Pass::kDone) return;
    room_known = tls_sender.has_value() && sent == Pass::kGoOn;
  }
}

// ---------------------------------------------------------------------------
// Upload.

// The answer to an upload whose file could not be written: a standard
// session hears 452 when the disk is full (a 426 reads as a broken
// connection, and clients send the whole file again at once).
void AnswerWriteFailure(WorkerContext& ctx, int error) {
  const DataState& ds = ctx.slot.data_state;
  if (DiskFull(error) && StandardSession(ctx.settings(), ctx.slot)) {
    FinalAnswerF(ctx, "452 Insufficient storage space |%lld bytes\r\n",
                 static_cast<long long>(ds.transfer_bytes));
    return;
  }
  FinalAnswerF(ctx, "426 Upload failed:io |%lld bytes\r\n",
               static_cast<long long>(ds.transfer_bytes));
}

// Writes received bytes to the file. False after a disk failure, which has
// been answered.
bool StoreReceived(WorkerContext& ctx, int64_t n) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  ds.transfer_bytes += n;
  ctx.shared.bytes_uploaded.Add(n);
  ds.data_time = platform::Now();
  if (ds.file.Write(
          std::string_view(reinterpret_cast<const char*>(ds.buffer), static_cast<size_t>(n)))) {
    return true;
  }
  ctx.shared.disk_write_failures++;
  LogDiskFailure(ctx, "Ftp data session[%d:%u] write fail, check your disk\r\n");
  const int error = ds.file.last_error();
  slot.data.ShutdownBoth();
  ResetDataState(slot);
  AnswerWriteFailure(ctx, error);
  return false;
}

// The upload ended on the client's side. The file is closed before the
// answer, so that a failure to write its last part is not reported as
// success.
void FinishUpload(WorkerContext& ctx, const char* done_format) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  if (ds.tls) DataTlsShutdown(slot);
  slot.data.ShutdownBoth();
  bool closed_ok = ds.file.Close();
  const int error = ds.file.last_error();
  ResetDataState(slot);
  if (!closed_ok) {
    ctx.shared.disk_write_failures++;
    LogDiskFailure(ctx, "Ftp data session[%d:%u] write fail, check your disk\r\n");
    AnswerWriteFailure(ctx, error);
    return;
  }
  FinalAnswerF(ctx, done_format, static_cast<long long>(ds.transfer_bytes));
}

// A plain data connection that broke (reset, timed out) rather than
// closed: the upload did not end as the client meant it to.
constexpr int64_t kReceiveBroke = -3;

// One read on the data connection: bytes, 0 for the end, -2 when nothing
// came yet, kReceiveBroke when a plain connection failed. `*closed` tells that the TLS peer closed after
// the bytes returned: it waits for our close now, not for another read.
int64_t ReceiveBlock(WorkerContext& ctx, bool full_block, bool* closed) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  *closed = false;
  if (ds.tls) {
    int64_t n = full_block ? DataTlsReadFullBlock(ctx, ds.buffer, kTransferBlockBytes, closed)
                           : DataTlsReadOnce(ctx, ds.buffer, kTransferBlockBytes, closed);
    if (n > 0) return n;
    if (n == 0 && !*closed && full_block) return -2;
    return 0;
  }
  bool would_block = false;
  int64_t n = slot.data.Recv(ds.buffer, kTransferBlockBytes, &would_block);
  if (n < 0) return would_block ? -2 : kReceiveBroke;
  return n;
}

// The data connection broke in the middle of an upload: what arrived stays
// in the file, but the upload is not reported done.
void AnswerReceiveBroke(WorkerContext& ctx) {
  ctx.slot.data.ShutdownBoth();
  ResetDataState(ctx.slot);
  FinalAnswer(ctx, "426 Transfer failed\r\n");
}

void UploadLoop(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const Settings& s = ctx.settings();
  if (ds.empty_at_start) {
    ds.empty_at_start = false;
    if (!ds.file.Truncate(0)) {
      AnswerWriteFailure(ctx, errno);
      return;
    }
  }
  for (;;) {
    // 1. The control connection.
    if (ControlEndsTransfer(ctx, "426 Upload aborted\r\n")) return;
    // 2. The session or the worker is ending.
    if (slot.Ending()) {
      slot.data.ShutdownBoth();
      ResetDataState(slot);
      return;
    }
    // 3. Data to read (TLS data may already wait inside the layer).
    bool buffered = ds.tls && ds.tls->Pending() > 0;
    platform::WaitResult w = platform::WaitResult::kReady;
    if (!buffered) {
      w = ds.tls && DataTlsWaitsToWrite(slot) ? slot.data.WaitWritable(kWaitSliceMs)
                                                            : slot.data.WaitReadable(kWaitSliceMs);
    }
    if (w == platform::WaitResult::kReady) {
      // 4. Read and store.
      bool closed = false;
      int64_t n = ReceiveBlock(ctx, true, &closed);
      if (n == -2) {
        platform::YieldThread();
        continue;
      }
      if (n == kReceiveBroke) {
        AnswerReceiveBroke(ctx);
        return;
      }
      if (n > 0) {
        if (!StoreReceived(ctx, n)) return;
        if (!closed) continue;
      }
      FinishUpload(ctx, "226 Upload done|%lld bytes\r\n");
      return;
    }
    if (w == platform::WaitResult::kFailed) {
      // 5. An error: what is still there is kept.
      bool closed = false;
      int64_t n = ReceiveBlock(ctx, false, &closed);
      if (n == kReceiveBroke) {
        AnswerReceiveBroke(ctx);
        return;
      }
      if (n > 0 && !StoreReceived(ctx, n)) return;
      FinishUpload(ctx, "226 Upload done |%lld bytes\r\n");
      return;
    }
    // 6. Nothing came for too long.
    if (platform::Now() - ds.data_time.load() > s.timeout_ftpdatasndtimeout) {
      slot.data.ShutdownBoth();
      ResetDataState(slot);
      FinalAnswer(ctx, "426 Upload recv timeout\r\n");
      return;
    }
  }
}

// Shared head and tail of the two data kinds.
template <typename Loop>
void RunTransfer(WorkerContext& ctx, Loop loop, bool needs_buffer) {
  SessionSlot& slot = ctx.slot;
  if (SendStartLine(ctx) && OpenDataConnection(ctx)) {
    if (needs_buffer && !TakeBuffer(ctx)) {
      ResetDataState(slot);
      FinalAnswer(ctx, "446 Server error\r\n");
    } else {
      StartCounters(slot.data_state);
      loop(ctx);
    }
  }
  ResetDataState(slot);
  FinishDataCommand(ctx);
}

}  // namespace

bool AnswerNoopDuringTransfer(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.fill != 0 || ctx.settings().transnoop_disable || slot.tls_state.load() != 0)
    return false;
  char peek[kNoopPeekBytes];
  int64_t n = platform::PeekSocket(slot.control, peek, sizeof(peek));
  if (n <= 5 || !StartsWithIgnoreCase(std::string_view(peek, static_cast<size_t>(n)), "NOOP")) return false;
  int64_t line_end = -1;
  for (int64_t i = 0; i + 1 < n; ++i) {
    if (peek[i] == '\r' && peek[i + 1] == '\n') {
      line_end = i + 2;
      break;
    }
  }
  if (line_end < 0) return false;
  // Exactly the NOOP line leaves the socket; what follows stays for the
  // interpreter.
  char line[kNoopPeekBytes];
  bool would_block = false;
  if (slot.control.Recv(line, static_cast<size_t>(line_end), &would_block) != line_end) {
    slot.Kill();
    return false;
  }
  slot.commands_counted++;
  if (LogAt(ctx.shared.log_level(), kLogTraffic)) {
    LogCommandLine(ctx.shared, slot, std::string_view(line, static_cast<size_t>(line_end - 2)));
  }
  slot.last_command_time = platform::Now();
  return ctx.ReplyF("200 Command OK(%u)\r\n", slot.commands_counted.load());
}

namespace {

// A joint transfer (RETM, STOM) runs its request loop on the data
// connection instead of a file loop.
bool RunJointInstead(WorkerContext& ctx) {
  if (ctx.slot.joint_code == 0) return false;
  RunTransfer(ctx, RunJointRequests, true);
  ctx.slot.joint_code = 0;
  return true;
}

}  // namespace

void RunDownload(WorkerContext& ctx) {
  if (RunJointInstead(ctx)) return;
  DataState& ds = ctx.slot.data_state;
  // The buffer is only needed when the loop reads the file itself.
  bool needs_buffer = ds.protect || ctx.slot.speed_limit >= kSpeedLimitFloor;
  RunTransfer(ctx, DownloadLoop, needs_buffer);
}

void RunUpload(WorkerContext& ctx) {
  if (RunJointInstead(ctx)) return;
  ctx.slot.data_state.upload = true;
  RunTransfer(ctx, UploadLoop, true);
}

}  // namespace orvel::ftp
