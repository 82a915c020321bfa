// The transfer commands: the interpreter's checks of RETR, STOR, APPE and
// STOU, the small commands REST, TYPE and ABOR, and the worker's file
// preparation that switches the session to the download or upload kind.
#include <cstdint>
#include <string>

#include "config/c_scan.h"
#include "core/log_escape.h"
#include "core/log_level.h"
#include "core/thread_message.h"
#include "ftp/commands/command_codes.h"
#include "ftp/commands/command_table.h"
#include "ftp/commands/file_ops.h"
#include "ftp/commands/std_commands.h"
#include "ftp/commands/std_paths.h"
#include "ftp/commands/std_session.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/transfer.h"
#include "ftp/session/interpreter.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_view.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {

using vfs::BackslashesToSlashes;
using vfs::BackupUploadPath;
using vfs::IsAccessible;
using vfs::NameCheck;
using vfs::OpenForReading;
using vfs::OpenForWriting;
using vfs::PathCheck;
using vfs::ReadRule;
using vfs::RealPath;
using vfs::ResolveFile;
using vfs::VfsView;
namespace {

// This is the longest RETR, STOR, APPE or STOU argument accepted after backslashes are turned into
// slashes.
constexpr size_t kMaxTransferArgumentBytes = 1038;
constexpr size_t kMaxUploadFolderBytes = 2000;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void TypeWarning(CommandContext& ctx) {
  // The warning is logged only for sessions in ASCII type, and only at the connection log level or
  // above.
  if (ctx.slot.data_state.binary_type || !LogAt(ctx.shared.log_level(), kLogConnections)) return;
  SessionLogF(ctx.shared, ctx.slot,
              "Ftp (%d:%u): File transfer type warning! Current transfer type is A [ascii], please "
              "change client config to I (binary)\r\n",
              ctx.slot.index, ctx.slot.session_number.load());
}

bool RecordsOn(const CommandContext& ctx) {
  return ctx.shared.records != nullptr && ctx.settings().iprecord_enable &&
         !ctx.settings().record_connectonly;
}

// The last steps of RETR and STOR: a client that sends its next command
// before this one was answered would have it taken for an abort, so that is
// refused at once; otherwise the address goes into the command's record
// list and the worker takes the command.
void DelegateTransfer(CommandContext& ctx, const std::string& argument,
                      WL_NetRecord FtpNetRecords::*list) {
  SessionSlot& slot = ctx.slot;
  // A pending fill means input arrived before the answer. The data state and data port are
  // dropped, so the next transfer needs a new data setup.
  if (slot.fill > 0) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    ctx.Reply("426 Transfer aborted!\r\n");
    return;
  }
  if (RecordsOn(ctx)) (ctx.shared.records->*list).Add(slot.client.address(), kRecordKindNone);
  // The worker gets the normalized argument (the "./" prefix removed and slashes unified), not the
  // raw command text.
  CommandContext delegated{ctx.family, ctx.shared, slot, ctx.row, argument};
  Delegate(delegated, DelegateKind::kCommand);
}

// Hands the command to another row of the table (RETR * is RETM, STOR * is
// STOM); a row without a handler is not available on this server.
void Redirect(CommandContext& ctx, int code, std::string_view argument) {
  const CommandRow& row = CommandByCode(code);
  // current_code is set before the run, so the worker later picks the joint handling for RETM or
  // STOM.
  ctx.slot.current_code = row.code;
  CommandContext other{ctx.family, ctx.shared, ctx.slot, row, argument};
  RunCommand(other);
}

const char* FamilyTag(const SessionSlot& slot) { return slot.family == 6 ? "FTP6" : "FTP4"; }

}  // namespace

bool UploadNameOk(std::string_view argument, bool unique) {
  size_t last = argument.rfind('/');
  // A name without "/" needs only the name check, even for STOU.
  if (last == std::string_view::npos) return NameCheck(argument);
  // For example, "/pub/a.txt" splits into the folder "/pub/" and the name "a.txt", while
  // "pub/a.txt" is refused. "/pub/" leaves an empty name for the name check.
  if (unique || argument.front() != '/') return false;
  std::string_view folder = argument.substr(0, last + 1);
  std::string_view name = argument.substr(last + 1);
  if (folder.size() > kMaxUploadFolderBytes || !PathCheck(folder)) return false;
  if (!name.empty() && (name.front() == '\n' || name.front() == '\r')) return false;
  return NameCheck(name);
}

// ---------------------------------------------------------------------------
// Interpreter.

