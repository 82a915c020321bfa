// The settings key table: one row per key of config/set.ini with its section,
// the Settings member it fills, how it is read, its default, its range rule
// and the fix-up for the rules that look at other keys. Loading, saving and
// the administrator tool's range checks all walk this one table.
#ifndef ORVEL_CONFIG_SETTINGS_KEYS_H_
#define ORVEL_CONFIG_SETTINGS_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/settings.h"

namespace orvel {

class WL_IniRW;

// The member a row fills; std::monostate for a row that only writes a fixed
// value.
using SettingMember = std::variant<std::monostate, bool Settings::*, int32_t Settings::*,
                                   int64_t Settings::*, uint16_t Settings::*, uint32_t Settings::*,
                                   uint64_t Settings::*, std::string Settings::*>;

// How a key is read (and, for numbers, written).
enum class SettingReader : uint8_t {
  kFlag,         // "%d" reduced to 0 or 1; written 0 or 1
  kInt,          // "%d"; a 16-bit member keeps the low 16 bits before its range rule
  kUint,         // "%u"
  kInt64,        // "%lld"
  kUint64,       // "%llu"
  kText,         // str(size): at most size-1 characters, longer counts as missing
  kTrimmedText,  // kText trimmed at both ends
  kPath,         // kText whose server value the row's fix-up derives (path rules)
  kConstant,     // not read; a save writes `def`
};

// "below lo becomes `below`, above hi becomes `above`", compared on the value
// as the member holds it. The pre-read sizes have a second step under the
// range: a value of `floor` or less becomes `floor_value` instead.
struct SettingRange {
  bool on = false;
  int64_t lo = 0;
  int64_t hi = 0;
  int64_t below = 0;
  int64_t above = 0;
  bool has_floor = false;
  int64_t floor = 0;
  int64_t floor_value = 0;
};

inline constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();

enum SettingFlags : uint8_t {
  // In the administrator tool's write list; the written rows in table order
  // are that list's order. Rows without it are read by the server and set
  // by hand.
  kSettingWritten = 1 << 0,
  // Read only so that a save writes it back (or, for a constant row, never
  // read): the server does nothing with it.
  kSettingToolOnly = 1 << 1,
};

struct SettingKey;
// A rule that looks at other keys; it runs right after its row is read and
// may only look at rows above it in the table.
using SettingFixup = void (*)(const SettingKey& row, Settings* s);

struct SettingKey {
  std::string_view section;
  std::string_view key;
  SettingMember member;
  SettingReader reader = SettingReader::kInt;
  // Numbers and flags: the value of a missing key (or what a constant row
  // writes). Texts: `def_text`.
  int64_t def = 0;
  std::string_view def_text;
  size_t size = 0;     // texts: buffer size (at most size-1 characters)
  size_t min_len = 0;  // texts: a shorter value counts as missing
  SettingRange range;
  // A key of the same section whose value stands in for the default and,
  // for numbers, for both replacements of the range rule.
  std::string_view follows;
  SettingFixup fixup = nullptr;
  uint8_t flags = kSettingWritten;
};

// Every row, in table order: the write order of the administrator tool with
// the rows it never writes placed where the load needs them.
std::span<const SettingKey> SettingKeys();

// The row of `key` in `section` (both without regard to case, as the INI
// lookup compares), or nullptr. The administrator tool asks it for a key's
// type, default and range.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key);

// The value of a numeric row's member (0 for a text row or a row without a
// member), and setting it, cut to the member's width.
int64_t SettingNumber(const SettingKey& row, const Settings& s);
void SetSettingNumber(const SettingKey& row, int64_t v, Settings* s);
// `v` as the row's member would hold it (its width and sign).
int64_t CutToSettingMember(const SettingKey& row, int64_t v);

// What the row makes of the number `v` read for it: cut to the member's
// width, then its range rule (a following row takes the followed key's value
// from `s`). Cross-key fix-ups are not applied.
int64_t NormalizeSettingNumber(const SettingKey& row, int64_t v, const Settings& s);

// Reads the row's key from `ini` into `s` with its default, range rule and
// fix-up. A constant row reads nothing.
void ReadSettingKey(const WL_IniRW& ini, const SettingKey& row, Settings* s);

// The row's value as a save writes it: decimal numbers, flags 0 or 1, texts
// as held, a constant row's fixed value.
std::string SettingValueText(const SettingKey& row, const Settings& s);

}  // namespace orvel

#endif  // ORVEL_CONFIG_SETTINGS_KEYS_H_
