// Command worker threads: the delegation loop, the session end and the pool.
#include "ftp/commands/command_codes.h"
#include "ftp/session/command_worker.h"

#include <cstdarg>
#include <cstdio>

#include "core/thread_message.h"
#include "ftp/commands/command_table.h"
#include "ftp/commands/directory_commands.h"
#include "ftp/commands/file_commands.h"
#include "ftp/commands/login_commands.h"
#include "ftp/commands/protect_commands.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/data/listing.h"
#include "ftp/data/transfer.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int64_t kMessageWaitMs = 1000;

void Execute(WorkerContext& ctx, DelegateKind kind) {
  switch (kind) {
    case DelegateKind::kCommand: {
      const CommandRow& row = CommandByCode(ctx.slot.current_code);
      if (row.worker == nullptr) {
        ctx.slot.Kill();
        return;
      }
      if (!PassesCommandProtection(ctx, row.word)) return;
      row.worker(ctx);
      return;
    }
    case DelegateKind::kListing:
      RunListing(ctx);
      return;
    case DelegateKind::kDownload:
      RunDownload(ctx);
      return;
    case DelegateKind::kUpload:
      RunUpload(ctx);
      return;
    case DelegateKind::kHash:
      RunHash(ctx);
      return;
    default:
      // The board arrives with its service; until then the command is
      // refused.
      ctx.Reply("500 Unknown command\r\n");
      return;
  }
}

void SessionEnd(FamilyView& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  ReleaseFixedEntry(shared, slot);
  EndSessionDataState(slot);
  if (slot.mem_log) slot.mem_log->Drain();
  SetDelegated(shared, slot, DelegateKind::kNone);
  if (shared.settings->timeruprandom_enable) {
    family.counters().last_session_end = platform::Now();
  }
}

}  // namespace

void RunCommandWorker(FamilyView& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  const bool pooled = family.pool_size() > 0 && slot.index < family.pool_size();
  slot.pooled = pooled ? 1 : 0;
  if (pooled) slot.pooled_thread_id = platform::CurrentThreadId();
  WorkerContext ctx{family, shared, slot};
  for (;;) {
    while (!slot.worker.StopRequested() && !slot.Killed()) {
      uint32_t msg = 0;
      if (!GetThreadMessageTimeout(&msg, kMessageWaitMs) || msg != kMsgWake) continue;
      DelegateKind kind = ReadDelegated(shared, slot);
      if (kind == DelegateKind::kNone) continue;
      // A transfer's preparation asks for its data kind, which runs next;
      // anything else is finished after one handler.
      bool finished = true;
      for (;;) {
        ctx.next_kind = DelegateKind::kNone;
        Execute(ctx, kind);
        kind = ctx.next_kind;
        if (kind == DelegateKind::kNone) break;
        SetDelegated(shared, slot, kind);
        if (slot.worker.StopRequested() || slot.Killed()) {
          finished = false;
          break;
        }
      }
      if (finished) {
        SetDelegated(shared, slot, DelegateKind::kNone);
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
