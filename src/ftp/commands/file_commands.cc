// The file management commands, interpreter and worker parts, with their
// replies and log lines.
#include "ftp/commands/file_commands.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "config/c_scan.h"
#include "core/log_escape.h"
#include "core/log_level.h"
#include "ftp/commands/command_codes.h"
#include "ftp/commands/command_table.h"
#include "ftp/commands/file_hash.h"
#include "ftp/commands/file_ops.h"
#include "ftp/commands/std_session.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_view.h"
#include "services/disk_jobs.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

// Argument limits checked on the daemon thread before delegating; for example a MKD name of 519
// bytes passes and one of 520 is refused with "500 Bad directory name".
constexpr size_t kMaxFolderNameBytes = 519;  // MKD, ADIR: 520 or more is refused
constexpr size_t kMaxRenameArgumentBytes = 1038;
constexpr size_t kMaxDeleteNameBytes = 617;  // DELE: 618 or more; RMD: more than 617
constexpr size_t kMaxSizeArgumentBytes = 1038;
constexpr size_t kMaxRcpyArgumentBytes = 1038;
// Upper bound on the text of an RCPY mode 5 job; longer text makes QueueRemoteJob fail, which is
// answered with 450.
constexpr size_t kMaxCleanTextBytes = 128;

constexpr std::string_view kBackupOnlyMkd =
    "552 Unknown command (need backup account, example:login with username.back)\r\n";
constexpr std::string_view kBackupOnlyRcpy =
    "450 Login backup mode first(append .back with username , example: admin.back)\r\n";

