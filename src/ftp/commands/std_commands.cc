// Standard clients' commands on the daemon thread and the worker.
#include "ftp/commands/std_commands.h"

#include <cctype>
#include <string>

#include "ftp/commands/command_table.h"
#include "ftp/commands/protect_commands.h"
#include "ftp/commands/std_paths.h"
#include "ftp/data/listing_format.h"
#include "ftp/data/transfer.h"
#include "ftp/session/session_view.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {

using vfs::ReadRule;
using vfs::RealPath;
using vfs::VfsView;
namespace {

// CmdHelp breaks the word list after every eighth word. For example, 20 words give lines of 8, 8
// and 4, and the last line is closed by the check after the loop.
constexpr size_t kHelpWordsPerLine = 8;
// MFMT writes a file's time: command protection treats it as an upload.
constexpr std::string_view kMfmtProtectedAs = "STOR";

// Client text echoed in a reply never breaks the reply's lines.
std::string Echo(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return out;
}

// Only space and tab count as blanks here. Other whitespace stays part of a time or path.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// MFMT's two parts: the time and the path after it.
bool SplitMfmt(std::string_view argument, int64_t* seconds, std::string_view* path) {
  // The time is everything before the first blank. An argument with no blank has no path and
  // fails. For example, "20231114221320  /a b" gives the time "20231114221320" and, after its
  // leading blanks are skipped, the path "/a b". Blanks inside the path are kept.
  size_t blank = argument.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  if (!ParseFactTime(argument.substr(0, blank), seconds)) return false;
  std::string_view rest = argument.substr(blank);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  // A time followed only by blanks has no path.
  if (rest.empty()) return false;
  *path = rest;
  return true;
}

// The common interpreter checks of the path commands.
bool PathCommandMayStart(CommandContext& ctx) {
  // A session for which IsProxy holds gets the same reply as one that has not logged in.
  if (ctx.slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return false;
  }
  // Empty or overlong arguments are refused here, before the command is handed to the worker.
  if (ctx.argument.empty() || ctx.argument.size() > vfs::kMaxPathArgumentBytes) {
    ctx.Reply("501 Syntax error in parameters\r\n");
    return false;
  }
  return true;
}

// A regular file of a standard path argument and its status.
bool StatFile(WorkerContext& ctx, std::string_view argument, RealPath* real_path,
              platform::FileStatus* status) {
  // The file is resolved under ReadRule::kSizeQuery. The result is true only for a regular file,
  // so MDTM or MFMT on a folder ends in a 550 reply.
  VfsView view = ViewOfSession(ctx.shared, ctx.slot);
  return ResolveStandardFile(view, ctx.slot.current_dir, argument, ReadRule::kSizeQuery,
                             real_path) &&
         vfs::SizeAndTimes(*real_path, status) && status->kind == platform::EntryKind::kFile;
}

}  // namespace

bool ResolveStandardFile(const VfsView& view, std::string_view current_dir,
                         std::string_view argument, ReadRule rule, RealPath* real_path) {
  // The argument is first made absolute, so "..", "." and backslashes are settled before either
  // view sees the path.
  std::string path;
  if (argument.empty() ||
      !AbsoluteVirtualPath(current_dir, argument, vfs::kMaxPathArgumentBytes, &path)) {
    return false;
  }
  // In the backup view the caller's `rule` is not used: the path goes through the upload name
  // check and the backup upload resolution instead.
  if (view.backup_mode) {
    if (!UploadNameOk(path, false)) return false;
    return vfs::BackupUploadPath(view, current_dir, path, real_path);
  }
  return vfs::ResolveFile(view, current_dir, path, rule, real_path);
}

