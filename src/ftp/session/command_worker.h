// The command worker of a session slot: runs the delegated commands (those
// that may block or take long) one at a time, and, for the first slots of a
// family, stays alive between sessions to serve the next one.
#ifndef ORVEL_FTP_SESSION_COMMAND_WORKER_H_
#define ORVEL_FTP_SESSION_COMMAND_WORKER_H_

#include <string_view>

#include "ftp/commands/command_context.h"
#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

class FamilyView;

// The worker thread's body (started by the listen thread).
void RunCommandWorker(FamilyView& family, SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_COMMAND_WORKER_H_
