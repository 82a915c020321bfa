// The share link table: a fixed number of map items, each naming one file
// (and maybe its subtitle) under three 64-bit keys that form the link. It
// creates, finds, renews and frees items for the FTP map commands and the
// HTTP sessions, and its 10-second sweep retires items that are no longer
// used.
#ifndef ORVEL_HTTP_MAP_TABLE_H_
#define ORVEL_HTTP_MAP_TABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/lock.h"
#include "core/log.h"
#include "http/share_link.h"
#include "platform/beneath.h"
#include "platform/file_handle.h"
#include "platform/file_identity.h"
#include "platform/ip_address.h"

namespace orvel::http {

// Table size bounds.
inline constexpr int kMaxMapItems = 272;
// A file path must be this long (bytes) to be mapped.
inline constexpr size_t kMinMapPathBytes = 3;
inline constexpr size_t kMaxMapPathBytes = 1019;
// Requests a long-time item counts.
inline constexpr uint16_t kMaxMapHits = 10000;
// Longtimemap_Seconds outside this window means no time limit.
inline constexpr int64_t kMinLongTimeSeconds = 1000;
inline constexpr int64_t kMaxLongTimeSeconds = 5270400;
// Sweep idle limits (in sweeps, one sweep every kSweepSeconds).
inline constexpr int64_t kSweepSeconds = 10;
inline constexpr int kIdleLimitNoDelay = 76;
inline constexpr int kIdleLimitBusy = 37;
inline constexpr int kIdleLimitQuiet = 118;
// Idle ticks a long-time item gains per sweep once its lifetime is over.
inline constexpr int kLongTimeAgeingTicks = 4;
// Files of 1 byte up to this size retire after half the idle limit plus 5.
inline constexpr int64_t kSmallFileBytes = 2097152;
// Transfer mode 1 (and 2 for "rm..." extensions) for sizes in this window;
// the HTTP sender adds 60 seconds per mode to its send time-out.
inline constexpr int64_t kSlowModeMinBytes = 83886080;
inline constexpr int64_t kSlowModeMaxBytes = 293601280;

// The final item count from Http_mapitems and the HTTP session count:
// negative reads as 0; a value not above session count + 6 becomes
// 2 x session count + 8; at most kMaxMapItems.
int MapItemCount(int32_t configured, int session_count);

// Longtimemap_Seconds as the table uses it: 0 (no limit) outside
// kMinLongTimeSeconds ... kMaxLongTimeSeconds.
int64_t NormalizeLongTimeSeconds(int64_t configured);

// A mapped file's name, made once when the item is: a request copies the
// pointer, not the strings.
struct MapFileName {
  platform::RootedPath path;
  std::string full;  // path.Full()
};

// One map item. Read by tests and status output through Snapshot().
struct MapItem {
  bool in_use = false;
  bool long_time = false;
  bool has_subtitle = false;
  uint16_t hits = 0;        // requests served (long-time items)
  uint16_t idle_ticks = 0;  // sweeps since the last use
  int32_t serving_session = -1;
  int32_t transfer_mode = 0;
  LinkKeys keys;
  int64_t used_time = 0;
  int64_t long_time_start = 0;
  int64_t file_size = 0;
  int64_t subtitle_size = 0;
  platform::IpAddress creator;
  std::string protect_code;  // empty: not protected
  std::string extension;
  std::string_view mime_type;  // a row of the type table (static); empty: none
  platform::RootedPath file;
  std::shared_ptr<const MapFileName> file_name;  // `file` again, for the requests
  std::string subtitle_extension;
  platform::RootedPath subtitle;
  // The file kept open since its first request, and what it was then: a
  // request whose name still holds that very file, unchanged, is served
  // from it without walking the path again. Shared by the copies a
  // snapshot makes and by the sessions serving it (they read at offsets,
  // never through the file position); closed when the last of them lets
  // go after the item was freed.
  std::shared_ptr<platform::FileHandle> open_file;
  platform::FileIdentity open_identity;
};

// The service's settings the table applies, fixed at Start.
struct MapTableConfig {
  int mime_level = 5;                  // Http_Mimetype, clamped
  bool subtitle_multi_search = false;  // Subtitle_MultiSearch
  int64_t long_time_seconds = 0;       // Longtimemap_Seconds, normalised
  bool disable_map_delay = false;      // Http_Disablemapdelay
  bool prefix64 = false;               // Http_Prefix64
  int log_level = 0;                   // HTTP log level
  WL_Log* log = nullptr;               // HTTP log; null: no lines
};

// What the sweep asks of the HTTP sessions. Called with the map lock held:
// an implementation reads the session slots (their atomics, or under the
// session lock) and never calls back into the table.
class MapSessionView {
 public:
  virtual ~MapSessionView() = default;
  // Session slot `session` is active and still serves the link `link_key`.
  virtual bool ServesLink(int session, uint64_t link_key) = 0;
  // An active, not closing session of the address's family and address
  // bound to map slot `map_slot` with `link_key`: its index, else -1.
  virtual int FindBoundSession(const platform::IpAddress& address, int map_slot,
                               uint64_t link_key) = 0;
};

struct CreateMapRequest {
  platform::RootedPath path;  // the resolved file
  platform::IpAddress creator;  // the FTP client's address
  uint32_t user_number = 0;   // owner of a short-time file key
  bool long_time = false;
  // A short-time link gets a protect code when `protect` is set and the
  // session holds a login key.
  bool protect = false;
  std::string login_key;
  // MAPS: search a subtitle for a video (short-time links only).
  bool want_subtitle = false;
};

// CreateMap failures.
inline constexpr int kMapFailed = -1;         // no free item, bad path, unreadable file
inline constexpr int kMapAddressQuota = -2;   // the address holds its share of items
inline constexpr int kMapLongTimeQuota = -3;  // short-time items fill a third

struct CreatedMap {
  int slot = -1;
  LinkKeys keys;
  bool renewed = false;       // an existing long-time item was renewed
  std::string link;           // FormatLink of the file
  std::string subtitle_link;  // FormatLink with the subtitle's extension, or empty
  bool has_extension = false;
};

// What a request is served from.
struct MapServe {
  // Open for reading; may be the item's kept file, shared with other
  // sessions: read it at offsets only.
  std::shared_ptr<platform::FileHandle> file;
  int64_t size = 0;            // of the open file
  std::string_view mime_type;  // static; empty: application/octet-stream
  bool subtitle = false;      // the subtitle file is served
  bool long_time = false;     // for the long-time or short-time visitor list
  int map_slot = -1;
  uint64_t link_key = 0;
  int32_t transfer_mode = 0;
};

// Thread-safety: every operation may be called from any thread (FTP
// command threads and workers, HTTP session threads, the sweeping listener
// thread). `lock_` guards the item array, its size, the config and the
// creation counter; it is never held while a file is opened, a folder is
// read or a log line is written, so a sleeping disk stalls only the caller.
// The sweep calls the MapSessionView with `lock_` held (map lock, then
// whatever the sessions take). `no_active_map_` is an atomic that the
// listener reads without the lock.
class WL_HttpMapTable {
 public:
  WL_HttpMapTable();
  virtual ~WL_HttpMapTable();
  WL_HttpMapTable(const WL_HttpMapTable&) = delete;
  WL_HttpMapTable& operator=(const WL_HttpMapTable&) = delete;