// Only space and tab count as blanks, so line ends and other control characters are kept by
// SkipBlanks and TrimBlanks.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimBlanks(std::string_view s) {
  s = SkipBlanks(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimCSpace(std::string_view s) {
  while (!s.empty() && IsCSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A hexadecimal number as "%I64x" reads it: white space, an optional sign
// and "0x", hex digits; 0 when there are none. Saturates instead of
// wrapping.
int64_t ScanHexTime(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The "0x" prefix is skipped only when both characters are present, so a lone "0" is read as the
  // digit zero.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    // Another shift would lose high bits, so the value saturates instead. For example "  0x1A"
    // skips the spaces and the prefix and gives 1*16+10 = 26.
    if (value > (UINT64_MAX >> 4)) {
      value = UINT64_MAX;
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  // A minus sign gives 0 rather than a negated value, so a time from this scan is never negative.
  if (negative) return 0;
  return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

// A name that a command creates never holds a line end: it would come back
// inside reply and listing lines and split them.
bool NewNameOk(std::string_view name) {
  // Any CR or LF anywhere in the name rejects it.
  return name.find_first_of("\r\n") == std::string_view::npos;
}

// Any family value other than 6 is tagged FTP4.
const char* FamilyTag(const SessionSlot& slot) { return slot.family == 6 ? "FTP6" : "FTP4"; }

// "FTP4 user(%d:%u) mkd:%s" and its kin, with Log_Level above 9.
void LogChange(WorkerContext& ctx, const char* what, const vfs::RealPath& path) {
  // The level check comes first, so the escaped path is built only when the line will be written.
  if (!LogAt(ctx.shared.log_level(), kLogCommands)) return;
  SessionLogF(ctx.shared, ctx.slot, "%s user(%d:%u) %s:%s\r\n", FamilyTag(ctx.slot), ctx.slot.index,
              ctx.slot.session_number.load(), what, LogEscaped(path.Full()).c_str());
}

// Logs the backup path of `name` when one can be built.
void LogNamedChange(WorkerContext& ctx, const char* what, const vfs::VfsView& view,
                    std::string_view name) {
  vfs::RealPath path;
  // When no backup path can be built nothing is logged, but the command still goes on. Callers log
  // before they act, so a failed change is logged too.
  if (vfs::BackupPathOfName(view, ctx.slot.current_dir, name, &path)) LogChange(ctx, what, path);
}

// Hands the command to the worker with `argument` in place of the one it
// came with.
void DelegateWith(CommandContext& ctx, std::string_view argument, DelegateKind kind) {
  // The copy shares everything with ctx but the argument, and the caller's context is left
  // unchanged.
  CommandContext delegated{ctx.family, ctx.shared, ctx.slot, ctx.row, argument};
  Delegate(delegated, kind);
}

// The copy-job part of RCPY; true when the job was queued (or the queue
// emptied).
bool QueueRemoteJob(WorkerContext& ctx) {
  // The argument has the form "mode*text", with mode from -1 to 5. Mode -1 clears the queue for an
  // administrator, modes 0 to 3 copy a path into the current folder, and modes 4 and 5 act on the
  // current folder itself.
  SessionSlot& slot = ctx.slot;
  std::string_view arg = slot.argument;
  size_t star = arg.find('*');
  if (star == std::string_view::npos) return false;
  int32_t mode = 0;
  CScanner scanner(arg.substr(0, star));
  if (!scanner.Int32(&mode) || mode < -1 || mode > 5) return false;
  std::string text(TrimCSpace(arg.substr(star + 1)));
  services::DiskJobQueue* queue = ctx.shared.disk_jobs;
  if (queue == nullptr) return false;
  // Clearing the whole queue is open only to administrators; any other session gets false and thus
  // 450.
  if (mode == -1) {
    if (!slot.admin.load()) return false;
    queue->Clear();
    return true;
  }
  vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  services::DiskJob job;
  job.mode = mode;
  if (mode <= 3) {
    // The source must be an absolute path of at least two bytes that passes PathCheck.
    if (text.size() < 2 || !vfs::PathCheck(text) || text.front() != '/') return false;
    // Only one trailing slash is dropped: "/a/b/" becomes "/a/b" with last name "b", but "/a//"
    // becomes "/a/", whose empty last name is refused.
    if (text.back() == '/') text.pop_back();
    // The text starts with '/', so rfind always finds a slash and the last name starts just after
    // it.
    std::string_view last = std::string_view(text).substr(text.rfind('/') + 1);
    if (last.empty() || !NewNameOk(last)) return false;
    // The first path is resolved from the root (empty current directory), and the second places
    // the last name in the session's current directory.
    if (!vfs::BackupPathOfName(view, std::string_view(), text, &job.first) ||
        !vfs::BackupPathOfName(view, slot.current_dir, last, &job.second)) {
      return false;
    }
    if (LogAt(ctx.shared.log_level(), kLogBasic)) {
      SessionLogF(ctx.shared, slot, "Remote op (%d:%u mode=%d) :%s >> %s\r\n", slot.index,
                  slot.session_number.load(), mode, LogEscaped(job.first.Full()).c_str(),
                  LogEscaped(job.second.Full()).c_str());
    }
  } else {
    if (mode == 5 && text.size() > kMaxCleanTextBytes) return false;
    vfs::ListTarget folder;
    // The current folder is resolved with an empty name, and its real folder becomes the job's
    // only path.
    if (!vfs::ResolveListing(view, slot.current_dir, std::string_view(), &folder)) return false;
    job.first = folder.real_folder;
    if (mode == 5) job.text = std::move(text);
  }
  // Whether Push accepts the job decides between 200 and 450 in WorkerRcpy.
  return queue->Push(std::move(job));
}

}  // namespace

// ---------------------------------------------------------------------------
// Interpreter.

void CmdMkd(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // A proxy slot is refused as if not logged in before any other check.
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // MKD and ADIR work only in backup mode; other sessions get the 552 that asks for a backup
  // login.
  if (!slot.backup_mode) {
    ResetDataState(slot);
    ctx.Reply(kBackupOnlyMkd);
    return;
  }
  if (ctx.argument.empty() || ctx.argument.size() > kMaxFolderNameBytes) {
    ResetDataState(slot);
    ctx.Reply("500 Bad directory name\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void CmdRnam(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // The name is checked before the backup mode, so a bad name in a non-backup session gets "550
  // Bad filename" rather than "Command denied". A leading '/' is refused, so renames stay relative
  // to the current directory.
  if (ctx.argument.empty() || ctx.argument.front() == '/' ||
      ctx.argument.size() > kMaxRenameArgumentBytes) {
    ctx.Reply("550 Bad filename\r\n");
    return;
  }
  if (!slot.backup_mode) {
    ctx.Reply("550 Command denied!\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

namespace {

// The interpreter's checks shared by DELE and RMD, which differ only in the
// reply to a missing or over-long name and in DELE's name check. True when
// the command goes on to the worker.
bool PassesDeleteChecks(CommandContext& ctx, std::string_view bad_name_reply) {
  // The order is proxy, backup mode, then name length, and the first failing check decides the
  // reply.
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return false;
  }
  if (!slot.backup_mode) {
    ctx.Reply("550 Command denied!\r\n");
    return false;
  }
  if (ctx.argument.empty() || ctx.argument.size() > kMaxDeleteNameBytes) {
    ctx.Reply(bad_name_reply);
    return false;
  }
  return true;
}

}  // namespace

void CmdDele(CommandContext& ctx) {
  if (!PassesDeleteChecks(ctx, "502 Bad filename\r\n")) return;
  // Only DELE runs NameCheck; RMD passes any name within the length limit.
  if (!vfs::NameCheck(ctx.argument)) {
    ctx.Reply("505 Unsafe filename\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void CmdRmd(CommandContext& ctx) {
  if (PassesDeleteChecks(ctx, "502 Bad name\r\n")) Delegate(ctx, DelegateKind::kCommand);
}

void CmdSize(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // SIZE and SIZT share this handler, and the row's code tells them apart.
  const bool times = ctx.row.code == kCodeSizt;
  // SIZE of a standard session answers as RFC 3659 has it (550 for a file
  // that is not there); SIZT is the dialect's own.
  const bool standard = !times && StandardSession(ctx.settings(), slot);
  if (ctx.argument.empty() || ctx.argument.size() > kMaxSizeArgumentBytes) {
    // On a missing or over-long argument only SIZT resets the data state, whereas a failed
    // preparation resets it for both commands.
    if (times) ResetDataState(slot);
    ctx.Reply(standard ? "501 Syntax error in parameters\r\n" : "502 Bad filename\r\n");
    return;
  }
  std::string argument;
  // PrepareSizeArgument writes a rewritten argument, and DelegateWith hands that text to the
  // worker instead of the raw one.
  if (!PrepareSizeArgument(ctx.argument, &argument)) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    ctx.Reply(standard ? "550 File not found\r\n" : "502 Bad filename\r\n");
    return;
  }
  DelegateWith(ctx, argument, DelegateKind::kCommand);
}

void CmdHash(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  // The fixed entry and the data state are dropped before any check, so even a refused hash leaves
  // neither behind.
  ReleaseFixedEntry(ctx.shared, slot);
  ResetDataState(slot);
  // A slot whose worker is not running cannot take delegated work, so it gets the login-first
  // reply.
  if (!slot.worker.IsRunning()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // The setting for the session's mode gates the two hashes. With a mode of 1, Q256 (needing 1)
  // passes while F256 (needing 2) gets 550. When adminonly_hash is set, non-administrators are
  // refused whatever the mode.
  const int mode = slot.backup_mode ? s.backuphash_mode : s.ftphash_mode;
  const int needed = ctx.row.code == kCodeF256 ? 2 : 1;
  if ((s.adminonly_hash && !slot.admin.load()) || mode < needed) {
    ctx.Reply("550 Unknown command\r\n");
    return;
  }
  if (!vfs::NameCheck(ctx.argument, true)) {
    ctx.Reply("502 Bad filename\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kHash);
}

void CmdEdir(CommandContext& ctx) {
  ResetDataState(ctx.slot);
  // EDIR is never refused here: a name that fails NameCheck is delegated as an empty argument
  // instead.
  std::string_view name = vfs::NameCheck(ctx.argument) ? ctx.argument : std::string_view();
  DelegateWith(ctx, name, DelegateKind::kCommand);
}

void CmdRcpy(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  if (!slot.backup_mode) {
    ctx.Reply(kBackupOnlyRcpy);
    return;
  }
  // The listing key is cleared before the argument checks, so a refused RCPY clears it too.
  slot.listing.ClearKey();
  // The shortest accepted form is two bytes, a one-digit mode followed by the star.
  if (ctx.argument.size() < 2 || ctx.argument.size() > kMaxRcpyArgumentBytes) {
    ResetDataState(slot);
    ctx.Reply("502 Bad parameter\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

// ---------------------------------------------------------------------------
// Worker.

void WorkerMkd(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string_view arg = slot.argument;
  std::string_view name = arg;
  int64_t time = 0;
  // The argument is either a bare name or "hextime|name". For example "5F|new" gives time 0x5F =
  // 95 and name "new"; blanks after the bar are skipped, trailing ones are kept, and without a bar
  // the time is 0.
  size_t bar = arg.find('|');
  if (bar != std::string_view::npos) {
    time = ScanHexTime(arg.substr(0, bar));
    name = SkipBlanks(arg.substr(bar + 1));
  }
  const vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  LogNamedChange(ctx, "mkd", view, name);
  // The line-end check runs first, so a bad name never reaches MakeBackupFolder.
  const bool ok = NewNameOk(name) && MakeBackupFolder(view, slot.current_dir, name, time);
  // Unlike ADIR, MKD resets the data state whether or not the folder was made.
  ResetDataState(slot);
  if (!ok) {
    ctx.Reply("421 Make directory failed\r\n");
    return;
  }
  ctx.ReplyF("257 \"%s\"\r\n", VirtualPathOf(slot.current_dir, name).c_str());
}

void WorkerAdir(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // ADIR takes the whole argument as the name, with no time prefix.
  const std::string name = slot.argument;
  const vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  LogNamedChange(ctx, "adir", view, name);
  if (!NewNameOk(name) || !MakeSortedBackupFolder(view, slot.current_dir, name)) {
    ResetDataState(slot);
    ctx.Reply("421 Make directory v2 failed\r\n");
    return;
  }
  ctx.ReplyF("257 \"%s\"\r\n", VirtualPathOf(slot.current_dir, name).c_str());
}

void WorkerRnam(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  std::string_view arg = slot.argument;
  size_t bar = arg.find('|');
  bool ok = false;
  if (bar != std::string_view::npos) {
    std::string_view from = arg.substr(0, bar);
    // Only the new name is trimmed of blanks; the old name is used exactly as sent. An argument
    // without a bar always fails with 550.
    std::string_view to = TrimBlanks(arg.substr(bar + 1));
    ok = !from.empty() && !to.empty() && NewNameOk(to) &&
         RenameInBackup(ViewOfSession(ctx.shared, slot), slot.current_dir, from, to);
  }
  ctx.Reply(ok ? "250 Commond OK\r\n" : "550 Failed to rename file\r\n");
}

void WorkerDele(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  LogNamedChange(ctx, "del", view, slot.argument);
  ctx.Reply(DeleteBackupFile(view, slot.current_dir, slot.argument)
                ? "250 Success delete file\r\n"
                : "550 Failed to delete file\r\n");
}

void WorkerRmd(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  LogNamedChange(ctx, "rmd", view, slot.argument);
  // While disable_looprmdmode is off, RMD removes the whole tree under the folder.
  const bool whole_tree = !ctx.settings().disable_looprmdmode;
  ctx.Reply(RemoveBackupFolder(view, slot.current_dir, slot.argument, whole_tree)
                ? "250 Success delete dir\r\n"
                : "550 Failed to delete dir\r\n");
}

void WorkerSize(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // The worker has no row, so SIZE and SIZT are told apart by the slot's current code.
  const bool times = slot.current_code == kCodeSizt;
  platform::FileStatus status;
  if (!QuerySizeAndTimes(ViewOfSession(ctx.shared, slot), slot.current_dir, slot.argument,
                         &status)) {
    // The port is cleared on every failure, but the full data reset happens only for SIZT.
    slot.data_state.port = 0;
    if (times) ResetDataState(slot);
    ctx.Reply(!times && StandardSession(ctx.settings(), slot) ? "550 File not found\r\n"
                                                              : "505 File not exist\r\n");
    return;
  }
  if (times) {
    // SIZT answers 201 with size, change time and birth time, while SIZE answers 213 with the size
    // only.
    ctx.ReplyF("201 %lld %lld %lld\r\n", static_cast<long long>(status.size),
               static_cast<long long>(status.change_time),
               static_cast<long long>(status.birth_time));
  } else {
    ctx.ReplyF("213 %lld\r\n", static_cast<long long>(status.size));
  }
}

void WorkerEdir(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  ctx.Reply(VirtualFolderExists(ViewOfSession(ctx.shared, slot), slot.current_dir, slot.argument)
                ? "200 Vdir exist\r\n"
                : "450 Vdir not exist\r\n");
}

void WorkerRcpy(WorkerContext& ctx) {
  ctx.ReplyF("%d Commond done!\r\n", QueueRemoteJob(ctx) ? 200 : 450);
}

void RunHash(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const vfs::VfsView view = ViewOfSession(ctx.shared, slot);
  vfs::RealPath path;
  // In backup mode the name maps straight to its backup path; otherwise it is resolved with the
  // size-query read rule.
  bool found = view.backup_mode
                   ? vfs::BackupPathOfName(view, slot.current_dir, slot.argument, &path)
                   : vfs::ResolveFile(view, slot.current_dir, slot.argument,
                                      vfs::ReadRule::kSizeQuery, &path);
  platform::FileHandle file;
  platform::FileStatus before;
  if (found) file = vfs::OpenForReading(path);
  // A name that cannot be resolved, opened or stat'ed gets the same 505 reply.
  if (!file.valid() || !vfs::SizeAndTimes(path, &before)) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    ctx.Reply("505 File not exist\r\n");
    return;
  }
  std::string hex;
  // Hashing starts only when slot.fill is zero, the slot is not ending and no control input is
  // waiting. The callback lets HashOpenFile recheck the last two conditions while it reads; if no
  // text comes back, the reply is 500.
  if (slot.fill == 0 && !slot.Ending() && CheckControl(slot) == ControlInput::kNone) {
    const HashKind kind = slot.current_code == kCodeF256 ? HashKind::kFull : HashKind::kQuick;
    hex = HashOpenFile(file, kind, [&slot] {
      return !slot.Ending() && CheckControl(slot) == ControlInput::kNone;
    });
  }
  // The file is closed before the second stat, so the comparison sees the file as it now is on
  // disk.
  file.Close();
  // The name must still lead to the file as it was: one that vanished or
  // changed while it was read has no hash to give.
  platform::FileStatus after;
  if (!hex.empty() &&
      (!vfs::SizeAndTimes(path, &after) || after.kind != platform::EntryKind::kFile ||
       after.size != before.size || after.change_time != before.change_time)) {
    hex.clear();
  }
  if (hex.empty()) {
    ctx.Reply("500 Hash failed\r\n");
    return;
  }
  (slot.current_code == kCodeF256 ? ctx.shared.full_hashes : ctx.shared.quick_hashes)
      .fetch_add(1, std::memory_order_relaxed);
  ctx.ReplyF("200 %s\r\n", hex.c_str());
}

}  // namespace orvel::ftp
