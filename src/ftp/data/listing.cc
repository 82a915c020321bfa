// Directory listings: interpreter checks, what to list, and the sending loop.
#include "ftp/commands/command_codes.h"
#include "ftp/data/listing.h"
#include "ftp/data/search_listing.h"

#include <string_view>
#include <vector>

#include "config/accounts.h"
#include "config/text_util.h"
#include "core/log_level.h"
#include "ftp/commands/link_commands.h"
#include "ftp/commands/std_paths.h"
#include "ftp/commands/std_session.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/listing_format.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_view.h"
#include "platform/clock.h"
#include "platform/dir.h"
#include "platform/thread.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {

using vfs::FileSystemTextOk;
using vfs::ListTarget;
using vfs::ReadFolder;
using vfs::RealPath;
using vfs::ResolveListing;
using vfs::ShareVisible;
using vfs::VfsView;
namespace {


constexpr int kSendWaitMs = 500;
constexpr int kGraceWaitMs = 60;
constexpr int kGraceWaits = 2;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }


// Final answers are logged from Log_Level 10 on.
void Answer(WorkerContext& ctx, std::string_view text) {
  ctx.Reply(text);
  if (LogAt(ctx.shared.log_level(), kLogCommands)) SessionLog(ctx.shared, ctx.slot, text);
}

// Interpreter steps shared by the three commands: readiness, the open
// transfer file, and the rule that input arriving behind the command
// aborts it. False when the command was answered.
bool ListingMayStart(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.IsProxy()) {
    ctx.Reply("500 Login first\r\n");
    return false;
  }
  if (const char* answer = DataNotReadyAnswer(ctx, "500 Socket not ready\r\n")) {
    ctx.Reply(answer);
    return false;
  }
  slot.data_state.file.Close();
  return true;
}

bool PipelinedInput(CommandContext& ctx) {
  if (ctx.slot.fill <= 0) return false;
  ResetDataState(ctx.slot);
  ctx.Reply("426 Transfer aborted!\r\n");
  return true;
}

void DelegateWith(CommandContext& ctx, std::string_view argument) {
  CommandContext delegated{ctx.family, ctx.shared, ctx.slot, ctx.row, argument};
  Delegate(delegated, DelegateKind::kListing);
}

ListStyle StdStyle(const SessionSlot& slot) {
  if (slot.current_code == kCodeNlst) return ListStyle::kStdNlst;
  if (slot.current_code == kCodeMlsd) return ListStyle::kStdMlsd;
  return ListStyle::kStdList;
}

ListStyle FolderStyle(const SessionSlot& slot, bool backup) {
  if (slot.simple_list_mode) return ListStyle::kExtended;
  if (slot.current_code == kCodeNlst) return ListStyle::kNlst;
  if (slot.current_code == kCodeMlsd) return ListStyle::kMlsd;
  return backup ? ListStyle::kBackupList : ListStyle::kShareList;
}

RootStyle StdRootStyle(const SessionSlot& slot) {
  if (slot.current_code == kCodeNlst) return RootStyle::kStdNlst;
  if (slot.current_code == kCodeMlsd) return RootStyle::kStdMlsd;
  return RootStyle::kStdList;
}

RootStyle RootStyleOf(const SessionSlot& slot) {
  if (slot.current_code == kCodeNlst) return RootStyle::kNlst;
  if (slot.simple_list_mode) return RootStyle::kExtended;
  return RootStyle::kList;
}

// What a standard listing keeps of a folder: everything, the entries whose
// names match a pattern, or the one entry of a file argument.
struct EntryFilter {
  std::string pattern;
  std::string exact;
  bool Keeps(const platform::DirEntry& e) const {
    if (!exact.empty()) return e.name == exact;
    return pattern.empty() || PatternMatches(pattern, e.name);
  }
};

bool BuildStdFolder(WorkerContext& ctx, const RealPath& real_folder, bool backup,
                    const EntryFilter& filter, ListingText* text) {
  std::vector<platform::DirEntry> entries;
  if (!ReadFolder(real_folder, &entries)) {
    if (!backup) return false;
    entries.clear();
  }
  if (ctx.settings().file_hidesysrdly) DropHiddenAndSystem(&entries);
  std::erase_if(entries, [&](const platform::DirEntry& e) {
    return !FileSystemTextOk(e.name) || !filter.Keeps(e);
  });
  if (!filter.exact.empty() && entries.empty()) return false;
  ListStyle style = StdStyle(ctx.slot);
  if (!text->Reserve(FolderListingCapacity(entries, style))) return false;
  BuildFolderListing(entries, style, platform::Now(), text, backup);
  return true;
}

