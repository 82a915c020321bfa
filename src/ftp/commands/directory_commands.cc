// CWD and CDUP on the session's current directory.
#include "ftp/commands/directory_commands.h"

#include <string>

#include "ftp/commands/std_session.h"
#include "ftp/session/session_view.h"
#include "vfs/vfs.h"

namespace orvel::ftp {

using vfs::ChangeDirectory;
using vfs::ChangeDirectoryUp;
using vfs::VfsView;
using vfs::kMaxCwdArgumentBytes;

// Only the argument's presence and length are checked here on the daemon thread, and the directory
// change itself is left to WorkerCwd. A refusal therefore never reaches the worker, and a standard
// session gets the 501 of standard clients instead of 450.
void CmdCwd(CommandContext& ctx) {
  if (ctx.argument.empty() || ctx.argument.size() > kMaxCwdArgumentBytes) {
    ctx.Reply(StandardSession(ctx.settings(), ctx.slot) ? "501 Syntax error in parameters\r\n"
                                                        : "450 Bad parameter\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerCwd(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  VfsView view = ViewOfSession(ctx.shared, slot);
  // ChangeDirectory works on a copy, so a failed change leaves slot.current_dir as it was; only a
  // success moves the new path in.
  std::string dir = slot.current_dir;
  if (!ChangeDirectory(view, slot.argument, &dir)) {
    const char* reply = "550 No such directory or acccess denied.\r\n";
    if (view.backup_mode) {
      // Standard clients take a 4xx for "try again": a missing folder is 550.
      reply = StandardSession(ctx.settings(), slot) ? "550 No such directory\r\n"
                                                    : "450 No such directory\r\n";
    }
    ctx.Reply(reply);
    return;
  }
  slot.current_dir = std::move(dir);
  ctx.ReplyF("250 \"%s\" is current working directory.\r\n", slot.current_dir.c_str());
}

// CDUP has no failure reply: the current directory is edited in place and the result is always
// answered with 250.
void WorkerCdup(WorkerContext& ctx) {
  ChangeDirectoryUp(&ctx.slot.current_dir);
  ctx.ReplyF("250 \"%s\" is current directory\r\n", ctx.slot.current_dir.c_str());
}

}  // namespace orvel::ftp
