// The tool's interface language: which language file applies (Chinese
// config/adlang.ini or English config/adlangen.ini, chosen from the locale),
// and reading one text with its fallback, size limit and CRLF marker.
#ifndef ORVEL_ADMIN_LANG_STRINGS_H_
#define ORVEL_ADMIN_LANG_STRINGS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "config/ini_rw.h"

namespace orvel::admin {

inline constexpr std::string_view kChineseLangFile = "config/adlang.ini";
inline constexpr std::string_view kEnglishLangFile = "config/adlangen.ini";

// Size limits of the places that read a text: a value is used only when
// shorter. 0: any length.
inline constexpr size_t kLangListLimit = 2000;  // list lines and message boxes
inline constexpr size_t kLangShortLimit = 1000;  // status, menu, password dialog
inline constexpr size_t kLangAnyLength = 0;

// The locale that decides: LC_ALL, else LC_MESSAGES, else LANG (the first
// one set and not empty).
std::string EffectiveLocale(std::string_view lc_all, std::string_view lc_messages,
                            std::string_view lang);
// The user's language is Chinese: the locale begins with "zh".
bool LocaleIsChinese(std::string_view locale);
// The system locale stands for Simplified Chinese, PRC: it begins with "zh_CN".
bool LocaleIsPrcChinese(std::string_view locale);
// The locale of this process.
std::string ProcessLocale();

// The language file's relative name for `locale`.
std::string_view LanguageFileFor(std::string_view locale);

// One language file, read when constructed (a missing file reads nothing).
// Not thread-safe.
class LangStrings {
 public:
  LangStrings() = default;
  explicit LangStrings(const std::string& path);

  bool exists() const { return exists_; }

  // The value of `key` in `section` when found, not empty and shorter than
  // `limit` (0: any length); otherwise `fallback`.
  std::string Get(std::string_view section, std::string_view key, std::string_view fallback,
                  size_t limit = kLangAnyLength) const;
  // Get() for the texts of a message box: list-line limit, then every CRLF
  // marker becomes a line break.
  std::string Message(std::string_view key, std::string_view fallback) const;

 private:
  WL_IniRW ini_;
  bool exists_ = false;
};

// Every "CRLF" marker of `text` replaced by "\r\n".
std::string ReplaceCrlfMarker(std::string text);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_LANG_STRINGS_H_