bool BuildFolder(WorkerContext& ctx, const RealPath& real_folder, bool backup,
                 ListingText* text) {
  std::vector<platform::DirEntry> entries;
  if (!ReadFolder(real_folder, &entries)) {
    // A backup folder that cannot be read lists as empty; a share folder
    // that cannot be read fails the listing.
    if (!backup) return false;
    entries.clear();
  }
  if (ctx.settings().file_hidesysrdly) DropHiddenAndSystem(&entries);
  // Names that are not valid UTF-8 cannot travel to the client.
  std::erase_if(entries, [](const platform::DirEntry& e) { return !FileSystemTextOk(e.name); });
  ListStyle style = FolderStyle(ctx.slot, backup);
  if (!text->Reserve(FolderListingCapacity(entries, style))) return false;
  BuildFolderListing(entries, style, platform::Now(), text);
  return true;
}

bool BuildRoot(WorkerContext& ctx, const VfsView& view, ListingText* text,
               const EntryFilter& filter = EntryFilter()) {
  const bool standard = StandardSession(ctx.settings(), ctx.slot);
  std::vector<std::string> names;
  std::vector<platform::FileStatus> statuses;
  if (view.shares->shares.empty()) {
    for (const char* entry : kNoShareEntries) names.emplace_back(entry);
  } else {
    for (const Share& share : view.shares->shares) {
      if (!ShareVisible(share, view.access_level)) continue;
      if (standard) {
        platform::DirEntry e;
        e.name = share.name;
        if (!filter.Keeps(e)) continue;
        platform::FileStatus status;
        if (!vfs::SizeAndTimes(RealPath{share.path, std::string()}, &status)) status = {};
        statuses.push_back(status);
      }
      names.push_back(share.name);
    }
  }
  if (standard) {
    if (!filter.exact.empty() && names.empty()) return false;
    RootStyle style = StdRootStyle(ctx.slot);
    if (!text->Reserve(RootListingCapacity(names, style))) return false;
    BuildRootListing(names, style, text, statuses, platform::Now());
    return true;
  }
  RootStyle style = RootStyleOf(ctx.slot);
  if (!text->Reserve(RootListingCapacity(names, style))) return false;
  BuildRootListing(names, style, text);
  return true;
}

// The special listings selected by "**key": "*http*" lists the long-lived
// share links, any other key is a search over the shares.
bool BuildSpecialListing(WorkerContext& ctx, std::string_view key, ListingText* text) {
  if (EqualsIgnoreCase(key, "*http*")) {
    std::string links;
    if (!http::LongTimeListing(MapServiceOf(ctx.shared),
                               http::MapCommandSettingsFrom(ctx.settings()),
                               ctx.slot.admin.load() != 0, &links)) {
      return false;
    }
    if (!text->Reserve(links.size() + 1)) return false;
    return links.empty() || text->AddLine(links.size() + 1, "%s", links.c_str());
  }
  return BuildSearchListing(ctx, key, text);
}

enum class SendEnd { kDone, kAborted, kFailed, kTimeout, kControlError, kEnded };

// The sending loop: the whole text, in as few writes as the socket takes,
// watching the control connection and the data time-out.
SendEnd SendText(WorkerContext& ctx, const ListingText& text) {
  SessionSlot& slot = ctx.slot;
  DataState& ds = slot.data_state;
  const int64_t timeout = ctx.settings().timeout_ftpdatasndtimeout;
  size_t sent = 0;
  while (sent < text.size()) {
    if (slot.Ending()) return SendEnd::kEnded;
    switch (CheckControl(slot)) {
      case ControlInput::kError:
        return SendEnd::kControlError;
      case ControlInput::kInput:
        return SendEnd::kAborted;
      case ControlInput::kNone:
        break;
    }
    platform::WaitResult w = DataTlsWaitsToRead(slot) ? slot.data.WaitReadable(kSendWaitMs)
                                                      : slot.data.WaitWritable(kSendWaitMs);
    if (w == platform::WaitResult::kFailed) return SendEnd::kFailed;
    if (w == platform::WaitResult::kTimeout) {
      if (platform::Now() - ds.data_time.load() > timeout) return SendEnd::kTimeout;
      continue;
    }
    const char* p = text.data() + sent;
    size_t left = text.size() - sent;
    int64_t n;
    if (ds.tls) {
      bool closed = false;
      n = DataTlsWriteAll(ctx, p, left, &closed);
      if (n < 0 || (n == 0 && closed)) return SendEnd::kFailed;
      if (n == 0) {
        platform::YieldThread();
        continue;
      }
    } else {
      bool would_block = false;
      n = slot.data.Send(p, left, &would_block);
      if (n < 0 && would_block) continue;
      if (n <= 0) return SendEnd::kFailed;
    }
    sent += static_cast<size_t>(n);
    ds.data_time = platform::Now();
  }
  return SendEnd::kDone;
}

