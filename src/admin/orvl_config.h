// WL_OrvlConfig: the administrator tool's settings record over the server's
// key table. Owns the tool's own reading rules (which differ from the
// server's for some keys), the start values used when config/set.ini is
// missing, the values a read forces, and the write back through the key
// table's write list.
#ifndef ORVEL_ADMIN_ORVL_CONFIG_H_
#define ORVEL_ADMIN_ORVL_CONFIG_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/settings_keys.h"

namespace orvel::admin {

// How the tool reads one key where its rule differs from "taken as read".
enum class ToolRuleKind : uint8_t {
  kRange,      // the range of `range`; with `zero_stays` a 0 is kept as it is
  kAsRead,     // no range at all (the server's rule is not applied)
  kText,       // a text of at most `text_size - 1` bytes, `min_len` or more
  kForced,     // the stored value is dropped; `forced` is held instead
};

struct ToolRule {
  std::string_view section;
  std::string_view key;
  ToolRuleKind kind = ToolRuleKind::kRange;
  SettingRange range;
  bool zero_stays = false;
  int64_t forced = 0;
  size_t text_size = 0;
  size_t min_len = 0;
};

// The tool's reading rules, one row per key whose rule is not the plain
// "taken as read". Keys without a row are read as they stand, cut to the
// member's width.
std::span<const ToolRule> ToolRules();
const ToolRule* FindToolRule(std::string_view section, std::string_view key);

// The settings record. `values` holds every written key as the tool reads
// it: numbers after the tool's rules, texts as read, the keys the record
// keeps inverted as the file has them (the pages invert them for display).
// Not thread-safe; one record per operation.
struct WL_OrvlConfig {
  Settings values;
  // The HTTP enable flag behind Http_disable; a read always sets it.
  bool http_enabled = true;
  // Mode_GuestSimplest (section OrvSetSimple); a read always clears it.
  bool guest_simplest = false;
  // Str_TimerHour read as up to 12 hours; -1 marks an empty position.
  std::array<int32_t, 12> timer_hours = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The start values used when the settings file does not exist.
void ResetToStartValues(WL_OrvlConfig* config);

// Reads `path` with the tool's rules; a missing file gives the start
// values. A key missing from an existing file takes the value the server
// would use for it, so writing it back never changes the server's
// behaviour.
void ReadOrvlConfig(const std::string& path, WL_OrvlConfig* config);

// Writes the record into `path` (unknown keys, comments and hand-set keys
// stay; the write list in its order; mode 0600; atomically). False, the
// file untouched, when it cannot be written.
bool WriteOrvlConfig(const std::string& path, const WL_OrvlConfig& config);

// The shutdown hours as the Common page shows them: the hours that are not
// negative, joined by ",".
std::string TimerHoursText(const std::array<int32_t, 12>& hours);
// Str_TimerHour read as the tool reads it: up to 12 numbers separated by
// ","; a number above 23 becomes -1; positions not read stay -1.
std::array<int32_t, 12> ParseTimerHours(std::string_view text);

// Numeric access to a key of the record by its table row (flags as 0/1); a
// row without a member (a value the tool writes fixed) reads as its default.
int64_t RowNumber(const SettingKey& row, const Settings& s);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_ORVL_CONFIG_H_
