// The FTP commands of the share links, table side: MAPF, MAPX, MAPS, LMPF,
// LMPX (create), GLMP (list one long-time link), UMAP and RMAP (remove),
// SNMF (arm the memory link), the "*http*" listing and the automatic
// removal of a session's last link. Each returns the exact reply text; the
// FTP side checks the login (and command protection) first, hands over the
// raw argument and sends what comes back.
#ifndef ORVEL_HTTP_MAP_COMMANDS_H_
#define ORVEL_HTTP_MAP_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "http/map_table.h"
#include "http/memory_link.h"
#include "platform/ip_address.h"
#include "protect/ip_firewall.h"
#include "vfs/vfs.h"

namespace orvel::http {

// Longest link text a session keeps as its last link.
inline constexpr size_t kMaxLastLinkChars = 87;
// Path arguments of the creating commands must be shorter than this.
inline constexpr size_t kCreateArgumentLimit = 1039;
// UMAP and RMAP arguments may be at most this long.
inline constexpr size_t kRemoveArgumentMax = 1038;

// The settings the commands read (section OrvSvrSet).
struct MapCommandSettings {
  bool internethttp_disable = false;
  bool longtimemap_disable = false;
  bool longtimemap_alluser = false;
  bool disable_autodelmapfile = false;
  bool delmapfile_ipcheck = false;
  bool removemap_onquit = false;
  bool removemap_onlist = false;
  bool autoumap_ondisconnect = false;
  bool media_subtitle = false;
};
MapCommandSettings MapCommandSettingsFrom(const Settings& settings);

// The HTTP service as the commands see it. The pointers outlive the call;
// a stopped service has `running` false (its table then has no items).
struct MapService {
  WL_HttpMapTable* table = nullptr;
  MemoryLink* memory_link = nullptr;
  WL_IPFireWall* firewall = nullptr;  // the HTTP firewall
  bool running = false;
};

// The asking FTP session.
struct MapCaller {
  platform::IpAddress address;
  bool public_address = false;  // address class 1 or above
  bool admin = false;
  bool https = false;  // the HTTP listener of the session's family runs TLS
  uint32_t user_number = 0;
  bool protect = false;   // the session switched protection on (HTTP n > 0)
  std::string login_key;  // empty when the session holds none
  vfs::VfsView view;      // backup_mode set in backup login mode
  std::string current_dir = "/";
  std::string* last_link = nullptr;  // the session's last link; may be null
};

enum class MapCommand { kMapf, kMapx, kMaps, kLmpf, kLmpx };

// MAPF, MAPX, MAPS (acting as MAPF without Media_Subtitle), LMPF, LMPX.
// Refusals in order: for LMPF/LMPX "550 Disabled by server\r\n"
// (Longtimemap_Disable) and "550 Map file denied\r\n" (not an administrator,
// no Longtimemap_Alluser); then "550 Http map service disabled!\r\n"
// (Internethttp_Disable, public address), "550 Http map service not
// ready!\r\n" (not running, or LMPF/LMPX in backup mode), "400 Http map
// ready,need parameters\r\n" (empty or too long), "502 Bad filename\r\n",
// "505 File not exist\r\n", "400 Http map failed\r\n". Before creating: the
// caller's address is forgotten by the HTTP firewall and, unless
// Disable_Autodelmapfile, its last link is removed; a new short-time link
// becomes the last link.
std::string CreateLinkCommand(MapCommand command, std::string_view argument,
                              const MapService& service, const MapCommandSettings& settings,
                              const MapCaller& caller, int64_t now);

// GLMP: the first long-time link at or after a decimal index.
std::string GlmpCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller);
// UMAP: "*" anywhere removes every long-time link, a path every link of that
// file. Administrators only.
std::string UmapCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller);
// RMAP: removes a short-time link by its text (only one created from the
// caller's address with Delmapfile_IpCheck).
std::string RmapCommand(std::string_view argument, const MapService& service,
                        const MapCommandSettings& settings, const MapCaller& caller);
// SNMF: arms the memory link for the caller and answers its text.
std::string SnmfCommand(const MapService& service, const MapCaller& caller, int64_t now);

// The "*http*" listing: the long-time links, one "%s |%s\r\n" line each.
// False (the listing fails) with Longtimemap_Disable, or for a
// non-administrator without Longtimemap_Alluser.
bool LongTimeListing(const MapService& service, const MapCommandSettings& settings, bool admin,
                     std::string* text);

// Events that may remove a session's last link.
enum class SessionEvent {
  kQuit,        // QUIT, with Removemap_OnQuit
  kListing,     // any directory listing, with Removemap_OnList
  kDisconnect,  // the end of the session, with Autoumap_OnDisconnect
};
// Removes the last link (no address check) and clears it when the event's
// setting is on. True when a link was removed.
bool RemoveLastLinkOn(SessionEvent event, const MapService& service,
                      const MapCommandSettings& settings, std::string* last_link);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_MAP_COMMANDS_H_