// After the last byte: our end of the data connection is closed for
// writing (after TLS's close notify), so that a client reading to the end
// sees it at once and closes its end; the grace ends when it has (or on an
// error, control input or a stop), two short waits at most.
void GraceAfterSend(SessionSlot& slot) {
  if (slot.data_state.tls) DataTlsShutdown(slot);
  slot.data.ShutdownWrite();
  for (int i = 0; i < kGraceWaits; ++i) {
    if (slot.Ending() || CheckControl(slot) != ControlInput::kNone) return;
    if (slot.data.WaitReadable(kGraceWaitMs) != platform::WaitResult::kTimeout) return;
  }
}

// A standard session's listing: options dropped, the argument made
// absolute against the current directory; a pattern in the last name lists
// the matching entries of its folder, a file lists its own line. Every
// folder goes through the same resolution as the dialect's listings.
bool BuildStdListing(WorkerContext& ctx, const VfsView& view, ListingText* text) {
  SessionSlot& slot = ctx.slot;
  std::string path;
  if (!AbsoluteVirtualPath(slot.current_dir, StripLeadingOptions(slot.argument),
                           vfs::kMaxPathArgumentBytes, &path)) {
    return false;
  }
  auto list_folder = [&](const std::string& folder, const EntryFilter& filter) {
    ListTarget target;
    if (!ResolveListing(view, slot.current_dir, folder, &target)) return false;
    if (target.root) return BuildRoot(ctx, view, text, filter);
    return BuildStdFolder(ctx, target.real_folder, view.backup_mode, filter, text);
  };
  std::string folder, name;
  SplitLastName(path, &folder, &name);
  if (HasPattern(name)) return list_folder(folder, EntryFilter{name, {}});
  ListTarget target;
  if (ResolveListing(view, slot.current_dir, path, &target)) {
    if (target.root) return BuildRoot(ctx, view, text);
    if (vfs::IsFolder(target.real_folder)) {
      return BuildStdFolder(ctx, target.real_folder, view.backup_mode, EntryFilter{}, text);
    }
  }
  // Not a folder: a file lists its own line; anything else fails, except
  // that the backup view lists a missing folder as empty.
  if (!name.empty() && list_folder(folder, EntryFilter{{}, name})) return true;
  if (view.backup_mode && target.real_folder.root.size() > 0) {
    return BuildStdFolder(ctx, target.real_folder, true, EntryFilter{}, text);
  }
  return false;
}

// What the delegated LIST, NLST or MLSD asks for, in the session's view,
// with its argument, special-listing key and line style. False when the
// listing fails with "446 Server error or bad parameters".
bool BuildListing(WorkerContext& ctx, ListingText* text) {
  SessionSlot& slot = ctx.slot;
  VfsView view = ViewOfSession(ctx.shared, slot);
  ListTarget target;
  if (StandardSession(ctx.settings(), slot) && slot.listing.key.empty()) {
    if (!view.backup_mode && view.shares == nullptr) return false;
    return BuildStdListing(ctx, view, text);
  }
  if (view.backup_mode) {
    if (!ResolveListing(view, slot.current_dir, slot.argument, &target)) return false;
    return BuildFolder(ctx, target.real_folder, true, text);
  }
  if (view.shares == nullptr) return false;
  if (!slot.listing.key.empty()) {
    std::string key = slot.listing.key;
    slot.listing.ClearKey();
    return BuildSpecialListing(ctx, key, text);
  }
  std::string arg = slot.argument;
  if (ctx.settings().ftp_listextendpara) StripListOptions(&arg);
  if (!ResolveListing(view, slot.current_dir, arg, &target)) return false;
  if (target.root) return BuildRoot(ctx, view, text);
  return BuildFolder(ctx, target.real_folder, false, text);
}

}  // namespace

