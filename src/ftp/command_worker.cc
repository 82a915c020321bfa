// Command worker threads: the delegation loop, the session end and the pool.
#include "ftp/command_codes.h"
#include "ftp/command_worker.h"

#include <cstdarg>
#include <cstdio>

#include "core/thread_message.h"
#include "ftp/data_connection.h"
#include "ftp/directory_commands.h"
#include "ftp/ftp_family.h"
#include "ftp/listing.h"
#include "ftp/login_commands.h"
#include "ftp/session_io.h"
#include "ftp/transfer.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int64_t kMessageWaitMs = 1000;

void Quit(WorkerContext& ctx) {
  ctx.Reply("200 Command OK\r\n");
  ctx.slot.Kill();
}

struct WorkerRow {
  int code;
  WorkerHandler handler;
};

// Commands executed under kind 6, by command code.
constexpr WorkerRow kWorkerTable[] = {
    {kCodePass, WorkerPass},    {kCodePas5, WorkerPas5},    {kCodePas6, WorkerPas6},
    {kCodePasa, WorkerPass},    {kCodeCwd, WorkerCwd},      {kCodePasv, WorkerPassive},
    {kCodeEpsv, WorkerPassive}, {kCodeRetr, WorkerRetr},    {kCodeQuit, Quit},
    {kCodeCdup, WorkerCdup},    {kCodeAppe, WorkerStore},   {kCodeStor, WorkerStore},
    {kCodeStou, WorkerStore},
};

void SetDelegated(FtpShared& shared, SessionSlot& slot, int kind) {
  WL_LockGuard lock(*shared.delegation_lock);
  slot.delegated_kind.store(kind, std::memory_order_release);
}

int ReadDelegated(FtpShared& shared, SessionSlot& slot) {
  WL_LockGuard lock(*shared.delegation_lock);
  return slot.delegated_kind.load(std::memory_order_acquire);
}

void Execute(WorkerContext& ctx, int kind) {
  switch (kind) {
    case kDelegateCommand: {
      WorkerHandler handler = WorkerHandlerFor(ctx.slot.current_code);
      if (handler == nullptr) {
        ctx.slot.Kill();
        return;
      }
      handler(ctx);
      return;
    }
    case kDelegateListing:
      RunListing(ctx);
      return;
    case kDelegateDownload:
      RunDownload(ctx);
      return;
    case kDelegateUpload:
      RunUpload(ctx);
      return;
    default:
      // Listings, transfers, hashes and the board arrive with their
      // services; until then the command is refused.
      ctx.Reply("500 Unknown command\r\n");
      return;
  }
}

void SessionEnd(FtpFamily& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  EndSessionDataState(slot);
  if (slot.mem_log) slot.mem_log->Drain();
  SetDelegated(shared, slot, kDelegateNone);
  if (shared.settings->timeruprandom_enable) {
    family.counters().last_session_end = platform::Now();
  }
}

}  // namespace

bool WorkerContext::Reply(std::string_view text) { return ftp::Reply(shared, slot, text); }

bool WorkerContext::ReplyF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = VReplyF(shared, slot, format, args);
  va_end(args);
  return ok;
}

WorkerHandler WorkerHandlerFor(int code) {
  for (const WorkerRow& row : kWorkerTable) {
    if (row.code == code) return row.handler;
  }
  return nullptr;
}

void RunCommandWorker(FtpFamily& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  const bool pooled = family.pool_size() > 0 && slot.index < family.pool_size();
  slot.pooled = pooled ? 1 : 0;
  if (pooled) slot.pooled_thread_id = platform::CurrentThreadId();
  WorkerContext ctx{family, shared, slot};
  for (;;) {
    while (!slot.worker.StopRequested() && !slot.Killed()) {
      uint32_t msg = 0;
      if (!GetThreadMessageTimeout(&msg, kMessageWaitMs) || msg != kMsgWake) continue;
      int kind = ReadDelegated(shared, slot);
      if (kind == kDelegateNone) continue;
      Execute(ctx, kind);
      // A transfer's preparation hands itself the data kind; anything else
      // is finished now.
      int after = ReadDelegated(shared, slot);
      if (after == kind || after == kDelegateNone) {
        SetDelegated(shared, slot, kDelegateNone);
        family.WorkerDone(slot);
      }
    }
    SessionEnd(family, slot);
    if (!pooled || slot.pooled_stop_request.load()) break;
    // Wait for the next session of this slot. `pooled_waiting` is set before
    // running drops, so whoever sees running at 0 knows the worker waits.
    slot.pooled_waiting = 1;
    slot.worker.running.store(0, std::memory_order_release);
    bool new_session = false;
    while (!slot.pooled_stop_request.load()) {
      uint32_t msg = 0;
      if (GetThreadMessageTimeout(&msg, kMessageWaitMs) && msg == kMsgNewWork) {
        new_session = !slot.pooled_stop_request.load();
        break;
      }
    }
    // Running before started: the listen thread stops waiting at either
    // flag and then needs running to hand the slot over.
    slot.worker.thread_id = platform::CurrentThreadId();
    slot.worker.running.store(1, std::memory_order_release);
    slot.worker.started = 1;
    slot.pooled_waiting = 0;
    if (!new_session) break;
  }
  // Running is set again here so that clearing it, done last by the thread
  // wrapper, is the thread's final touch of the slot.
  slot.worker.running.store(1, std::memory_order_release);
  slot.pooled = 0;
}

}  // namespace orvel::ftp
