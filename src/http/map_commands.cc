// The map commands' checks, their order, and their reply texts.
#include "http/map_commands.h"

#include "config/c_scan.h"
#include "core/digest.h"
#include "http/format.h"

namespace orvel::http {
namespace {

// LMPF and LMPX make long-time links; the other three commands make short-time links, the only
// kind that can become a session's last link.
bool IsLongTime(MapCommand command) {
  return command == MapCommand::kLmpf || command == MapCommand::kLmpx;
}

// MAPX and LMPX send the link base64-encoded, with its CRLF encoded inside, so the reply is the
// code, a space, the encoded text and a plain CRLF.
bool IsBase64Reply(MapCommand command) {
  return command == MapCommand::kMapx || command == MapCommand::kLmpx;
}

// Resolves a path argument to a regular file the session may read. The
// reply for a failure, or empty with `real` set.
std::string ResolveReadableFile(const MapCaller& caller, std::string_view argument,
                                vfs::RealPath* real) {
  // The name check runs on a copy with backslashes turned to slashes, so "\pub\..\x" is refused
  // with 502 just as "/pub/../x" is; the resolution below is handed the argument itself.
  std::string path(argument);
  vfs::BackslashesToSlashes(&path);
  if (!vfs::PathCheck(path)) return "502 Bad filename\r\n";
  // Resolution goes through the caller's view and current directory, so a relative name like
  // "movie.mp4" with current directory "/pub" finds "/pub/movie.mp4". An unknown share, a missing
  // file and a folder all end in the same 505.
  if (!vfs::ResolveFile(caller.view, caller.current_dir, argument, vfs::ReadRule::kDownload,
                        real)) {
    return "505 File not exist\r\n";
  }
  // Opening is the test of "readable": it takes regular files only and
  // never waits on a pipe.
  platform::FileHandle file = platform::OpenBeneath(*real, platform::FileOpenMode::kRead);
  if (!file.valid()) return "505 File not exist\r\n";
  return {};
}

// Removes the link by its text with no address filter (the null argument) and then forgets it. A
// null or empty last link does nothing. The text is cleared even when there is no table to remove
// it from.
void RemoveLastLink(const MapService& service, std::string* last_link) {
  if (last_link == nullptr || last_link->empty()) return;
  if (service.table != nullptr) service.table->RemoveByLink(*last_link, nullptr);
  last_link->clear();
}

// Subtitle search answers 202 "link|subtitle" when a subtitle link was made, else 200 with the
// link alone, whatever the transport. Otherwise TLS gives 211 before the extension is looked at,
// so "readme" answers 201 over plain HTTP and 211 over TLS, and "movie.mp4" answers 200 and 211.
std::string LinkReply(MapCommand command, bool subtitle_search, const CreatedMap& made,
                      bool https) {
  if (subtitle_search) {
    if (!made.subtitle_link.empty()) {
      return FormatText("202 %s|%s\r\n", made.link.c_str(), made.subtitle_link.c_str());
    }
    return FormatText("200 %s\r\n", made.link.c_str());
  }
  const int code = https ? 211 : (made.has_extension ? 200 : 201);
  if (IsBase64Reply(command)) {
    return FormatText("%d %s\r\n", code, Base64Encode(made.link + "\r\n").c_str());
  }
  return FormatText("%d %s\r\n", code, made.link.c_str());
}

}  // namespace

// Copies just the nine switches the map commands read, so the command functions and their tests
// need no whole Settings.
MapCommandSettings MapCommandSettingsFrom(const Settings& s) {
  MapCommandSettings m;
  m.internethttp_disable = s.internethttp_disable;
  m.longtimemap_disable = s.longtimemap_disable;
  m.longtimemap_alluser = s.longtimemap_alluser;
  m.disable_autodelmapfile = s.disable_autodelmapfile;
  m.delmapfile_ipcheck = s.delmapfile_ipcheck;
  m.removemap_onquit = s.removemap_onquit;
  m.removemap_onlist = s.removemap_onlist;
  m.autoumap_ondisconnect = s.autoumap_ondisconnect;
  m.media_subtitle = s.media_subtitle;
  return m;
}

std::string CreateLinkCommand(MapCommand command, std::string_view argument,
                              const MapService& service, const MapCommandSettings& settings,
                              const MapCaller& caller, int64_t now) {
  const bool long_time = IsLongTime(command);
  if (long_time) {
    if (settings.longtimemap_disable) return "550 Disabled by server\r\n";
    if (!caller.admin && !settings.longtimemap_alluser) return "550 Map file denied\r\n";
  }
  if (settings.internethttp_disable && caller.public_address) {
    return "550 Http map service disabled!\r\n";
  }
  // Backup mode blocks only the long-time forms; a short-time link in backup login mode goes
  // through.
  if (!service.running || service.table == nullptr || (long_time && caller.view.backup_mode)) {
    return "550 Http map service not ready!\r\n";
  }
  // Arguments of 1 to 1038 characters pass. One of 1039 is refused here, before any path is looked
  // at.
  if (argument.empty() || argument.size() >= kCreateArgumentLimit) {
    return "400 Http map ready,need parameters\r\n";
  }
  vfs::RealPath real;
  std::string refusal = ResolveReadableFile(caller, argument, &real);
  if (!refusal.empty()) return refusal;

  // These two steps come after every refusal, so a refused command leaves the firewall's record of
  // the caller and the session's last link as they were. The old last link is removed before
  // creation, for long-time commands as well.
  if (service.firewall != nullptr) service.firewall->Forget(caller.address);
  if (!settings.disable_autodelmapfile) RemoveLastLink(service, caller.last_link);

  // MAPS asks for a subtitle only with Media_Subtitle on. Otherwise it is MAPF exactly: the
  // 200/201/211 codes and no base64.
  const bool subtitle_search = command == MapCommand::kMaps && settings.media_subtitle;
  CreateMapRequest request;
  request.path = std::move(real);
  request.creator = caller.address;
  request.user_number = caller.user_number;
  request.long_time = long_time;
  request.protect = caller.protect;
  request.login_key = caller.login_key;
  request.want_subtitle = subtitle_search;
  CreatedMap made;
  // A negative result means the table took no link, as with a table started with no slots.
  if (service.table->CreateMap(request, now, &made) < 0) return "400 Http map failed\r\n";

  // Only short-time links are kept, and only up to 87 characters. When this does not store, the
  // last link stays empty, because the removal above already cleared it under the same
  // Disable_Autodelmapfile condition.
  if (!long_time && !settings.disable_autodelmapfile && caller.last_link != nullptr &&
      made.link.size() <= kMaxLastLinkChars) {
    *caller.last_link = made.link;
  }
  return LinkReply(command, subtitle_search, made, caller.https);
}

std::string GlmpCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller) {
  // GLMP has its own refusal texts: a disabled feature reads as "500 No items found" and a
  // non-administrator as "500 Access denied".
  if (settings.longtimemap_disable) return "500 No items found\r\n";
  if (!caller.admin && !settings.longtimemap_alluser) return "500 Access denied\r\n";
  int32_t start = 0;
  // An empty or non-numeric index answers 550, a negative one 500 Out of range, and one past the
  // last long-time link 500 End.
  if (argument.empty() || !ScanInt32(argument, &start)) return "550 Bad parameters\r\n";
  if (start < 0) return "500 Out of range\r\n";
  std::string line;
  // The table writes the whole reply. With a long-time link in slot 1, the starts "0" and "1" both
  // answer "200 1*<link> |movie.mp4\r\n".
  if (service.table == nullptr || !service.table->ListLongTimeFrom(start, &line)) {
    return "500 End\r\n";
  }
  return line;
}

