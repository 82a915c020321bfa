// Loading config/myaccount.ini into the account table.
#include "config/accounts.h"

#include "config/ini_rw.h"
#include "config/password_cipher.h"
#include "config/path_rules.h"
#include "config/settings.h"
#include "core/digest.h"
#include "core/utf_str.h"
#include "platform/file.h"

namespace orvel {
namespace {

// Buffer sizes of the keys: "at most N characters" -> N + 1.
constexpr size_t kNameSize = 65;        // User_Name, 64
constexpr size_t kRespSize = 65;        // User_Respcode, 64
constexpr size_t kSPassSize = 500;      // SPass_Word, 499
constexpr size_t kPassSize = 65;        // Pass_Word, 64
constexpr size_t kPass256Size = 100;    // Pass_Word256, 99
constexpr size_t kBackupDirSize = 800;  // Backup_dir, 799
constexpr size_t kMinBackupDir = 3;
constexpr size_t kMaxBackupDir = 259;
constexpr size_t kMaxDecodedPassword = 64;
constexpr size_t kSha256HexChars = 64;
constexpr size_t kMaxDigestInput = 199;
constexpr int32_t kMaxSpeedLimit = 104857599;
constexpr int64_t kMinAliveSeconds = 100;

// Section order of the load.
constexpr struct {
  AccountKind kind;
  const char* section;
} kSectionOrder[] = {
    {kAccountGuest, "User_guest"},     {kAccountProxy, "User_proxy"},
    {kAccountMonitor, "User_monitor"}, {kAccountMemory, "User_memory"},
    {kAccountTemp, "User_temp"},       {kAccountChild, "User_child"},
    {kAccountParent, "User_parent"},   {kAccountFriend, "User_friend"},
    {kAccountAdmin, "User_admin"},
};

// Quietly leaves backup_dir empty unless the raw value is 3 to 259 characters long and starts with
// '/'; the length is checked before slashes are collapsed, so "//data" passes and becomes
// "/data/".
void ReadBackupDir(const WL_IniRW& ini, const char* section, Account* a) {
  std::string dir;
  if (!ini.GetString(section, "Backup_dir", kBackupDirSize, &dir)) return;
  if (dir.size() < kMinBackupDir || dir.size() > kMaxBackupDir || dir[0] != '/') return;
  dir = CollapseSlashes(dir);
  EnsureTrailingSlash(&dir);
  if (!IsValidUtf8(dir) || !platform::IsAccessibleDirectory(dir)) return;
  // Resolved once, as the share folders are: the root of the backup view
  // is never a link while serving.
  a->backup_dir = platform::ResolvedFolder(dir);
}

// The encoded SPass_Word is tried first, and Pass_Word is read only when decoding fails. With
// account_sha256 on, the plain result is discarded: the password becomes Pass_Word256 if it has
// exactly 64 characters, otherwise empty.
void ReadPassword(const WL_IniRW& ini, const char* section, const Settings& settings, Account* a) {
  std::string spass;
  ini.GetString(section, "SPass_Word", kSPassSize, &spass);
  if (!DecodeStoredPassword(spass, kMaxDecodedPassword, settings.cipher_key1,
                            settings.cipher_key2, &a->password)) {
    ini.GetString(section, "Pass_Word", kPassSize, &a->password);
  }
  if (settings.account_sha256) {
    std::string digest;
    ini.GetString(section, "Pass_Word256", kPass256Size, &digest);
    // An empty password here later makes FinalPass clear the user name, so that account cannot log
    // in.
    a->password = digest.size() == kSha256HexChars ? std::move(digest) : std::string();
  }
}

void ReadSection(const WL_IniRW& ini, const char* section, const Settings& settings, Account* a,
                 bool* memory_enabled) {
  // Inactive sections keep the reset defaults from LoadAccounts.
  if (ini.GetInt(section, "Active_Mode", 0) == 0) return;
  a->active = true;
  a->level = ini.GetInt(section, "Access_Level", 0);
  a->out_level = ini.GetInt(section, "Access_OutLevel", -1);
  a->speed_limit = ini.GetInt(section, "Access_speedlimit", 0);
  // Over-large limits fall back to 0, which means no limit.
  if (a->speed_limit > kMaxSpeedLimit) a->speed_limit = 0;
  a->local_only = ini.GetInt(section, "Access_nettype", 0);
  ini.GetString(section, "User_Respcode", kRespSize, &a->resp_code);
  // The early return leaves user_name and password empty for the memory account at load.
  if (a->kind == kAccountMemory) {
    // Name and password come at run time; uploads are never granted.
    *memory_enabled = true;
    a->upload = 0;
    a->alive_seconds = ini.GetInt64(section, "Access_alivesecond", kDefaultMemoryAliveSeconds);
    // A value such as 50 becomes 86400, not 100.
    if (a->alive_seconds < kMinAliveSeconds) a->alive_seconds = kDefaultMemoryAliveSeconds;
    return;
  }
  a->upload = ini.GetInt(section, "Access_upload", 0);
  ini.GetString(section, "User_Name", kNameSize, &a->user_name);
  // The name is cut at the first ".BACK", so "alice.BACKUP" becomes "alice".
  size_t back = a->user_name.find(".BACK");
  if (back != std::string::npos) a->user_name.resize(back);
  ReadPassword(ini, section, settings, a);
  ReadBackupDir(ini, section, a);
}

// Proxy, monitor and spare entries are skipped by both loops. The memory entry gets only the
// empty-password check, which at load always clears its name.
void FinalPass(AccountTable* table) {
  for (AccountKind k : {kAccountGuest, kAccountTemp, kAccountMemory, kAccountChild, kAccountParent,
                        kAccountFriend, kAccountAdmin}) {
    Account* a = table->ByKind(k);
    if (a->password.empty()) a->user_name.clear();
  }
  for (AccountKind k : {kAccountGuest, kAccountTemp, kAccountChild, kAccountParent, kAccountFriend,
                        kAccountAdmin}) {
    Account* a = table->ByKind(k);
    if (a->user_name.find_first_of("!&*/:?@\\~|") != std::string::npos) a->user_name.clear();
  }
}

}  // namespace

// Kind k maps to entries[k - 1], so kinds 1..10 use slots 0..9.
Account* AccountTable::ByKind(int32_t kind) {
  return (kind >= 1 && kind <= kAccountKinds) ? &entries[static_cast<size_t>(kind - 1)] : nullptr;
}

const Account* AccountTable::ByKind(int32_t kind) const {
  return (kind >= 1 && kind <= kAccountKinds) ? &entries[static_cast<size_t>(kind - 1)] : nullptr;
}

// Every entry is reset before reading. If the file cannot be opened, FinalPass still runs and
// leaves every name empty, because every password is empty.
void LoadAccounts(const std::string& path, const Settings& settings, AccountTable* table) {
  table->memory_enabled = false;
  for (size_t i = 0; i < table->entries.size(); ++i) {
    table->entries[i] = Account();
    table->entries[i].kind = static_cast<int32_t>(i + 1);
  }
  WL_IniRW ini;
  if (ini.Open(path)) {
    for (const auto& s : kSectionOrder) {
      ReadSection(ini, s.section, settings, table->ByKind(s.kind), &table->memory_enabled);
    }
  }
  FinalPass(table);
}

std::string AccountPasswordDigest(std::string_view plain, std::string_view salt) {
  std::string input;
  input.reserve(plain.size() + salt.size());
  input.append(plain).append(salt);
  // With a 150-byte password and an 80-byte salt, the 230 bytes are cut to 199, so the last 31
  // bytes of the salt do not count.
  if (input.size() > kMaxDigestInput) input.resize(kMaxDigestInput);
  return Sha256Hex(input);
}

}  // namespace orvel