void CmdRetr(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  // A proxy slot has no view of its own to read from, so it is told to log in.
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  const bool standard = StandardSession(ctx.settings(), slot);
  if (ctx.argument.empty()) {
    ResetDataState(slot);
    ctx.Reply(standard ? "501 Syntax error in parameters\r\n" : "502 Bad filename\r\n");
    return;
  }
  if (const char* answer = DataNotReadyAnswer(ctx, "500 Socket not ready\r\n")) {
    ResetDataState(slot);
    ds.port = 0;
    ctx.Reply(answer);
    return;
  }
  // A file left open by an earlier step is closed here, and the stored search key is dropped so
  // that later listings are plain.
  ds.file.Close();
  slot.listing.ClearKey();
  TypeWarning(ctx);
  std::string argument(ctx.argument);
  // "./a.txt" becomes "a.txt". The argument "./" itself is kept, because the size must be over 2.
  if (argument.size() > 2 && argument.compare(0, 2, "./") == 0) argument.erase(0, 2);
  BackslashesToSlashes(&argument);
  // Only the exact arguments "*" and "?" mean the joint download.
  if (argument == "*" || argument == "?") {
    Redirect(ctx, kCodeRetm, argument);
    return;
  }
  if (!PathCheck(argument) || argument.size() > kMaxTransferArgumentBytes) {
    // No file can have such a name: for a standard client it is not there.
    ctx.Reply(standard ? "550 File not found\r\n" : "502 Bad filename\r\n");
    return;
  }
  DelegateTransfer(ctx, argument, &FtpNetRecords::download);
}

void CmdStore(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // The row's code tells STOR, APPE and STOU apart, because all three rows share this handler.
  const int code = ctx.row.code;
  const bool standard = StandardSession(ctx.settings(), slot);
  if (!slot.logged_in.load() || slot.IsProxy() || !slot.backup_mode) {
    // A standard client retries a 4xx; this refusal is permanent.
    if (!standard) {
      ctx.Reply(
          "450 Login backup mode first(append .back with username , example: admin.back)\r\n");
    } else if (!slot.logged_in.load() || slot.IsProxy()) {
      ctx.Reply("530 Not logged in\r\n");
    } else {
      ctx.Reply("550 Permission denied (log in to the backup view to upload)\r\n");
    }
    return;
  }
  slot.listing.ClearKey();
  if (const char* answer = DataNotReadyAnswer(ctx, "500 Socket not ready\r\n")) {
    ResetDataState(slot);
    ctx.Reply(answer);
    return;
  }
  if (ctx.argument.empty() || ctx.argument.size() > kMaxTransferArgumentBytes) {
    ResetDataState(slot);
    ctx.Reply(standard ? "501 Syntax error in parameters\r\n" : "502 Bad filename\r\n");
    return;
  }
  std::string argument(ctx.argument);
  BackslashesToSlashes(&argument);
  // Unlike RETR, any STOR or APPE argument that begins with "*" or "?" goes to STOM. STOU always
  // keeps its name.
  if (code != kCodeStou && (argument.front() == '*' || argument.front() == '?')) {
    Redirect(ctx, kCodeStom, argument);
    return;
  }
  // Standard sessions: a path relative to the current directory becomes
  // absolute, then passes the same checks as an absolute one.
  if (code != kCodeStou && standard &&
      !AbsoluteVirtualPath(slot.current_dir, argument, kMaxTransferArgumentBytes, &argument)) {
    // An empty argument falls into the refusal just below.
    argument.clear();
  }
  if (argument.empty() || !UploadNameOk(argument, code == kCodeStou)) {
    ResetDataState(slot);
    ctx.Reply(standard ? "553 File name not allowed\r\n" : "500 Bad filename\r\n");
    return;
  }
  TypeWarning(ctx);
  DelegateTransfer(ctx, argument, &FtpNetRecords::upload);
}

