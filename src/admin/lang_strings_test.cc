// Tests of the language texts: the choice of file from the locale, the
// fallback rules, the CRLF marker, and that both shipped files carry every
// text the tool reads.
#include "admin/lang_strings.h"

#include <cctype>
#include <fstream>
#include <set>
#include <string>

#include "admin/editor_pages.h"
#include "admin/settings_pages.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"

namespace orvel::admin {
namespace {

// Each case goes through EffectiveLocale, then LanguageFileFor. The last two cases show
// LC_MESSAGES overriding LANG and LC_ALL overriding both.
TEST(LangStringsTest, FileFollowsTheLocale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string_view file;
  } cases[] = {
      {"", "", "zh_CN.UTF-8", kChineseLangFile},
      {"", "", "zh_TW.UTF-8", kChineseLangFile},  // any Chinese
      {"", "", "ja_JP.UTF-8", kEnglishLangFile},
      {"", "", "", kEnglishLangFile},
      {"C", "", "zh_CN.UTF-8", kEnglishLangFile},  // LC_ALL decides first
      {"", "zh_HK", "en_US.UTF-8", kChineseLangFile},
      {"en_GB", "zh_CN", "zh_CN", kEnglishLangFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageFileFor(EffectiveLocale(c.lc_all, c.lc_messages, c.lang)), c.file)
        << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
  }
  EXPECT_TRUE(LocaleIsPrcChinese("zh_CN.UTF-8"));
  EXPECT_FALSE(LocaleIsPrcChinese("zh_TW.UTF-8"));
}

TEST(LangStringsTest, FallbacksLimitsAndMarker) {
  orvel::testing::TempDir dir;
  std::string path = dir.path() + "lang.ini";
  // The 1000 "r" bytes equal kLangShortLimit and must fall back, while 999 "n" bytes pass.
  // CRLFCRLF holds two markers.
  std::ofstream(path) << "[Dlg_String]\nString_ServiceStopped=\nString_ServiceRunning="
                      << std::string(1000, 'r') << "\nString_ServiceNotInstall="
                      << std::string(999, 'n') << "\nString_AutoBootBody=one CRLFCRLF two\n"
                      << "String_InitKeyInfo1=keep CRLF here\n";
  LangStrings lang(path);
  ASSERT_TRUE(lang.exists());
  EXPECT_EQ(lang.Get("Dlg_String", "String_ServiceStopped", "fb"), "fb");  // empty value
  EXPECT_EQ(lang.Get("Dlg_String", "Nope", "fb"), "fb");
  EXPECT_EQ(lang.Get("No_Section", "String_ServiceStopped", "fb"), "fb");
  EXPECT_EQ(lang.Get("Dlg_String", "String_ServiceRunning", "fb", kLangShortLimit), "fb");
  EXPECT_EQ(lang.Get("Dlg_String", "String_ServiceNotInstall", "fb", kLangShortLimit).size(), 999u);
  EXPECT_EQ(lang.Get("Dlg_String", "String_ServiceRunning", "fb").size(), 1000u);  // pages: any
  EXPECT_EQ(lang.Message("String_AutoBootBody", "fb"), "one \r\n\r\n two");
  // Get leaves markers alone; only Message replaces them.
  EXPECT_EQ(lang.Get("Dlg_String", "String_InitKeyInfo1", "fb", kLangListLimit), "keep CRLF here");
  LangStrings none(dir.path() + "missing.ini");
  EXPECT_FALSE(none.exists());
  // With no file, Message returns the fallback. It holds no "CRLF" marker, so its line break
  // passes through unchanged.
  EXPECT_EQ(none.Message("String_AutoShareBody", "a\r\nb"), "a\r\nb");
}

// Every key the tool reads, by section.
std::set<std::pair<std::string, std::string>> KeysTheToolReads() {
  std::set<std::pair<std::string, std::string>> keys;
  for (const PageLayout& p : SettingsPages()) {
    keys.insert({"Sheet_Title", std::string(p.title_key)});
    for (const ControlRow& c : p.controls) {
      // Controls without a language key have no text to check.
      if (!c.lang_key.empty()) keys.insert({std::string(p.lang_section), std::string(c.lang_key)});
    }
  }
  for (const ColumnRow& c : ShareColumns()) keys.insert({"Page_Share", std::string(c.key)});
  for (const ColumnRow& c : UserColumns()) keys.insert({"Page_User", std::string(c.key)});
  for (const ColumnRow& c : ProxyColumns()) keys.insert({"Page_Proxy", std::string(c.key)});
  const char* dlg[] = {"String_ServiceNotInstall", "String_ServiceStopped", "String_ServiceRunning",
                       "String_LocalIpv4_address", "String_LocalIpv6_address",
                       "String_SimpleModeWarning", "String_InitKeyInfo1", "String_InitKeyInfo2",
                       "String_InitKeyInfo3", "String_InitKeyInfo6", "String_InitKeyInfo8",
                       "String_InitKeyInfo10", "String_InitKeyInfo7", "String_AutoBootBody",
                       "String_AutoBootHead", "String_FireWallBody", "String_FireWallHead",
                       "String_AutoShareBody", "String_AutoShareHead", "String_SimpleModeBody",
                       "String_SimpleModeHead"};
  for (const char* k : dlg) keys.insert({"Dlg_String", k});
  for (const char* k : {"Menu_MainTxt", "Menu_Install", "Menu_Start", "Menu_Stop",
                        "Menu_Uninstall", "Menu_Setting", "Menu_Exit"}) {
    keys.insert({"Main_Menu", k});
  }
  for (const char* k : {"Title_share", "Title_user", "Title_proxy"}) keys.insert({"Sheet_Title", k});
  for (const char* k : {"String_SuggestEnable", "String_SuggestDisable", "NET_0", "NET_1", "NET_2",
                        "TLS_0", "TLS_1", "TLS_2", "Timer_0", "Timer_1", "Timer_2", "Filehash_0",
                        "Filehash_1", "Filehash_2", "Status_Exist", "Status_NotExist",
                        "Status_UserActive", "Status_UserNotActive", "Net_RemoteMode",
                        "Net_LocalMode", "Button_Load", "Button_Save", "Button_Cancel",
                        "Button_OK", "Button_Folder"}) {
    keys.insert({"Combo_Select", k});
  }
  for (const char* k : {"User_Guest", "User_Temp", "User_Friend", "User_Child", "User_Parent",
                        "User_Admin", "User_Memory", "User_Proxy", "User_Monitor"}) {
    keys.insert({"Page_User", k});
  }
  keys.insert({"Page_Http", "String_Warning1"});
  for (const char* k : {"Check_EnableProxy", "CheckProxy_Active", "CheckProxy_Remote"}) {
    keys.insert({"Page_Proxy", k});
  }
  for (const char* k : {"Menu_Add", "Menu_Edit", "Menu_Del"}) keys.insert({"Menu_Pop", k});
  for (const char* k : {"Check_Enable", "Folder_Title", "Static_Alivetime"}) keys.insert({"Dlg_User", k});
  for (const char* k : {"Static_Head", "Static_Password", "Static_Output", "Button_Encode"}) {
    keys.insert({"Dlg_Encode", k});
  }
  return keys;
}

TEST(LangStringsTest, ShippedFilesCarryEveryText) {
  std::string root = ORVEL_SOURCE_DIR "/";
  for (std::string_view file : {kChineseLangFile, kEnglishLangFile}) {
    LangStrings lang(root + std::string(file));
    ASSERT_TRUE(lang.exists()) << file;
    for (const auto& [section, key] : KeysTheToolReads()) {
      // The sentinel fallback comes back for a missing key and also for an empty value, so both
      // count as absent.
      EXPECT_NE(lang.Get(section, key, "\x01missing"), "\x01missing") << file << " " << section << "/" << key;
    }
  }
  // The English file says what the built-in texts say.
  LangStrings en(root + std::string(kEnglishLangFile));
  for (const PageLayout& p : SettingsPages()) {
    for (const ControlRow& c : p.controls) {
      std::string caption(c.caption);
      while (!caption.empty() && caption.back() == ' ') caption.pop_back();
      if (!c.lang_key.empty()) {
        EXPECT_EQ(en.Get(p.lang_section, c.lang_key, ""), caption) << c.lang_key;
      }
    }
  }
}

// Every text of the English file has its own Chinese one: messages that no
// page walk reaches (refusals, quick action lines) included. Texts without
// words (numbers, "..", "%1") may read the same.
TEST(LangStringsTest, ChineseFileTranslatesEveryEnglishText) {
  // Walks the English file line by line as plain text, so every key it holds is checked, including
  // keys no page names.
  std::string root = ORVEL_SOURCE_DIR "/";
  std::ifstream in(root + std::string(kEnglishLangFile));
  LangStrings zh(root + std::string(kChineseLangFile));
  std::string line, section;
  int checked = 0;
  while (std::getline(in, line)) {
    // A CR left by CRLF line endings is removed before parsing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The section name is the text between "[" and "]".
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), english = line.substr(eq + 1);
    std::string chinese = zh.Get(section, key, "\x01missing");
    EXPECT_NE(chinese, "\x01missing") << section << "/" << key;
    bool words = false;
    // A text has words when two ASCII letters stand side by side. "%1" and ".." have none, so they
    // may read the same in both files.
    for (size_t i = 0; i + 1 < english.size(); ++i) {
      words |= std::isalpha(static_cast<unsigned char>(english[i])) &&
               std::isalpha(static_cast<unsigned char>(english[i + 1]));
    }
    if (words) {
      EXPECT_NE(chinese, english) << section << "/" << key;
    }
    ++checked;
  }
  // A missing or misread English file checks few or no lines, and this count catches that.
  EXPECT_GT(checked, 350);
}

}  // namespace
}  // namespace orvel::admin