std::string UmapCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller) {
  // When long-time links are open to all users, UMAP is hidden from non-administrators as an
  // unknown command. Otherwise they get "500 Access denied!", with the exclamation mark that
  // GLMP's text lacks.
  if (!caller.admin) {
    return settings.longtimemap_alluser ? "550 Unknown command\r\n" : "500 Access denied!\r\n";
  }
  if (settings.internethttp_disable && caller.public_address) {
    return "550 Http map service disabled!\r\n";
  }
  if (argument.empty() || argument.size() > kRemoveArgumentMax) {
    return "400 Umap need parameters\r\n";
  }
  if (argument.find('*') != std::string_view::npos) {
    if (service.table != nullptr) service.table->RemoveAllLongTime();
    return "200 Remove all long time map items done\r\n";
  }
  vfs::RealPath real;
  std::string refusal = ResolveReadableFile(caller, argument, &real);
  if (!refusal.empty()) return refusal;
  // The reply count is 1 or 0 however many links of the file went: removing both a long-time and a
  // short-time link of one file answers "item:1".
  const bool removed = service.table != nullptr && service.table->RemoveByPath(real);
  return FormatText("200 Remove map item:%d\r\n", removed ? 1 : 0);
}

std::string RmapCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller) {
  if (settings.internethttp_disable && caller.public_address) {
    return "550 Http map service disabled!\r\n";
  }
  // A stopped service is reported only for a bad argument. A valid one reaches the table, which
  // has no items when stopped, and the reply then reads "done(0)".
  if (argument.empty() || argument.size() > kRemoveArgumentMax) {
    return service.running ? "400 Rmap need parameters\r\n" : "500 Http map not ready\r\n";
  }
  int result = 0;
  if (service.table != nullptr) {
    // Delmapfile_IpCheck passes the caller's address, so only links created from it can go.
    // Without it, any session may remove a link by its text. The count goes into the reply, e.g.
    // "200 Command done(1)".
    result = service.table->RemoveByLink(argument,
                                         settings.delmapfile_ipcheck ? &caller.address : nullptr);
  }
  return FormatText("200 Command done(%d)\r\n", result);
}

std::string SnmfCommand(const MapService& service, const MapCaller& caller, int64_t now) {
  if (!service.running || service.memory_link == nullptr) {
    return "550 Http map service not ready!\r\n";
  }
  return FormatText("200 %s\r\n", service.memory_link->Arm(caller.address, now).c_str());
}

bool LongTimeListing(const MapService& service, const MapCommandSettings& settings, bool admin,
                     std::string* text) {
  // Cleared first, so a refused listing hands back empty text.
  text->clear();
  if (settings.longtimemap_disable) return false;
  if (!admin && !settings.longtimemap_alluser) return false;
  // With no table the listing still succeeds, with empty text.
  if (service.table != nullptr) *text = service.table->ListLongTime();
  return true;
}

bool RemoveLastLinkOn(SessionEvent event, const MapService& service,
                      const MapCommandSettings& settings, std::string* last_link) {
  bool wanted = false;
  switch (event) {
    case SessionEvent::kQuit:
      wanted = settings.removemap_onquit;
      break;
    case SessionEvent::kListing:
      wanted = settings.removemap_onlist;
      break;
    case SessionEvent::kDisconnect:
      wanted = settings.autoumap_ondisconnect;
      break;
  }
  // Nothing happens unless the event's own switch is on; an empty or absent last link also returns
  // false.
  if (!wanted || last_link == nullptr || last_link->empty()) return false;
  bool removed = service.table != nullptr && service.table->RemoveByLink(*last_link, nullptr) > 0;
  // The text is forgotten even when the table no longer held the link, so a later event does not
  // try it again.
  last_link->clear();
  return removed;
}

}  // namespace orvel::http
