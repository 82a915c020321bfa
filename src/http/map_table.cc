// The map table: creation with its quotas and renewal, lookups for HTTP
// requests, removals, the long-time listings and the sweep.
#include "http/map_table.h"

#include <cinttypes>
#include <utility>

#include "config/text_util.h"
#include "core/secure_random.h"
#include "http/format.h"
#include "http/mime.h"
#include "http/subtitle.h"
#include "platform/dir.h"

namespace orvel::http {
namespace {

// The low 16 bits of a slot key: slot + 1000 x (creations mod 20).
constexpr uint64_t kCreationCycle = 20;

// Compares raw address bytes, and a family mismatch refuses at once. IPv4 compares all 4 bytes.
// IPv6 compares all 16, or with prefix64 only the first 8 (the /64 network), so two addresses
// differing only in the interface id then count as the same creator.
bool SameCreator(const platform::IpAddress& creator, const platform::IpAddress& requester,
                 bool prefix64) {
  if (creator.is_ipv6() != requester.is_ipv6()) return false;
  size_t bytes = creator.is_ipv6() ? (prefix64 ? 8 : 16) : 4;
  for (size_t i = 0; i < bytes; ++i) {
    if (creator.bytes[i] != requester.bytes[i]) return false;
  }
  return true;
}

// Mode 0 outside the inclusive window kSlowModeMinBytes ... kSlowModeMaxBytes. Inside it, an
// extension starting with "rm" in any case (e.g. "RMVB") gives 2 and anything else gives 1,
// including no extension. Example: 83886079 bytes gives 0 and 83886080 gives 1.
int32_t TransferModeOf(int64_t size, std::string_view extension) {
  if (size < kSlowModeMinBytes || size > kSlowModeMaxBytes) return 0;
  return StartsWithIgnoreCase(extension, "rm") ? 2 : 1;
}

// Everything after the last '/', or the whole text when it has none; a path ending in '/' yields
// an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The link of the file itself; the subtitle link is formatted separately in CreateMap with the
// subtitle's extension.
std::string LinkOf(const MapItem& item) {
  return FormatLink(item.keys, item.extension, item.protect_code);
}

// The sum is taken in int so the uint16_t field cannot wrap back to a small count; it saturates at
// 0xFFFF, and an item over its limit stays over it.
void AddIdle(MapItem& item, int ticks) {
  int idle = item.idle_ticks + ticks;
  item.idle_ticks = static_cast<uint16_t>(idle > 0xFFFF ? 0xFFFF : idle);
}

}  // namespace

// Worked: configured 50 with 68 sessions gives 68 + 6 = 74 >= 50, so 2 x 68 + 8 = 144. Configured
// 75 keeps 75, since 74 < 75. Configured 300 is clamped to 272. The arithmetic runs in int64_t, so
// doubling a large session count cannot overflow before the clamp.
int MapItemCount(int32_t configured, int session_count) {
  int64_t count = configured < 0 ? 0 : configured;
  if (static_cast<int64_t>(session_count) + 6 >= count) count = 2 * int64_t{session_count} + 8;
  if (count > kMaxMapItems) count = kMaxMapItems;
  return static_cast<int>(count);
}

// Both bounds are inclusive: 1000 and 5270400 stay, while 999 or 5270401 become 0, which the sweep
// reads as no lifetime.
int64_t NormalizeLongTimeSeconds(int64_t configured) {
  return configured < kMinLongTimeSeconds || configured > kMaxLongTimeSeconds ? 0 : configured;
}

WL_HttpMapTable::WL_HttpMapTable() = default;
WL_HttpMapTable::~WL_HttpMapTable() = default;

// Replaces any earlier array under the lock, so all earlier items and links are dropped and a
// table can be started again. The mime level and lifetime are normalised once here, so later
// readers use config_ as it stands.
bool WL_HttpMapTable::Start(int item_count, const MapTableConfig& config) {
  if (item_count < 0 || item_count > kMaxMapItems) return false;
  WL_LockGuard guard(lock_);
  items_ = std::make_unique<MapItem[]>(static_cast<size_t>(item_count));
  size_ = item_count;
  config_ = config;
  config_.mime_level = ClampMimeLevel(config.mime_level);
  config_.long_time_seconds = NormalizeLongTimeSeconds(config.long_time_seconds);
  // Long-time file keys are derived from this value instead of a user number. Within one Start,
  // long-time requests from any creator therefore feed FileKey the same owner for a path, which
  // the renewal scan in CreateMap relies on.
  long_time_owner_ = static_cast<uint32_t>(SecureRandom64());
  creations_ = 0;
  // Every fresh item is free, so the listener sees no active map until a CreateMap succeeds.
  no_active_map_.store(true, std::memory_order_release);
  return true;
}

// Destroying the array releases the items' references to kept files. Handles already given to
// sessions through MapServe stay open until those sessions let go.
void WL_HttpMapTable::Stop() {
  WL_LockGuard guard(lock_);
  items_.reset();
  size_ = 0;
  no_active_map_.store(true, std::memory_order_release);
}

// Called with lock_ held. It leaves the slot key, file key, creator, extension, times and transfer
// mode in place; CreateMap overwrites each of them before it sets in_use again.
void WL_HttpMapTable::FreeItem(MapItem& item) {
  item.in_use = false;
  item.long_time = false;
  item.has_subtitle = false;
  item.hits = 0;
  item.idle_ticks = 0;
  item.serving_session = -1;
  item.file_size = 0;
  item.subtitle_size = 0;
  item.protect_code.clear();
  item.mime_type = {};
  item.file = {};
  item.file_name.reset();
  item.subtitle = {};
  item.subtitle_extension.clear();
  item.open_file.reset();
  item.open_identity = {};
  // Links already handed out must never match whatever this slot holds next.
  item.keys.link_key += uint64_t{1} << 32;
}

// Callers hold lock_. The count feeds the long-time quota in CreateMap and the busy test in Sweep.
int WL_HttpMapTable::CountShortTimeLocked() const {
  int count = 0;
  for (int i = 0; i < size_; ++i) {
    if (items_[i].in_use && !items_[i].long_time) ++count;
  }
  return count;
}

// Takes lock_ itself, so callers must have released it. Only the pointer is read under the lock,
// and the write happens outside it, so a slow log stalls only this caller.
void WL_HttpMapTable::LogLine(const std::string& line) {
  WL_Log* log = nullptr;
  {
    WL_LockGuard guard(lock_);
    log = config_.log;
  }
  if (log != nullptr) log->Write(line, WL_Log::kWithTime | WL_Log::kLimit);
}

// *out is cleared first, so every early return leaves slot -1 and empty links behind.
int WL_HttpMapTable::CreateMap(const CreateMapRequest& request, int64_t now, CreatedMap* out) {
  *out = CreatedMap{};
  const std::string full = request.path.Full();
  // Measured in bytes on the full text: a 2-byte path or one over 1019 bytes fails before the disk
  // is touched.
  if (full.size() < kMinMapPathBytes || full.size() > kMaxMapPathBytes) return kMapFailed;

  // The file and subtitle look-ups touch the disk, so they run before the
  // lock is taken; a table that turns out full only wastes this caller's
  // time.
  platform::FileStatus status;
  // Only a regular file passes; a folder or a missing name fails here, outside the lock.
  if (!platform::StatBeneath(request.path, &status) || status.kind != platform::EntryKind::kFile) {
    return kMapFailed;
  }
  // A copy is taken under a short lock so the subtitle search below can read its settings without
  // holding lock_ during disk access.
  MapTableConfig config;
  {
    WL_LockGuard guard(lock_);
    config = config_;
  }
  SubtitleFile subtitle;
  // Evaluated left to right: the search runs only for short-time requests that asked for it, and a
  // found subtitle must still pass SubtitleAttachable.
  const bool with_subtitle = request.want_subtitle && !request.long_time &&
                             FindSubtitle(request.path, config.subtitle_multi_search, &subtitle) &&
                             SubtitleAttachable(subtitle);
  const std::string extension = FileExtension(full);
  const std::string address = request.creator.ToText();

  std::string log_line;
  std::string subtitle_log_line;
  {
    WL_LockGuard guard(lock_);
    // A table never started, or stopped, has size 0 and refuses every creation.
    if (size_ == 0) return kMapFailed;
    // The quotas are counted under the lock, so two sessions creating at
    // once cannot both slip past the last free share.
    if (request.long_time) {
      // Worked with 100 items: 100 / 3 = 33, so 32 short-time items still let a long-time item in,
      // and 33 return kMapLongTimeQuota.
      if (CountShortTimeLocked() >= size_ / 3) return kMapLongTimeQuota;
    } else {
      // The count covers every in-use item of this exact address, long-time items included. With
      // 100 items the test from_address + 1 >= 50 refuses the 50th, so one address holds at most
      // 49.
      int from_address = 0;
      for (int i = 0; i < size_; ++i) {
        if (items_[i].in_use && items_[i].creator == request.creator) ++from_address;
      }
      if (from_address + 1 >= size_ / 2) return kMapAddressQuota;
    }

    // A long-time key uses the per-Start owner and a short-time key the request's user number, so
    // short-time keys of different users differ for one path.
    const uint64_t file_key =
        FileKey(full, request.long_time ? uint64_t{long_time_owner_} : request.user_number);

    // The file key filters first, then the full path is compared byte-exact. The first match is
    // reused in place: its keys, link and hit count stay, while used time, lifetime start and idle
    // count restart, so the sweep's lifetime counts from now.
    if (request.long_time) {
      for (int i = 0; i < size_; ++i) {
        MapItem& item = items_[i];
        // Paths compare byte-exact: on this system "A.txt" and "a.txt" are
        // two files, and the renewed link must serve the one asked for.
        if (!item.in_use || !item.long_time || item.keys.file_key != file_key ||
            item.file.Full() != full) {
          continue;
        }
        item.used_time = now;
        item.long_time_start = now;
        item.idle_ticks = 0;
        out->slot = i;
        out->keys = item.keys;
        out->renewed = true;
        out->link = LinkOf(item);
        // A renewed item is long-time and never carries a subtitle, so no subtitle link is
        // returned.
        out->subtitle_link.clear();
        out->has_extension = !item.extension.empty();
        no_active_map_.store(false, std::memory_order_release);
        if (config.log_level >= 10) {
          log_line =
              FormatText("Http map: <%s:%d> %" PRIx64 " %" PRIx64 " %" PRIx64 " = %s [%s]\r\n",
                         address.c_str(), i, item.keys.link_key, item.keys.file_key,
                         item.keys.slot_key, full.c_str(), "long+");
        }
        break;
      }
    }

    if (!out->renewed) {
      // The lowest free index is taken; when none is free the creation fails, even though the
      // quotas passed.
      int slot = -1;
      for (int i = 0; i < size_; ++i) {
        if (!items_[i].in_use) {
          slot = i;
          break;
        }
      }
      if (slot < 0) return kMapFailed;
      MapItem& item = items_[slot];
      // Worked: slot 3 with creations_ at 24 gives 3 + 1000 x 4 = 4003. The largest value, 271 +
      // 1000 x 19 = 19271, still fits below 0x10000. The counter also advances in Sweep, so two
      // creations in one slot seldom repeat these bits.
      const uint64_t low = static_cast<uint64_t>(slot) + 1000 * (creations_ % kCreationCycle);
      ++creations_;
      item.keys.slot_key = (SecureRandom64() & ~uint64_t{0xFFFF}) | low;
      // A fresh random link key replaces the one FreeItem bumped, so a link to the slot's previous
      // file cannot match.
      item.keys.link_key = SecureRandom64();
      item.keys.file_key = file_key;
      item.used_time = now;
      item.serving_session = -1;
      item.idle_ticks = 0;
      item.creator = request.creator;
      item.file = request.path;
      // Built once here so each request copies only this shared pointer; FreeItem drops it.
      item.file_name = std::make_shared<const MapFileName>(MapFileName{request.path, full});
      item.extension = extension;
      item.mime_type = MimeTypeFor(extension, config.mime_level);
      item.hits = 0;
      item.long_time = request.long_time;
      item.long_time_start = request.long_time ? now : 0;
      item.protect_code.clear();
      // Protection needs a short-time item, the protect flag and a non-empty login key. Otherwise
      // the code stays empty, and FindForRequest then skips the code check.
      if (!request.long_time && request.protect && !request.login_key.empty()) {
        item.protect_code = ProtectCode(item.keys.link_key, request.login_key, file_key);
      }
      item.file_size = status.size;
      item.transfer_mode = TransferModeOf(status.size, extension);
      item.has_subtitle = with_subtitle;
      if (with_subtitle) {
        item.subtitle = subtitle.path;
        item.subtitle_extension = subtitle.extension;
        item.subtitle_size = subtitle.size;
      }
      // Set last, after every field is filled and still inside the lock, so no reader sees a
      // half-built item.
      item.in_use = true;
      no_active_map_.store(false, std::memory_order_release);

      out->slot = slot;
      out->keys = item.keys;
      out->link = LinkOf(item);
      out->has_extension = !extension.empty();
      // The subtitle link carries the protect code too, or a protected
      // subtitle could never be fetched.
      out->subtitle_link = with_subtitle
                               ? FormatLink(item.keys, subtitle.extension, item.protect_code)
                               : std::string();
      // Only formatted here; the lines are written after the lock scope ends, because LogLine
      // takes lock_ itself.
      if (config.log_level >= 10) {
        const char* code = item.protect_code.empty() ? "-" : item.protect_code.c_str();
        log_line =
            FormatText("Http map: <%s:%d:%s> %" PRIx64 " %" PRIx64 " %" PRIx64 " = %s [%s]\r\n",
                       address.c_str(), slot, code, item.keys.link_key, item.keys.file_key,
                       item.keys.slot_key, full.c_str(), request.long_time ? "long" : "-");
        if (with_subtitle) {
          subtitle_log_line = FormatText(
              "Http map-sub: <%s:%d:%s> %" PRIx64 " %" PRIx64 " %" PRIx64 " = %s [sub-title]\r\n",
              address.c_str(), slot, code, item.keys.link_key, item.keys.file_key,
              item.keys.slot_key, subtitle.path.Full().c_str());
        }
      }
    }
  }
  if (!log_line.empty()) LogLine(log_line);
  if (!subtitle_log_line.empty()) LogLine(subtitle_log_line);
  // For a renewal this is the existing item's slot.
  return out->slot;
}

// Runs in two locked phases around an unlocked open. The first checks keys, code, creator and
// extension and copies what the open needs. The second records the opened file and marks the item
// used, re-checking the keys because the slot may have been freed or reused meanwhile.
bool WL_HttpMapTable::FindForRequest(const LinkRequest& request,
                                     const platform::IpAddress& requester, int session, int64_t now,
                                     MapServe* out) {
  // Decoded before the lock; the range check happens under the lock.
  const int slot = SlotOfKey(request.keys.slot_key);
  // What the lock hands out is shared, not copied: a request for a file
  // kept open allocates nothing.
  std::shared_ptr<const MapFileName> name;
  platform::RootedPath subtitle_path;
  std::shared_ptr<platform::FileHandle> kept;
  platform::FileIdentity kept_identity;
  {
    WL_LockGuard guard(lock_);
    if (slot >= size_) return false;
    const MapItem& item = items_[slot];
    if (!item.in_use || !(item.keys == request.keys)) return false;
    // Long-time items skip both the protect code check and the creator check, so any address
    // holding the keys is served.
    if (!item.long_time) {
      // The code compares case-insensitively, so an upper-case code passes; a request without a
      // code fails whenever the item has one.
      if (!item.protect_code.empty() &&
          !EqualsIgnoreCase(item.protect_code, request.protect_code)) {
        return false;
      }
      if (!SameCreator(item.creator, requester, config_.prefix64)) return false;
    }
    // Case-insensitive, so "MP4" matches "mp4"; an item without an extension matches only a
    // request without one. The subtitle branch is tried only when the item has a subtitle.
    if (EqualsIgnoreCase(request.extension, item.extension)) {
      name = item.file_name;
      out->mime_type = item.mime_type;
      out->subtitle = false;
      // Only the main file has a kept handle; a subtitle is opened anew for every request.
      kept = item.open_file;
      kept_identity = item.open_identity;
    } else if (item.has_subtitle && EqualsIgnoreCase(request.extension, item.subtitle_extension)) {
      subtitle_path = item.subtitle;
      out->mime_type = {};
      out->subtitle = true;
    } else {
      return false;
    }
    out->long_time = item.long_time;
    out->transfer_mode = item.transfer_mode;
  }
  // A subtitle request carries no name, so this check only guards the main file.
  if (!out->subtitle && name == nullptr) return false;

  // Opened without the lock: a disk waking from sleep holds up this
  // request only, not every other link.
  // The file kept open serves while the name holds that very file with the
  // size and last-write time it had: one stat instead of the confined walk,
  // and the kept descriptor itself (every read names its offset). A file
  // renamed over, truncated or rewritten is opened again (beneath the root,
  // as the first time); a name that now leads elsewhere holds another file
  // and is walked, so the kept file never widens what the walk allows.
  std::shared_ptr<platform::FileHandle> file;
  int64_t size = -1;
  platform::FileIdentity now_identity;
  // kept is set only in the main-file branch, so name is non-null whenever this dereference runs.
  // An identity equal to the recorded one reuses the shared handle with that identity's size.
  if (kept && platform::PathIdentity(name->full, &now_identity) &&
      now_identity == kept_identity) {
    file = std::move(kept);
    size = now_identity.size;
  }
  const bool reopened = file == nullptr;
  platform::FileIdentity opened_identity;
  bool keep_opened = false;
  if (reopened) {
    platform::FileHandle fresh = platform::OpenBeneath(out->subtitle ? subtitle_path : name->path,
                                                       platform::FileOpenMode::kRead);
    // A fresh main file whose identity can be read becomes the candidate kept handle. A subtitle,
    // or a file whose identity fails, is served once with the size from its handle.
    if (fresh.valid() && !out->subtitle && platform::HandleIdentity(fresh, &opened_identity)) {
      size = opened_identity.size;
      keep_opened = true;
    } else if (fresh.valid()) {
      size = fresh.Size();
    }
    if (fresh.valid()) file = std::make_shared<platform::FileHandle>(std::move(fresh));
  }
  // A request is served only with an open handle and a known size, so a failed open or a negative
  // size refuses it.
  const bool served = file != nullptr && size >= 0;

  {
    WL_LockGuard guard(lock_);
    // The item may have been freed while the file was opened; the request
    // was good when it came, so it is served, but nothing is marked.
    if (slot < size_ && items_[slot].in_use && items_[slot].keys == request.keys) {
      MapItem& item = items_[slot];
      // What was just opened (or nothing, when the name holds no file now)
      // replaces the kept file unless another request replaced it first.
      if (reopened && !out->subtitle && item.open_file == kept) {
        item.open_file = keep_opened ? file : nullptr;
        item.open_identity = keep_opened ? opened_identity : platform::FileIdentity{};
      }
    }
    // Nothing is marked for a failed open. Long-time items count hits up to kMaxMapHits.
    // Short-time items record the serving session and restart their idle count, which Sweep reads.
    if (served && slot < size_ && items_[slot].in_use && items_[slot].keys == request.keys) {
      MapItem& item = items_[slot];
      item.used_time = now;
      if (item.long_time) {
        if (item.hits < kMaxMapHits) ++item.hits;
      } else {
        item.serving_session = session;
        item.idle_ticks = 0;
      }
    }
  }
  if (!served) return false;
  out->file = std::move(file);
  out->size = size;
  out->map_slot = slot;
  out->link_key = request.keys.link_key;
  return true;
}

// Returns slot + 1 so that slot 0 stays distinct from the 0 of failure. Long-time items and items
// of other creators are never freed here.
int WL_HttpMapTable::RemoveByLink(std::string_view link, const platform::IpAddress* requester) {
  LinkKeys keys;
  if (!ParseLinkForRemoval(link, &keys)) return 0;
  const int slot = SlotOfKey(keys.slot_key);
  WL_LockGuard guard(lock_);
  if (slot >= size_) return 0;
  MapItem& item = items_[slot];
  if (!item.in_use || item.long_time || !(item.keys == keys)) return 0;
  if (requester != nullptr && !(item.creator == *requester)) return 0;
  FreeItem(item);
  return slot + 1;
}

// Frees short-time and long-time items alike whose full path matches byte-exact.
bool WL_HttpMapTable::RemoveByPath(const platform::RootedPath& path) {
  const std::string full = path.Full();
  bool removed = false;
  WL_LockGuard guard(lock_);
  for (int i = 0; i < size_; ++i) {
    if (items_[i].in_use && items_[i].file.Full() == full) {
      FreeItem(items_[i]);
      removed = true;
    }
  }
  return removed;
}

void WL_HttpMapTable::RemoveAllLongTime() {
  WL_LockGuard guard(lock_);
  for (int i = 0; i < size_; ++i) {
    if (items_[i].in_use && items_[i].long_time) FreeItem(items_[i]);
  }
}

// Returns the first long-time item at or after start. The line carries the slot index, so a
// listing can continue from the slot after it; negative starts are refused.
bool WL_HttpMapTable::ListLongTimeFrom(int start, std::string* line) {
  if (start < 0) return false;
  WL_LockGuard guard(lock_);
  for (int i = start; i < size_; ++i) {
    const MapItem& item = items_[i];
    if (!item.in_use || !item.long_time) continue;
    *line = FormatText("200 %d*%s |%s\r\n", i, LinkOf(item).c_str(),
                       BaseName(item.file.Full()).c_str());
    return true;
  }
  return false;
}

// One line per long-time item in slot order; the result is empty when there is none.
std::string WL_HttpMapTable::ListLongTime() {
  std::string text;
  WL_LockGuard guard(lock_);
  for (int i = 0; i < size_; ++i) {
    const MapItem& item = items_[i];
    if (!item.in_use || !item.long_time) continue;
    text += LinkOf(item);
    text += " |";
    text += BaseName(item.file.Full());
    text += "\r\n";
  }
  return text;
}

// A freed or reused slot fails the in-use or link-key test, so a late time-out never touches
// another link's item.
void WL_HttpMapTable::TouchAfterSendTimeout(int slot, uint64_t link_key, int64_t now) {
  WL_LockGuard guard(lock_);
  if (slot < 0 || slot >= size_) return;
  MapItem& item = items_[slot];
  if (!item.in_use || item.long_time || item.keys.link_key != link_key) return;
  item.used_time = now;
  item.idle_ticks = 0;
}

// Each call is one idle tick. It also advances creations_, which feeds the low bits of new slot
// keys.
void WL_HttpMapTable::Sweep(int64_t now, MapSessionView& sessions) {
  WL_LockGuard guard(lock_);
  ++creations_;
  // Worked: with the delay disabled the limit is 76 whatever the load. Otherwise, with 40 items,
  // more than 40 / 2 + 5 = 25 short-time items select 37 and fewer select 118.
  int limit = kIdleLimitNoDelay;
  if (!config_.disable_map_delay) {
    limit = CountShortTimeLocked() > size_ / 2 + 5 ? kIdleLimitBusy : kIdleLimitQuiet;
  }
  bool any_in_use = false;
  for (int i = 0; i < size_; ++i) {
    MapItem& item = items_[i];
    if (!item.in_use) continue;
    // A long-time item gains no idle ticks from going unrequested. Once its lifetime is over it
    // gains 4 per sweep, so with limit 118 the 30th sweep reaches 120 and frees it.
    if (item.long_time) {
      // A long-time item never ages before its lifetime is over.
      if (config_.long_time_seconds > 0 &&
          now - item.long_time_start >= config_.long_time_seconds) {
        AddIdle(item, kLongTimeAgeingTicks);
      }
    } else if (item.serving_session < 0 ||
               !sessions.ServesLink(item.serving_session, item.keys.link_key)) {
      AddIdle(item, 1);
    }
    // Small means 1 byte up to 2 MiB inclusive, so an empty file is not small. Worked limits: 118
    // becomes 64, 37 becomes 23 and 76 becomes 43. An item is freed once its idle count exceeds
    // the limit, e.g. at the 119th sweep for 118.
    const bool small = item.file_size >= 1 && item.file_size <= kSmallFileBytes;
    const int item_limit = small ? limit / 2 + 5 : limit;
    if (item.idle_ticks > item_limit) {
      if (!item.long_time) {
        // Before a short-time item is freed, a session bound to it is adopted and its count
        // restarts, so a link still being sent survives.
        int session = sessions.FindBoundSession(item.creator, i, item.keys.link_key);
        if (session >= 0) {
          item.serving_session = session;
          item.idle_ticks = 0;
          any_in_use = true;
          continue;
        }
      }
      FreeItem(item);
      continue;
    }
    any_in_use = true;
  }
  // Derived from this scan alone: the flag becomes true only when no item survived the sweep.
  no_active_map_.store(!any_in_use, std::memory_order_release);
}

int WL_HttpMapTable::CountInUse() {
  WL_LockGuard guard(lock_);
  int count = 0;
  for (int i = 0; i < size_; ++i) {
    if (items_[i].in_use) ++count;
  }
  return count;
}

int WL_HttpMapTable::CountLongTime() {
  WL_LockGuard guard(lock_);
  int count = 0;
  for (int i = 0; i < size_; ++i) {
    if (items_[i].in_use && items_[i].long_time) ++count;
  }
  return count;
}

int WL_HttpMapTable::size() {
  WL_LockGuard guard(lock_);
  return size_;
}

// The copy shares the item's file_name and open_file pointers instead of duplicating what they
// hold.
bool WL_HttpMapTable::Snapshot(int slot, MapItem* out) {
  WL_LockGuard guard(lock_);
  if (slot < 0 || slot >= size_) return false;
  *out = items_[slot];
  return true;
}

}  // namespace orvel::http
