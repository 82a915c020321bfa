// Reading and writing config/myaccount.ini for the administrator tool.
#include "admin/account_store.h"

#include <algorithm>

#include "config/accounts.h"
#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "config/path_rules.h"
#include "config/settings.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// Maps the nine user sections of an account ini file to and from the UserRecord array of an
// AccountStore. ReadAccounts resets the store and lets ReadUser fill each record in enum order;
// WriteAccounts opens the existing text, or starts empty when the file is missing, lets WriteUser
// set every section's keys over it, and saves only when every key was set. WriteUser takes the
// three password keys from PasswordKeys, which encodes and salts with the CipherTexts that
// LoadCipherTexts takes from the settings file. Each size constant is the GetString cap, one byte
// above the longest value kept.
constexpr size_t kNameSize = 65;     // 64 bytes
constexpr size_t kRespSize = 65;     // 64 bytes
constexpr size_t kSPassSize = 400;   // 399 bytes
constexpr size_t kPassSize = 64;     // 63 bytes
constexpr size_t kPass256Size = 128; // 127 bytes
constexpr size_t kBackupSize = 800;  // 799 bytes
// A speed limit read above this value is taken as 0.
constexpr int32_t kMaxSpeedLimit = 104857599;
constexpr unsigned kAccountFileMode = 0600;
constexpr size_t kMaxDecoded = 64;

// Indexed by the UserKind value, so this order must match the enum's.
constexpr std::string_view kSections[kUserKinds] = {
    "User_guest", "User_proxy", "User_monitor", "User_temp",  "User_friend",
    "User_child", "User_parent", "User_admin",  "User_memory",
};

// Proxy, monitor and memory names skip the character check at the end of ReadUser.
bool NameIsChecked(UserKind k) {
  return k != UserKind::kProxy && k != UserKind::kMonitor && k != UserKind::kMemory;
}

void ReadUser(const WL_IniRW& ini, UserKind kind, UserRecord* u) {
  std::string_view sec = UserSection(kind);
  u->active = ini.GetInt(sec, "Active_Mode", 0) != 0;
  u->level = ini.GetInt(sec, "Access_Level", 0);
  // A missing key reads as -1, the same as the record's start value.
  u->out_level = ini.GetInt(sec, "Access_OutLevel", -1);
  u->speed_limit = ini.GetInt(sec, "Access_speedlimit", 0);
  if (u->speed_limit > kMaxSpeedLimit) u->speed_limit = 0;
  u->nettype = ini.GetInt(sec, "Access_nettype", 0);
  ini.GetString(sec, "User_Respcode", kRespSize, &u->resp_code);
  // The memory user keeps only these keys and its alive time: upload is forced to 0, and no name,
  // password or backup folder is read.
  if (kind == UserKind::kMemory) {
    u->upload = 0;
    u->alive_seconds = ini.GetInt64(sec, "Access_alivesecond", 0);
    // For example a stored 50 becomes 86400; values from 100 up are kept.
    if (u->alive_seconds < 100) u->alive_seconds = 86400;
    return;
  }
  u->upload = ini.GetInt(sec, "Access_upload", 0);
  ini.GetString(sec, "User_Name", kNameSize, &u->user_name);
  // Cut at the first ".BACK", so "boss.BACKUP" reads as "boss".
  size_t back = u->user_name.find(".BACK");
  if (back != std::string::npos) u->user_name.resize(back);
  ini.GetString(sec, "SPass_Word", kSPassSize, &u->spass);
  ini.GetString(sec, "Pass_Word", kPassSize, &u->password);
  ini.GetString(sec, "Pass_Word256", kPass256Size, &u->pass256);
  std::string dir;
  if (ini.GetString(sec, "Backup_dir", kBackupSize, &dir) && !dir.empty()) {
    // Only absolute paths of 3 to 259 bytes are normalized; any other non-empty value is kept as
    // read, so a save writes it back unchanged.
    if (dir.size() >= 3 && dir.size() <= 259 && dir[0] == '/') {
      dir = CollapseSlashes(dir);
      EnsureTrailingSlash(&dir);
    }
    u->backup_dir = dir;
  }
  // A refused name is cleared, and a later save writes it back empty.
  if (NameIsChecked(kind) && !UserNameAllowed(u->user_name)) u->user_name.clear();
}

