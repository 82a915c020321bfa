// File times, saved places and recommended resources.
#include "ftp/admin/service_commands.h"

#include "config/c_scan.h"
#include "ftp/session/session_view.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

// Arguments of 1039 characters or more are refused, so 1038 is the longest SETT accepts.
// CmdPlaceGate refuses only arguments longer than its 1038.
constexpr size_t kMaxTimesArgument = 1039;  // this long or longer is refused
constexpr size_t kMaxPlaceArgument = 1038;
// Longest saved file name, and the length a saved folder is cut to.
constexpr size_t kMaxSavedText = 999;
constexpr size_t kMaxRecommendPath = 999;

// Only space and tab count as blanks; other whitespace stays in names and numbers.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// An empty current directory counts as the root, as does "/".
bool InRoot(const SessionSlot& slot) { return slot.current_dir.empty() || slot.current_dir == "/"; }

// The saved place of the session's account kind (account lock held).
SavedPlace& PlaceOf(FtpServices& services, const SessionSlot& slot) {
  // Kinds outside 1..kAccountKinds share slot 0, so the saved array needs at least kAccountKinds +
  // 1 places.
  const int kind = slot.account_kind >= 1 && slot.account_kind <= kAccountKinds
                       ? slot.account_kind
                       : 0;
  return services.admin.saved[static_cast<size_t>(kind)];
}

// AHOT and ATOP: store or clear one entry.
void SetRecommend(WorkerContext& ctx, bool hot) {
  FtpShared& shared = ctx.shared;
  const std::string& name = ctx.slot.argument;
  AdminState& st = shared.admin;
  RecommendEntry& entry = hot ? st.hot : st.top;
  // An empty argument clears the entry. Only hot-entry changes, whether clear or set, raise
  // recommend_changes.
  if (name.empty()) {
    {
      WL_LockGuard lock(st.recommend_lock);
      entry.set = false;
      if (hot) ++st.recommend_changes;
    }
    ctx.Reply("201 Clear recommend resource done\r\n");
    return;
  }
  std::string path;
  // A name that fails NameCheck, a session in the root, or a joined path over 999 characters all
  // leave path empty and are refused.
  if (vfs::NameCheck(name, false) && !InRoot(ctx.slot)) {
    path = RecommendPath(ctx.slot.current_dir, name);
  }
  if (path.empty()) {
    ctx.Reply("450 Failed to add recommend resource\r\n");
    return;
  }
  {
    WL_LockGuard lock(st.recommend_lock);
    entry.path = std::move(path);
    entry.set = true;
    if (hot) ++st.recommend_changes;
  }
  ctx.Reply("200 Success add recommend resource\r\n");
}

void GetRecommend(WorkerContext& ctx, bool hot) {
  AdminState& st = ctx.shared.admin;
  std::string path;
  {
    // The path is copied under the lock and the reply is sent after release; an unset entry
    // answers 450.
    WL_LockGuard lock(st.recommend_lock);
    const RecommendEntry& entry = hot ? st.hot : st.top;
    if (entry.set) path = entry.path;
  }
  if (path.empty()) {
    ctx.Reply("450 No recommend resource found\r\n");
    return;
  }
  ctx.ReplyF("200 %s\r\n", path.c_str());
}

}  // namespace

// Checks run in this order: length, a '*', a name after it, two numbers before it, then the name
// itself. Everything after the first '*' is the name, trimmed; "-1 1600000000*  my file.txt  "
// gives creation -1, write 1600000000 and name "my file.txt".
std::string ParseFileTimesArgument(std::string_view argument, FileTimesArgument* out) {
  if (argument.empty() || argument.size() >= kMaxTimesArgument) return "502 Bad parameter\r\n";
  const size_t star = argument.find('*');
  if (star == std::string_view::npos) return "502 Bad filename\r\n";
  const std::string_view name = TrimBlanks(argument.substr(star + 1));
  if (name.empty()) return "502 Bad filename[1]\r\n";
  const std::string_view times = TrimBlanks(argument.substr(0, star));
  const size_t blank = times.find_first_of(" \t");
  // The part before '*' splits at its first blank, and the rest is trimmed before the second
  // number is read, so "1   2*x" parses.
  if (blank == std::string_view::npos || !ScanInt64(times.substr(0, blank), &out->creation) ||
      !ScanInt64(TrimBlanks(times.substr(blank)), &out->write)) {
    return "505 Bad filetime[2]\r\n";
  }
  if (!vfs::NameCheck(name, false)) return "502 Bad filename[3]\r\n";
  out->name.assign(name.data(), name.size());
  return std::string();
}

std::string RecommendPath(std::string_view current_dir, std::string_view name) {
  std::string path(current_dir);
  path += '/';
  path.append(name.data(), name.size());
  // The search resumes at the same place, so a run of three or more slashes also shrinks to one:
  // "//pub//x/" and "a.txt" give "/pub/x/a.txt".
  for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at)) {
    path.erase(at, 1);
  }
  // The length limit applies after the slashes are collapsed.
  if (path.size() > kMaxRecommendPath) return std::string();
  return path;
}