void CmdMdtm(CommandContext& ctx) {
  if (!PathCommandMayStart(ctx)) return;
  // The interpreter only checks the argument; WorkerMdtm reads the file.
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerMdtm(WorkerContext& ctx) {
  RealPath real_path;
  platform::FileStatus status;
  std::string time;
  // The time stays empty when the file cannot be resolved or read, and also when FactTimeText
  // gives no text (it does so for a negative time), so each case ends in the same 550 reply.
  if (StatFile(ctx, ctx.slot.argument, &real_path, &status)) time = FactTimeText(status.change_time);
  if (time.empty()) {
    ctx.Reply("550 File not found\r\n");
    return;
  }
  ctx.ReplyF("213 %s\r\n", time.c_str());
}

void CmdMfmt(CommandContext& ctx) {
  if (!PathCommandMayStart(ctx)) return;
  int64_t seconds = 0;
  std::string_view path;
  // The syntax check comes before the view check, so a malformed MFMT gets 501 even outside the
  // backup view.
  if (!SplitMfmt(ctx.argument, &seconds, &path)) {
    ctx.Reply("501 Syntax error in parameters\r\n");
    return;
  }
  // Times are written only where files are written: the backup view.
  if (!ctx.slot.backup_mode) {
    ctx.Reply("550 Permission denied\r\n");
    return;
  }
  // A write: under command protection it needs the proof an upload needs,
  // over its whole argument.
  NoteProtectedArgument(ctx.slot, kMfmtProtectedAs, ctx.argument);
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerMfmt(WorkerContext& ctx) {
  // The protection check runs first; on failure this method returns without sending a reply of its
  // own.
  if (!PassesCommandProtection(ctx, kMfmtProtectedAs)) return;
  int64_t seconds = 0;
  std::string_view path;
  RealPath real_path;
  platform::FileStatus status;
  // The worker parses slot.argument again rather than receiving the parts from CmdMfmt, so the
  // view and syntax checks repeat here.
  if (!ctx.slot.backup_mode || !SplitMfmt(ctx.slot.argument, &seconds, &path) ||
      !StatFile(ctx, path, &real_path, &status) || !vfs::SetChangeTime(real_path, seconds)) {
    ctx.Reply("550 File not found or not changed\r\n");
    return;
  }
  // The time is printed again by FactTimeText, so an accepted fraction ("…000000.123") is not
  // echoed. The path is echoed as the client wrote it, not made absolute.
  ctx.ReplyF("213 Modify=%s; %s\r\n", FactTimeText(seconds).c_str(), Echo(path).c_str());
}

void CmdMlst(CommandContext& ctx) {
  if (ctx.slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return;
  }
  // Unlike the other path commands, MLST accepts an empty argument: AbsoluteVirtualPath turns it
  // into the current directory.
  if (ctx.argument.size() > vfs::kMaxPathArgumentBytes) {
    ctx.Reply("501 Syntax error in parameters\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerMlst(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  VfsView view = ViewOfSession(ctx.shared, slot);
  std::string path;
  std::string facts;
  // A path that grows too long once made absolute leaves `facts` empty, which gives the 550 reply.
  if (AbsoluteVirtualPath(slot.current_dir, slot.argument, vfs::kMaxPathArgumentBytes, &path)) {
    vfs::ListTarget target;
    platform::FileStatus status;
    if (vfs::ResolveListing(view, slot.current_dir, path, &target)) {
      // The root gets fixed facts without reading any status.
      if (target.root) {
        status.kind = platform::EntryKind::kFolder;
        facts = "type=dir;perm=el;UNIX.mode=0755;";
      } else if (vfs::IsFolder(target.real_folder) &&
                 vfs::SizeAndTimes(target.real_folder, &status)) {
        status.kind = platform::EntryKind::kFolder;
        facts = EntryFacts(status, view.backup_mode);
      }
    }
    RealPath real_path;
    // The file lookup runs only when no folder facts were found, and never for "/".
    if (facts.empty() && path != "/" &&
        ResolveStandardFile(view, slot.current_dir, path, ReadRule::kSizeQuery, &real_path) &&
        vfs::SizeAndTimes(real_path, &status) && status.kind == platform::EntryKind::kFile) {
      facts = EntryFacts(status, view.backup_mode);
    }
  }
  if (facts.empty()) {
    ctx.Reply("550 No such file or directory\r\n");
    return;
  }
  // The fact line starts with a space, as MLST's multi-line reply format requires. The echoed path
  // appears both in the first line and after the facts.
  std::string shown = Echo(path);
  ctx.ReplyF("250-Listing %s\r\n %s %s\r\n250 End\r\n", shown.c_str(), facts.c_str(),
             shown.c_str());
}

void CmdHelp(CommandContext& ctx) {
  std::string text = "214-The following commands are recognized.\r\n";
  size_t on_line = 0;
  // AvailableWords(true) decides the words, so HELP lists only what this session's table can run.
  for (std::string_view word : AvailableWords(true)) {
    text += " ";
    text += word;
    if (++on_line == kHelpWordsPerLine) {
      text += "\r\n";
      on_line = 0;
    }
  }
  // This closes a last, partly filled line; when the count was a multiple of eight, the loop has
  // already ended the line.
  if (on_line != 0) text += "\r\n";
  text += "214 Help OK.\r\n";
  ctx.Reply(text);
}

void CmdStat(CommandContext& ctx) {
  // Only STAT without an argument is answered.
  if (!ctx.argument.empty()) {
    ctx.Reply("504 Command not implemented for that parameter\r\n");
    return;
  }
  SessionSlot& slot = ctx.slot;
  std::string text = "211-FTP server status:\r\n";
  if (slot.logged_in.load()) {
    // The user name and directory are echoed through Echo, so neither can break the reply's lines.
    text += " Logged in as " + Echo(slot.user_name) + "\r\n";
    text += " Current directory: " + Echo(slot.current_dir) + "\r\n";
  } else {
    text += " Not logged in\r\n";
  }
  text += slot.data_state.binary_type ? " TYPE: BINARY\r\n" : " TYPE: ASCII\r\n";
  text += slot.tls_state.load() == 100 ? " Control connection: TLS\r\n"
                                       : " Control connection: plain\r\n";
  text += "211 End of status\r\n";
  ctx.Reply(text);
}

std::string StandardFeatures(bool tls, bool mlsd, int family) {
  std::string text = "211-Extensions supported\r\n";
  auto add = [&](std::string_view word, const char* line) {
    // A feature line appears only when its word is available in the table.
    if (CommandAvailable(word, true)) text += line;
  };
  add("OPTS", " UTF8\r\n");
  add("SIZE", " SIZE\r\n");
  // The dialect's own features, for extended clients that read FEAT before
  // they log in (standard clients pass over them).
  add("CONN", " CONN\r\n");
  add("RESP", " RESP\r\n");
  // CCHK is offered only to family 6 sessions.
  if (family == 6) add("CCHK", " CCHK\r\n");
  add("MDTM", " MDTM\r\n");
  add("MFMT", " MFMT\r\n");
  // The asterisks mark the facts sent by default, which here is all of them.
  if (mlsd) add("MLST", " MLST type*;size*;modify*;perm*;UNIX.mode*;\r\n");
  add("EPSV", " EPSV\r\n");
  add("EPRT", " EPRT\r\n");
  add("REST", " REST STREAM\r\n");
  if (tls) {
    add("AUTH", " AUTH TLS\r\n");
    // Both AUTH lines depend on the single AUTH word.
    add("AUTH", " AUTH SSL\r\n");
    add("PBSZ", " PBSZ\r\n");
    add("PROT", " PROT\r\n");
  }
  text += "211 End\r\n";
  return text;
}

std::string StandardMlstOptions(std::string_view) {
  // The argument is ignored: the reply always names all five facts.
  return "200 MLST OPTS type;size;modify;perm;UNIX.mode;\r\n";
}

}  // namespace orvel::ftp