  // Allocates `item_count` free items (already through MapItemCount) and
  // draws the per-start long-time owner. False when the count is outside
  // 0 ... kMaxMapItems.
  bool Start(int item_count, const MapTableConfig& config);
  // Frees every item; the table then has no items until the next Start.
  void Stop();

  // Maps a file (the caller has checked that it exists and may be read).
  // Returns the slot index, or kMapFailed, kMapAddressQuota,
  // kMapLongTimeQuota. A long-time request for a file that already has a
  // long-time item renews that item (times reset) and returns its link.
  int CreateMap(const CreateMapRequest& request, int64_t now, CreatedMap* out);

  // Looks a parsed request path up for `requester` served by HTTP session
  // `session`, opens the chosen file and marks the item used. False when no
  // item matches (wrong keys, other address or family for a short-time
  // item, missing or wrong protect code, an extension that is neither the
  // file's nor the subtitle's) or the file cannot be opened.
  bool FindForRequest(const LinkRequest& request, const platform::IpAddress& requester, int session,
                      int64_t now, MapServe* out);

  // Frees the short-time item named by a link text (ParseLinkForRemoval);
  // with `requester` only one created from that address. Returns the slot
  // index + 1, or 0 when none was freed.
  int RemoveByLink(std::string_view link, const platform::IpAddress* requester);
  // Frees every item of the file `path` (byte-exact). True when one was.
  bool RemoveByPath(const platform::RootedPath& path);
  void RemoveAllLongTime();

  // GLMP: "200 %d*%s |%s\r\n" (slot, link, the file's base name) for the
  // first long-time item at or after `start`; false when there is none.
  bool ListLongTimeFrom(int start, std::string* line);
  // The "*http*" listing: "%s |%s\r\n" (link, base name) per long-time item.
  std::string ListLongTime();

  // A send time-out on a short-time item: it counts as used now, provided
  // the slot still holds the link `link_key`.
  void TouchAfterSendTimeout(int slot, uint64_t link_key, int64_t now);

  // The 10-second sweep (the listener thread calls it every kSweepSeconds).
  void Sweep(int64_t now, MapSessionView& sessions);

  int CountInUse();
  int CountLongTime();
  int size();
  // A copy of item `slot`; false when out of range.
  bool Snapshot(int slot, MapItem* out);
  // Set while no item is in use (also while stopped).
  bool no_active_map() const { return no_active_map_.load(std::memory_order_acquire); }

 private:
  // Needs lock_.
  void FreeItem(MapItem& item);
  int CountShortTimeLocked() const;
  void LogLine(const std::string& line);

  WL_Lock lock_;
  std::unique_ptr<MapItem[]> items_;  // guarded by lock_
  int size_ = 0;                      // guarded by lock_
  MapTableConfig config_;             // guarded by lock_
  uint32_t long_time_owner_ = 0;      // guarded by lock_; drawn at Start
  uint64_t creations_ = 0;            // guarded by lock_
  std::atomic<bool> no_active_map_{true};
};

}  // namespace orvel::http

#endif  // ORVEL_HTTP_MAP_TABLE_H_
