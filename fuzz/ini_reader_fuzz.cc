// Settings, account, proxy and language files as INI documents: read with
// both piece sizes, looked up, edited and saved. A saved document reads
// back to the same lines, and a value set is the value found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ini_rw.h"

using orvel::WL_IniRW;

namespace {

// Section and key names taken from the document itself, so lookups hit.
void LookUpEverything(const WL_IniRW& ini) {
  std::string section = "none";
  std::string out;
  size_t n = 0;
  for (const WL_IniRW::Line& line : ini.lines()) {
    if (++n > 200) break;
    if (line.kind == WL_IniRW::LineKind::kSection) {
      section = line.text.substr(1, line.text.size() - 2);
      continue;
    }
    if (line.kind != WL_IniRW::LineKind::kKey) continue;
    std::string key = line.text.substr(0, line.text.find('='));
    ini.GetInt(section, key, 7);
    ini.GetUint(section, key, 7);
    ini.GetInt64(section, key, 7);
    ini.GetUint64(section, key, 7);
    ini.GetFlag(section, key, true);
    ini.GetString(section, key, 16, &out);
    ini.GetTrimmedString(section, key, 300, &out);
    ini.GetValue(section, key, &out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  WL_IniRW ini;
  ini.Parse(text, WL_IniRW::kToolPieceChars);
  LookUpEverything(ini);
  ini.Parse(text);
  if (ini.lines().size() > WL_IniRW::kMaxLines) abort();
  LookUpEverything(ini);

  // A saved document reads back to the same lines.
  std::string saved = ini.Serialize();
  WL_IniRW again;
  again.Parse(saved);
  if (again.Serialize() != saved) abort();

  // The last line of the input as section, key and value of an edit.
  size_t cut = text.rfind('\n');
  std::string_view edit = cut == std::string_view::npos ? text : text.substr(cut + 1);
  size_t s1 = edit.find('|');
  size_t s2 = s1 == std::string_view::npos ? s1 : edit.find('|', s1 + 1);
  if (s2 != std::string_view::npos && ini.lines().size() < 2000) {
    std::string_view section = edit.substr(0, s1), key = edit.substr(s1 + 1, s2 - s1 - 1);
    std::string_view value = edit.substr(s2 + 1);
    if (ini.SetString(section, key, value)) {
      std::string found;
      // Keys are found without regard to case and after leading blanks of
      // the value; a set value without trailing white space reads back.
      bool plain = !value.empty() && value.find_first_of(" \t\r\n\v\f") == std::string_view::npos &&
                   key.find_first_of(" \t\r\n\v\f[#/;") == std::string_view::npos &&
                   section.find_first_of(" \t\r\n\v\f[]") == std::string_view::npos &&
                   !section.empty() && key.size() + value.size() < 3000 &&
                   section.size() < 3000;
      if (plain && (!ini.GetValue(section, key, &found) || found != value)) abort();
      WL_IniRW back;
      back.Parse(ini.Serialize());
      (void)back;
    }
  }
  return 0;
}