void StripListOptions(std::string* argument) {
  std::string& arg = *argument;
  if (arg.size() < 2 || arg[0] != '-' || (arg[1] != 'a' && arg[1] != 'l')) return;
  size_t end;
  if (arg.size() == 2 || IsBlank(arg[2])) {
    end = 2;
  } else if (arg.size() == 3 || IsBlank(arg[3])) {
    end = 3;
  } else {
    return;
  }
  while (end < arg.size() && IsBlank(arg[end])) ++end;
  arg.erase(0, end);
}

void CmdList(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (!ListingMayStart(ctx)) return;
  if (slot.current_code == kCodeNlst) slot.listing.ClearKey();
  const int64_t now = platform::Now();
  if (!slot.listing.key.empty() && now - slot.listing.key_time > kListingKeyLifeSeconds) {
    slot.listing.ClearKey();
  }
  if (PipelinedInput(ctx)) return;
  std::string_view arg = ctx.argument;
  size_t stars = arg.find("**");
  if (stars != std::string_view::npos && !slot.backup_mode) {
    slot.listing.ClearKey();
    std::string_view after = arg.substr(stars + 2);
    while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
    size_t word_end = 0;
    while (word_end < after.size() && !IsBlank(after[word_end])) ++word_end;
    std::string_view word = after.substr(0, std::min(word_end, kMaxListingKeyBytes));
    if (word.size() > 1) {
      slot.listing.key.assign(word);
      slot.listing.key_time = now;
    }
  }
  std::string_view pass;
  if (slot.listing.key.empty() && arg.size() <= kMaxArgumentBytes) pass = arg;
  DelegateWith(ctx, pass);
}

void CmdMlsd(CommandContext& ctx) {
  if (!ctx.settings().mlsd_enable) {
    ctx.Reply("500 Command unknown\r\n");
    return;
  }
  if (!ListingMayStart(ctx)) return;
  const bool standard = StandardSession(ctx.settings(), ctx.slot);
  if (!ctx.argument.empty() && (!standard || ctx.argument.size() > kMaxArgumentBytes)) {
    ctx.Reply("502 No parameter allowed!\r\n");
    return;
  }
  if (PipelinedInput(ctx)) return;
  DelegateWith(ctx, standard ? ctx.argument : std::string_view());
}

void RunListing(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  RemoveLastLinkOn(ctx, http::SessionEvent::kListing);
  // A standard session hears of a missing folder or file before any data
  // connection, with the permanent 550 its client reads as "not found"
  // (the dialect's 446 after the 150 makes clients retry).
  const bool standard = StandardSession(ctx.settings(), slot) && slot.listing.key.empty();
  ListingText text;
  if (standard && !BuildListing(ctx, &text)) {
    ResetDataState(slot);
    slot.data_state.port = 0;
    Answer(ctx, "550 No such file or directory\r\n");
    FinishDataCommand(ctx);
    return;
  }
  if (!SendStartLine(ctx)) {
    ResetDataState(slot);
    FinishDataCommand(ctx);
    return;
  }
  if (!OpenDataConnection(ctx)) {
    FinishDataCommand(ctx);
    return;
  }
  if (!standard && !BuildListing(ctx, &text)) {
    Answer(ctx, "446 Server error or bad parameters\r\n");
    ResetDataState(slot);
    FinishDataCommand(ctx);
    return;
  }
  switch (SendText(ctx, text)) {
    case SendEnd::kDone:
      GraceAfterSend(slot);
      ResetDataState(slot);  // with TLS, the close notify goes out first
      Answer(ctx, "226 Transfer done\r\n");
      break;
    case SendEnd::kAborted:
      slot.data.ShutdownBoth();
      ResetDataState(slot);
      Answer(ctx, "426 List aborted\r\n");
      break;
    case SendEnd::kFailed:
      ResetDataState(slot);
      Answer(ctx, "426 List failed\r\n");
      break;
    case SendEnd::kTimeout:
      ResetDataState(slot);
      Answer(ctx, "426 List timeout\r\n");
      break;
    case SendEnd::kControlError:
      slot.data.ShutdownBoth();
      ResetDataState(slot);
      slot.worker.stop_request.store(1, std::memory_order_release);
      slot.Kill();
      break;
    case SendEnd::kEnded:
      ResetDataState(slot);
      break;
  }
  FinishDataCommand(ctx);
}

}  // namespace orvel::ftp