void CmdRest(CommandContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  if (ctx.argument.empty()) {
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  int64_t offset = 0;
  // An argument that is not a number fitting in int64 also resets any offset stored earlier.
  if (!ScanInt64Fitting(ctx.argument, &offset)) {
    ds.restart_offset = 0;
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  // The offset is stored before the data check, so a 450 answer still leaves it stored.
  ds.restart_offset = offset;
  if (offset == 0) {
    ctx.Reply("350 Reset at 0\r\n");
    return;
  }
  if (const char* answer = DataNotReadyAnswer(ctx, "450 Socket not ready\r\n")) {
    ctx.Reply(answer);
    return;
  }
  // A negative offset is refused only when the data side is ready. Otherwise it stays stored, and
  // WorkerRetr then reads it as 0.
  if (offset < 0) {
    ds.restart_offset = 0;
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  ctx.ReplyF("350 Reset at %lld\r\n", static_cast<long long>(offset));
}

void CmdType(CommandContext& ctx) {
  DataState& ds = ctx.slot.data_state;
  std::string_view arg = ctx.argument;
  while (!arg.empty() && IsBlank(arg.front())) arg.remove_prefix(1);
  if (arg.empty()) {
    // An empty argument selects binary, yet the answer is a 500.
    ds.binary_type = true;
    ctx.Reply("500 Type must set to I\r\n");
    return;
  }
  if (arg.front() == 'I' || arg.front() == 'i') {
    ds.binary_type = true;
    ctx.Reply("200 Type set to I\r\n");
    return;
  }
  // Any other type switches to ASCII. The setting decides whether the client is refused or only
  // asked to change.
  ds.binary_type = false;
  ctx.Reply(ctx.settings().disable_asciitypecmd ? "500 Type must set to I\r\n"
                                                : "200 Please set type to I\r\n");
}

void CmdAbor(CommandContext& ctx) {
  // The data state is reset whether or not a transfer is running, and 226 is always the answer.
  ResetDataState(ctx.slot);
  ctx.Reply("226 Transmit aborted!\r\n");
}

// RETM and STOM by name (RETR * and STOR * arrive here too): the checks of
// RETR and STOR that do not look at a file name, then the worker.
void CmdRetm(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  if (const char* answer = DataNotReadyAnswer(ctx, "500 Socket not ready\r\n")) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    ctx.Reply(answer);
    return;
  }
  // As in RETR, an open file and the search key are dropped before the worker takes over.
  slot.data_state.file.Close();
  slot.listing.ClearKey();
  TypeWarning(ctx);
  DelegateTransfer(ctx, std::string(ctx.argument), &FtpNetRecords::download);
}

void CmdStom(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // STOM always gives the backup-mode hint, whatever kind of session sends it, unlike STOR.
  if (!slot.logged_in.load() || slot.IsProxy() || !slot.backup_mode) {
    ctx.Reply("450 Login backup mode first(append .back with username , example: admin.back)\r\n");
    return;
  }
  slot.listing.ClearKey();
  if (const char* answer = DataNotReadyAnswer(ctx, "500 Socket not ready\r\n")) {
    ResetDataState(slot);
    ctx.Reply(answer);
    return;
  }
  TypeWarning(ctx);
  DelegateTransfer(ctx, std::string(ctx.argument), &FtpNetRecords::upload);
}

// ---------------------------------------------------------------------------
// Worker preparation.

void WorkerJoint(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // current_code is RETM or STOM here, whether it came from its own row or from Redirect.
  const bool stom = slot.current_code == kCodeStom;
  VfsView view = ViewOfSession(ctx.shared, slot);
  // STOM writes only in the backup view. Both commands need the current folder to resolve to a
  // joint base, which is stored on the slot for the loop.
  if ((stom && !view.backup_mode) ||
      !vfs::ResolveJointBase(view, slot.current_dir, &slot.joint_base)) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    ctx.Reply(stom ? "500 Upload failed [check folder]\r\n" : "505 File not exist\r\n");
    return;
  }
  if (LogAt(ctx.shared.log_level(), kLogCommands)) {
    const std::string base = LogEscaped(slot.joint_base.Full());
    if (stom) {
      SessionLogF(ctx.shared, slot, "%s user(%d:%u) upload stom:%s\r\n", FamilyTag(slot),
                  slot.index, slot.session_number.load(), base.c_str());
    } else if (view.backup_mode) {
      SessionLogF(ctx.shared, slot, "%s user(%d:%u) download retm:%s\r\n", FamilyTag(slot),
                  slot.index, slot.session_number.load(), base.c_str());
    } else {
      SessionLogF(ctx.shared, slot,
                  slot.family == 6 ? "FTP6 user(%d:%u)download retm:%s mode:%d\r\n"
                                   : "FTP4 user(%d:%u) download retm:%s mode:%d\r\n",
                  slot.index, slot.session_number.load(), base.c_str(), 0);
    }
  }
  // A non-zero joint code makes the data kind run the joint request loop instead of a single-file
  // loop.
  slot.joint_code = slot.current_code;
  slot.data_state.upload = stom;
  ctx.ContinueWith(stom ? DelegateKind::kUpload : DelegateKind::kDownload);
}

void WorkerRetr(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  VfsView view = ViewOfSession(ctx.shared, slot);
  RealPath real_path;
  platform::FileHandle file;
  // Standard sessions resolve paths by standard rules (relative to current_dir), while the others
  // use the view's own rule. Both apply the download read rule.
  const bool resolved =
      StandardSession(ctx.settings(), slot)
          ? ResolveStandardFile(view, slot.current_dir, slot.argument, ReadRule::kDownload,
                                &real_path)
          : ResolveFile(view, slot.current_dir, slot.argument, ReadRule::kDownload, &real_path);
  if (resolved) {
    file = OpenForReading(real_path);
  }
  // The restart offset is used once and cleared even when the file fails to open. A zero or
  // negative value means from the start.
  int64_t offset = ds.restart_offset > 0 ? ds.restart_offset : 0;
  ds.restart_offset = 0;
  // A failed seek closes the file, so a REST past what can be sought is answered like a missing
  // file.
  if (file.valid() && offset > 0 && !file.Seek(offset)) file.Close();
  if (!file.valid()) {
    ResetDataState(slot);
    ds.port = 0;
    ctx.Reply(StandardSession(ctx.settings(), slot) ? "550 File not found\r\n"
                                                    : "505 File not exist\r\n");
    return;
  }
  if (LogAt(ctx.shared.log_level(), kLogFirewall)) {
    SessionLogF(ctx.shared, slot,
                slot.family == 6 ? "FTP6 user(%d:%u)download:%s mode:%d\r\n"
                                 : "FTP4 user(%d:%u) download:%s mode:%d\r\n",
                slot.index, slot.session_number.load(), LogEscaped(real_path.Full()).c_str(), 0);
  }
  // Ownership of the open file moves into the data state, from which the download loop reads from
  // file_offset on.
  ds.file = std::move(file);
  ds.file_offset = offset;
  ds.upload = false;
  ctx.ContinueWith(DelegateKind::kDownload);
}

void WorkerStore(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const int code = slot.current_code;
  if (!slot.backup_mode) {
    slot.Kill();
    return;
  }
  // Any file still open from an earlier transfer is closed before a new path is resolved.
  ds.file.Close();
  VfsView view = ViewOfSession(ctx.shared, slot);
  RealPath real_path;
  bool ok = BackupUploadPath(view, slot.current_dir, slot.argument, &real_path);
  // STOU renames only when the resolved name already exists. The prefix "uq" plus the tick count,
  // time, thread id and session number in hex, each followed by "_", goes before the client's name
  // in the same folder.
  if (ok && code == kCodeStou && IsAccessible(real_path, false)) {
    // The name is taken: the file gets a unique name in the same folder.
    std::string unique = StrPrintf("uq%x_%x_%x_%x_", static_cast<unsigned>(platform::TickMs()),
                                   static_cast<unsigned>(platform::Now()),
                                   platform::CurrentThreadId(), slot.session_number.load());
    unique += slot.argument;
    ok = BackupUploadPath(view, slot.current_dir, unique, &real_path);
  }
  if (ok && LogAt(ctx.shared.log_level(), kLogCommands)) {
    SessionLogF(ctx.shared, slot, "%s user(%d:%u) upload:%s\r\n", FamilyTag(slot), slot.index,
                slot.session_number.load(), LogEscaped(real_path.Full()).c_str());
  }
  platform::FileHandle file;
  if (ok) {
    // STOR empties the file only when its data connection is up (the
    // upload loop): an upload whose data connection fails or is refused
    // leaves the old file whole.
    file = OpenForWriting(real_path, code == kCodeStor ? platform::FileOpenMode::kWriteNoTruncate
                                                       : platform::FileOpenMode::kAppend);
  }
  // Non-standard sessions always get 500. Standard ones get 553 for a refused path, 452 when the
  // open failed for lack of disk space, and 550 otherwise.
  if (!file.valid()) {
    ds.port = 0;
    ctx.Reply(!StandardSession(ctx.settings(), slot) ? "500 Upload failed [check folder]\r\n"
              : !ok                                  ? "553 File name not allowed\r\n"
              : DiskFull(file.last_error())          ? "452 Insufficient storage space\r\n"
                                                     : "550 Cannot create the file\r\n");
    return;
  }
  ds.file = std::move(file);
  ds.upload = true;
  // The flag tells the upload loop to empty the file once the data connection is up, which only
  // STOR does. APPE and STOU append.
  ds.empty_at_start = code == kCodeStor;
  ctx.ContinueWith(DelegateKind::kUpload);
}

}  // namespace orvel::ftp
