// The command worker of a session slot: runs the delegated commands (those
// that may block or take long) one at a time, and, for the first slots of a
// family, stays alive between sessions to serve the next one.
#ifndef ORVEL_FTP_COMMAND_WORKER_H_
#define ORVEL_FTP_COMMAND_WORKER_H_

#include <string_view>

#include "ftp/ftp_shared.h"
#include "ftp/session_slot.h"

namespace orvel::ftp {

class FtpFamily;

// What a worker-side command handler sees.
struct WorkerContext {
  FtpFamily& family;
  FtpShared& shared;
  SessionSlot& slot;

  const Settings& settings() const { return *shared.settings; }
  bool Reply(std::string_view text);
  bool ReplyF(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

using WorkerHandler = void (*)(WorkerContext& ctx);

// The worker thread's body (started by the listen thread).
void RunCommandWorker(FtpFamily& family, SessionSlot& slot);

// The handler for a command code delegated with kind 6, or null.
WorkerHandler WorkerHandlerFor(int code);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMAND_WORKER_H_
