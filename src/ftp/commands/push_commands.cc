/*
 * Pushes a file from the session's backup view into one shared push folder, moves it there with
 * PCUT, removes one pushed file, and clears the whole folder. The Cmd functions run first and
 * refuse what they can before delegating to the worker, and the Worker functions repeat the checks
 * and do the file work. Every target path comes from PushTarget under the configured push root,
 * and an empty root makes every one of these commands fail. Pushing and removing a single file
 * need a backup-mode login, and clearing the folder needs an admin login.
 */
#include "ftp/commands/push_commands.h"

#include <string>

#include "core/log_escape.h"
#include "core/log_level.h"
#include "ftp/commands/command_codes.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_view.h"
#include "platform/dir.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

constexpr size_t kMaxPushName = 1038;
constexpr size_t kCopyBlockBytes = 512 * 1024;

const std::string& PushRoot(const FtpShared& shared) {
  // The static empty string keeps the returned reference valid when no shares are configured.
  static const std::string kNone;
  return shared.shares != nullptr ? shared.shares->push_root : kNone;
}

// The pushed file of `name` beneath the push dir.
vfs::RealPath PushTarget(const FtpShared& shared, const std::string& name) {
  vfs::RealPath target;
  target.root = PushRoot(shared);
  // The separator is added so that root and name join, and with an empty name (as PRMA uses) the
  // target is the push folder itself.
  if (!target.root.empty() && target.root.back() != '/') target.root += '/';
  target.relative = name;
  return target;
}

void LogPush(WorkerContext& ctx, const char* word, const std::string& path) {
  if (!LogAt(ctx.shared.log_level(), kLogCommands)) return;
  SessionLogF(ctx.shared, ctx.slot, "%s user(%d:%u) %s:%s\r\n",
              ctx.slot.family == 6 ? "FTP6" : "FTP4", ctx.slot.index,
              ctx.slot.session_number.load(), word, LogEscaped(path).c_str());
}

}  // namespace

void CmdPushName(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  const std::string_view name = ctx.argument;
  // A name with a leading '/' is refused, and names up to 1038 characters are accepted.
  if (name.empty() || name.front() == '/' || name.size() > kMaxPushName ||
      PushRoot(ctx.shared).empty()) {
    ctx.Reply("550 Bad filename or not ready\r\n");
    return;
  }
  // The backup-mode check comes after the name check, so a bad name gets the "Bad filename" reply
  // even outside backup mode.
  if (!slot.backup_mode) {
    ctx.Reply("550 Command denied!\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void CmdPrma(CommandContext& ctx) {
  if (!ctx.slot.logged_in.load() || !ctx.slot.admin.load() || ctx.slot.IsProxy() ||
      PushRoot(ctx.shared).empty()) {
    ctx.Reply("450 Login first or not ready\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerPush(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // PCUT shares this handler and removes the source after the copy.
  const bool cut = slot.current_code == kCodePcut;
  const std::string& name = slot.argument;
  vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  vfs::RealPath source;
  // The name is resolved against the current directory in the session's backup view, and each
  // failure gets the same 550.
  if (!slot.backup_mode || PushRoot(ctx.shared).empty() || !vfs::NameCheck(name) ||
      !vfs::BackupPathOfName(view, slot.current_dir, name, &source)) {
    ctx.Reply("550 Push failed\r\n");
    return;
  }
  const vfs::RealPath target = PushTarget(ctx.shared, name);
  // A push onto the source itself, or from anything that is not a regular file, is refused.
  if (source.Full() == target.Full() || vfs::KindOf(source) != vfs::kKindFile) {
    ctx.Reply("550 Push failed\r\n");
    return;
  }
  const int target_kind = vfs::KindOf(target);
  // With push_checkexist set, an existing target of any kind is refused.
  if (target_kind != vfs::kKindNone && ctx.settings().push_checkexist) {
    ctx.Reply("550 Push failed\r\n");
    return;
  }
  LogPush(ctx, cut ? "pcut" : "push", target.Full());
  if (!cut) {
    platform::FileStatus st;
    // The size limit applies only to copies; PCUT has no size limit.
    if (!vfs::SizeAndTimes(source, &st) || st.size > ctx.settings().maxsize_openbkfile) {
      ctx.Reply("550 Push failed\r\n");
      return;
    }
  }
  // A folder at the target name is refused even when push_checkexist is off.
  if (target_kind == vfs::kKindFolder) {
    ctx.Reply("550 Push failed\r\n");
    return;
  }
  // The copy is written under a temporary name and put in place whole, so
  // an older file of that name stays until the new one is complete and a
  // failed push leaves nothing behind.
  platform::CopyOutcome copied = vfs::CopyFile(source, target, kCopyBlockBytes);
  // An up-to-date target counts as success, and PCUT removes the source only after a successful
  // copy.
  bool ok = copied == platform::CopyOutcome::kCopied || copied == platform::CopyOutcome::kUpToDate;
  if (ok && cut) ok = vfs::RemoveFile(source);
  ctx.Reply(ok ? "200 Push file OK\r\n" : "550 Push failed\r\n");
}

void WorkerPrmf(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const std::string& name = slot.argument;
  // PRMF is refused whenever push_checkexist is set.
  if (!slot.backup_mode || ctx.settings().push_checkexist || PushRoot(ctx.shared).empty() ||
      !vfs::NameCheck(name)) {
    ctx.Reply("550 Remove failed\r\n");
    return;
  }
  const vfs::RealPath target = PushTarget(ctx.shared, name);
  LogPush(ctx, "prmf", target.Full());
  // Only a regular file at the target is removed.
  bool ok = vfs::KindOf(target) == vfs::kKindFile && vfs::RemoveFile(target);
  ctx.Reply(ok ? "200 Done\r\n" : "550 Remove failed\r\n");
}

void WorkerPrma(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (!slot.admin.load() || PushRoot(ctx.shared).empty()) {
    ctx.Reply("550 Remove shares failed\r\n");
    return;
  }
  LogPush(ctx, "prma", " *");
  vfs::RealPath folder = PushTarget(ctx.shared, "");
  std::vector<platform::DirEntry> entries;
  if (!vfs::ReadFolder(folder, &entries)) {
    ctx.Reply("550 Remove shares failed\r\n");
    return;
  }
  for (const platform::DirEntry& e : entries) {
    // A stop request ends the loop early, and the reply is still 200.
    if (slot.worker.StopRequested()) break;
    // Real folders are skipped, links are removed whatever they point at, and failed removals are
    // ignored.
    if (e.status.kind == platform::EntryKind::kFolder && !e.link) continue;
    vfs::RemoveFile(PushTarget(ctx.shared, e.name));
  }
  ctx.Reply("200 Clean shares done\r\n");
}

}  // namespace orvel::ftp