void CmdSett(CommandContext& ctx) {
  const SessionSlot& slot = ctx.slot;
  // SETT needs a session logged in in backup mode that is not the proxy account.
  if (!slot.logged_in.load() || !slot.backup_mode || slot.IsProxy()) {
    ctx.Reply("450 Login backup mode first(append .back with username , example: admin.back)\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerSett(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FileTimesArgument arg;
  const std::string refusal = ParseFileTimesArgument(slot.argument, &arg);
  if (!refusal.empty()) {
    ctx.Reply(refusal);
    return;
  }
  vfs::RealPath path;
  if (!vfs::BackupPathOfName(ViewOfSession(ctx.shared, slot), slot.current_dir, arg.name,
                             &path)) {
    ctx.Reply("550 Access failed\r\n");
    return;
  }
  // A file still open from a transfer would keep its old times on close.
  slot.data_state.file.Close();
  // With neither time positive the file is neither checked nor touched, and both values are
  // echoed.
  if (arg.creation <= 0 && arg.write <= 0) {
    ctx.ReplyF("200 %lld %lld\r\n", static_cast<long long>(arg.creation),
               static_cast<long long>(arg.write));
    return;
  }
  // Creation times cannot be set on this system; the last-write time is
  // what counts. The file must exist and be writable.
  bool ok = vfs::KindOf(path) == vfs::kKindFile && vfs::IsAccessible(path, true);
  if (ok) {
    platform::FileHandle file = vfs::OpenForReading(path);
    // Only a positive write time is applied. A positive creation time alone still needs an
    // existing, writable file, which is then only opened.
    ok = file.valid() && (arg.write <= 0 || file.SetModifiedTime(arg.write));
  }
  if (!ok) {
    ctx.Reply("550 Access failed\r\n");
    return;
  }
  ctx.ReplyF("200 %lld %lld\r\n", static_cast<long long>(arg.creation),
             static_cast<long long>(arg.write));
}

void CmdPlaceGate(CommandContext& ctx) {
  const SessionSlot& slot = ctx.slot;
  // Over-long arguments, the proxy account and backup-mode sessions all get the same refusal.
  if (ctx.argument.size() > kMaxPlaceArgument || slot.IsProxy() || slot.backup_mode) {
    ctx.Reply("450 Bad parameters or must not be backup mode\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerSavs(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const std::string& name = slot.argument;
  // An empty name is accepted and saves the folder without a file.
  if (!name.empty() && !vfs::NameCheck(name, false)) {
    ctx.Reply("550 Bad filename 1\r\n");
    return;
  }
  if (name.size() > kMaxSavedText) {
    ctx.Reply("550 Bad filename 2\r\n");
    return;
  }
  {
    WL_LockGuard lock(*ctx.shared.account_lock);
    SavedPlace& place = PlaceOf(ctx.shared, slot);
    // Saving from the root clears the place; otherwise the folder is cut to 999 characters and the
    // name stored as given.
    if (InRoot(slot)) {
      place.folder.clear();
      place.file.clear();
    } else {
      place.folder = slot.current_dir.substr(0, kMaxSavedText);
      place.file = name;
    }
  }
  ctx.Reply("200 Command OK\r\n");
}

void WorkerLdir(WorkerContext& ctx) {
  std::string folder;
  bool has_file = false;
  {
    WL_LockGuard lock(*ctx.shared.account_lock);
    const SavedPlace& place = PlaceOf(ctx.shared, ctx.slot);
    folder = place.folder;
    has_file = !place.file.empty();
  }
  if (folder.empty()) {
    ctx.Reply("450 No dir found\r\n");
    return;
  }
  // 201 tells the client a file was saved along with the folder, and 200 that only the folder was.
  ctx.ReplyF("%d %s\r\n", has_file ? 201 : 200, folder.c_str());
}

void WorkerLfil(WorkerContext& ctx) {
  std::string file;
  {
    WL_LockGuard lock(*ctx.shared.account_lock);
    file = PlaceOf(ctx.shared, ctx.slot).file;
  }
  if (file.empty()) {
    ctx.Reply("450 No file found\r\n");
    return;
  }
  ctx.ReplyF("200 %s\r\n", file.c_str());
}

void WorkerAhot(WorkerContext& ctx) {
  // AHOT also needs an administrator; ATOP, GHOT and GTOP go to their helpers with only the shared
  // gate in front of them.
  if (!ctx.slot.admin.load()) {
    ctx.Reply("550 Unknow commmand\r\n");
    return;
  }
  SetRecommend(ctx, true);
}

void WorkerAtop(WorkerContext& ctx) { SetRecommend(ctx, false); }
void WorkerGhot(WorkerContext& ctx) { GetRecommend(ctx, true); }
void WorkerGtop(WorkerContext& ctx) { GetRecommend(ctx, false); }

}  // namespace orvel::ftp
