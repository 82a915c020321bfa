// Standard clients' file management on top of the backup view's operations.
#include "ftp/commands/std_file_commands.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "ftp/commands/command_codes.h"
#include "ftp/commands/command_table.h"
#include "ftp/commands/file_ops.h"
#include "ftp/commands/protect_commands.h"
#include "ftp/commands/std_paths.h"
#include "ftp/session/session_view.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

// The dialect's word whose command protection each standard word shares.
std::string_view ProtectedAs(int code) {
  switch (code) {
    case kCodeStdMkd:
      return "MKD";
    case kCodeStdDele:
      return "DELE";
    case kCodeStdRmd:
      return "RMD";
    default:
      return "RNAM";  // RNFR, RNTO: protected as the dialect's rename
  }
}

// A name a command creates never holds a line end: it would come back in
// reply and listing lines and split them.
bool NewNameOk(std::string_view name) { return name.find_first_of("\r\n") == std::string_view::npos; }

// The folder and name of a standard path argument; false for the root or a
// path too long.
bool FolderAndName(const SessionSlot& slot, std::string_view argument, std::string* folder,
                   std::string* name) {
  std::string path;
  if (!AbsoluteVirtualPath(slot.current_dir, argument, vfs::kMaxPathArgumentBytes, &path)) {
    return false;
  }
  SplitLastName(path, folder, name);
  return !name->empty() && folder->size() <= vfs::kMaxCurrentDirBytes;
}

}  // namespace

void CmdStdFileCommand(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  if (!slot.backup_mode) {
    ctx.Reply("550 Permission denied (log in to the backup view to change files)\r\n");
    return;
  }
  if (ctx.argument.empty() || ctx.argument.size() > vfs::kMaxPathArgumentBytes) {
    ctx.Reply("501 Syntax error in parameters\r\n");
    return;
  }
  if (ctx.row.code != kCodeRnto) slot.rename_from.clear();
  // The worker checks the proof under the first row of the code (MKD for
  // XMKD, RMD for XRMD), over this argument.
  NoteProtectedArgument(slot, ProtectedAs(ctx.row.code), ctx.argument);
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerStdMkd(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string folder, name;
  if (!FolderAndName(slot, slot.argument, &folder, &name) || !NewNameOk(name) ||
      !vfs::NameCheck(name)) {
    ctx.Reply("553 Folder name not allowed\r\n");
    return;
  }
  errno = 0;
  if (!MakeBackupFolder(ViewOfSession(ctx.shared, slot), folder, name, 0)) {
    ctx.Reply(DiskFull(errno) ? "452 Insufficient storage space\r\n"
                              : "550 Create directory operation failed\r\n");
    return;
  }
  ctx.ReplyF("257 \"%s\" created\r\n", VirtualPathOf(folder, name).c_str());
}

void WorkerStdDele(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string folder, name;
  const bool ok = FolderAndName(slot, slot.argument, &folder, &name) &&
                  DeleteBackupFile(ViewOfSession(ctx.shared, slot), folder, name);
  ctx.Reply(ok ? "250 File deleted\r\n" : "550 Delete operation failed\r\n");
}

void WorkerStdRmd(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string folder, name;
  const bool ok = FolderAndName(slot, slot.argument, &folder, &name) &&
                  RemoveBackupFolder(ViewOfSession(ctx.shared, slot), folder, name, false);
  ctx.Reply(ok ? "250 Directory removed\r\n" : "550 Remove directory operation failed\r\n");
}

void WorkerRnfr(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string folder, name;
  vfs::RealPath path;
  if (!FolderAndName(slot, slot.argument, &folder, &name) ||
      !BackupPathOfCheckedName(ViewOfSession(ctx.shared, slot), folder, name, &path) ||
      vfs::KindOf(path) > vfs::kKindFile) {
    ctx.Reply("550 File not found\r\n");
    return;
  }
  slot.rename_from = VirtualPathOf(folder, name);
  ctx.Reply("350 Ready for RNTO\r\n");
}

void WorkerRnto(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string from = std::move(slot.rename_from);
  slot.rename_from.clear();
  if (from.empty()) {
    ctx.Reply("503 RNFR first\r\n");
    return;
  }
  std::string from_folder, from_name, folder, name;
  SplitLastName(from, &from_folder, &from_name);
  if (!FolderAndName(slot, slot.argument, &folder, &name) || !NewNameOk(name)) {
    ctx.Reply("553 Bad new name\r\n");
    return;
  }
  // Anywhere beneath the backup folder: a file or a folder may change its
  // folder too (clients move by RNFR and RNTO, none copies and deletes).
  switch (MoveInBackup(ViewOfSession(ctx.shared, slot), from_folder, from_name, folder, name)) {
    case MoveOutcome::kMoved:
      ctx.Reply("250 Rename successful\r\n");
      break;
    case MoveOutcome::kNameRefused:
      ctx.Reply("553 Bad new name\r\n");
      break;
    case MoveOutcome::kIntoItself:
      ctx.Reply("553 Cannot move a folder into itself\r\n");
      break;
    case MoveOutcome::kFailed:
      ctx.Reply("550 Rename failed\r\n");
      break;
  }
}

}  // namespace orvel::ftp