// Pass_Word, SPass_Word and Pass_Word256 as they are written.
bool PasswordKeys(const UserRecord& u, const CipherTexts& keys, std::string* plain,
                  std::string* spass, std::string* pass256) {
  *pass256 = u.pass256;
  // A typed password replaces the stored forms: SPass_Word is encoded from it, plain Pass_Word is
  // emptied and the digest is taken from it. A failed encode fails the whole write.
  if (!u.new_password.empty()) {
    if (!EncodePassword(u.new_password, spass, keys.key1, keys.key2)) return false;
    plain->clear();
    *pass256 = AccountPasswordDigest(u.new_password, keys.salt);
    return true;
  }
  *plain = u.password;
  *spass = u.spass;
  // Otherwise the stored forms are written back and the digest follows the password in force:
  // plain Pass_Word first, else the decoded SPass_Word. With neither, Pass_Word256 stays as read.
  std::string decoded;
  if (!u.password.empty()) {
    *pass256 = AccountPasswordDigest(u.password, keys.salt);
  } else if (DecodeStoredPassword(u.spass, kMaxDecoded, keys.key1, keys.key2, &decoded)) {
    *pass256 = AccountPasswordDigest(decoded, keys.salt);
  }
  // Overwrites the decoded plain text before the string goes out of scope.
  std::fill(decoded.begin(), decoded.end(), '\0');
  return true;
}

// The shared integer keys are set first; the first failed set stops the write.
bool WriteUser(WL_IniRW* ini, UserKind kind, const UserRecord& u, const CipherTexts& keys) {
  std::string_view sec = UserSection(kind);
  bool ok = ini->SetInt(sec, "Active_Mode", u.active ? 1 : 0) &&
            ini->SetInt(sec, "Access_Level", u.level) &&
            ini->SetInt(sec, "Access_OutLevel", u.out_level) &&
            ini->SetInt(sec, "Access_upload", u.upload) &&
            ini->SetInt(sec, "Access_speedlimit", u.speed_limit) &&
            ini->SetInt(sec, "Access_nettype", u.nettype);
  if (!ok) return false;
  // The memory section gets only its response code and alive time on top of the integers.
  if (kind == UserKind::kMemory) {
    return ini->SetString(sec, "User_Respcode", u.resp_code) &&
           ini->SetInt64(sec, "Access_alivesecond", u.alive_seconds);
  }
  std::string plain, spass, pass256;
  if (!PasswordKeys(u, keys, &plain, &spass, &pass256)) return false;
  ok = ini->SetString(sec, "User_Name", u.user_name) &&
       ini->SetString(sec, "User_Respcode", u.resp_code) &&
       ini->SetString(sec, "Pass_Word", plain) && ini->SetString(sec, "SPass_Word", spass);
  if (!ok) return false;
  // Guest, proxy and monitor set Pass_Word256 before Backup_dir, the other kinds after it; the
  // order matters where the keys are new, because new keys are placed in the order they are set.
  bool early256 = kind == UserKind::kGuest || kind == UserKind::kProxy || kind == UserKind::kMonitor;
  if (early256) {
    return ini->SetString(sec, "Pass_Word256", pass256) &&
           ini->SetString(sec, "Backup_dir", u.backup_dir);
  }
  return ini->SetString(sec, "Backup_dir", u.backup_dir) &&
         ini->SetString(sec, "Pass_Word256", pass256);
}

}  // namespace

std::string_view UserSection(UserKind kind) { return kSections[static_cast<size_t>(kind)]; }

bool UserNameAllowed(std::string_view name) {
  return name.find_first_of("!&*/:?@\\~|") == std::string_view::npos;
}

CipherTexts LoadCipherTexts(const std::string& settings_path) {
  Settings s;
  // Loaded with an empty second argument; the three texts are copied out of the settings read.
  LoadSettings(settings_path, std::string(), &s);
  return CipherTexts{s.cipher_key1, s.cipher_key2, s.account_salt};
}

void ReadAccounts(const std::string& path, AccountStore* store) {
  *store = AccountStore();
  WL_IniRW ini;
  // When the file cannot be opened, every record keeps its start values.
  if (!ini.Open(path, WL_IniRW::kToolPieceChars)) return;
  for (int k = 0; k < kUserKinds; ++k) {
    ReadUser(ini, static_cast<UserKind>(k), &store->users[static_cast<size_t>(k)]);
  }
}

bool WriteAccounts(const std::string& path, const AccountStore& store, const CipherTexts& keys) {
  WL_IniRW ini;
  // A failed open is fatal only for a file that exists; a missing file is written from an empty
  // text.
  if (!ini.Open(path, WL_IniRW::kToolPieceChars) && platform::PathExists(path)) return false;
  for (int k = 0; k < kUserKinds; ++k) {
    // The first failing record stops the loop before Save, so the file on disk is untouched.
    if (!WriteUser(&ini, static_cast<UserKind>(k), store.users[static_cast<size_t>(k)], keys)) {
      return false;
    }
  }
  return ini.Save(path, kAccountFileMode);
}

}  // namespace orvel::admin
