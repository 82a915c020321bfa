// Language file choice and text lookup.
#include "admin/lang_strings.h"

#include "config/text_util.h"
#include "platform/desktop.h"

namespace orvel::admin {

// The first non-empty value wins, so an empty LC_ALL falls through. For example, ("", "zh_HK",
// "en_US") gives "zh_HK", while a set LC_ALL of "C" decides by itself.
std::string EffectiveLocale(std::string_view lc_all, std::string_view lc_messages,
                            std::string_view lang) {
  for (std::string_view v : {lc_all, lc_messages, lang}) {
    if (!v.empty()) return std::string(v);
  }
  return std::string();
}

// substr stops at the end of a short locale, so "z" or "" is not Chinese.
bool LocaleIsChinese(std::string_view locale) { return locale.substr(0, 2) == "zh"; }

bool LocaleIsPrcChinese(std::string_view locale) { return locale.substr(0, 5) == "zh_CN"; }

std::string ProcessLocale() {
  return EffectiveLocale(platform::GetEnv("LC_ALL"), platform::GetEnv("LC_MESSAGES"),
                         platform::GetEnv("LANG"));
}

std::string_view LanguageFileFor(std::string_view locale) {
  return LocaleIsChinese(locale) ? kChineseLangFile : kEnglishLangFile;
}

LangStrings::LangStrings(const std::string& path) {
  // exists_ records whether Open succeeded.
  exists_ = ini_.Open(path, WL_IniRW::kToolPieceChars);
}

std::string LangStrings::Get(std::string_view section, std::string_view key,
                             std::string_view fallback, size_t limit) const {
  std::string v;
  // An empty value is treated like a missing one.
  if (!exists_ || !ini_.GetValue(section, key, &v) || v.empty()) return std::string(fallback);
  // The limit counts bytes, and a value of exactly `limit` bytes already falls back.
  if (limit != 0 && v.size() >= limit) return std::string(fallback);
  return v;
}

std::string LangStrings::Message(std::string_view key, std::string_view fallback) const {
  // Markers are replaced after the limit test, so the limit applies to the text as written in the
  // file.
  return ReplaceCrlfMarker(Get("Dlg_String", key, fallback, kLangListLimit));
}

std::string ReplaceCrlfMarker(std::string text) { return ReplaceAll(std::move(text), "CRLF", "\r\n"); }

}  // namespace orvel::admin
