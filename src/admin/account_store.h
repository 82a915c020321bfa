// The administrator tool's account store: the nine user records of
// config/myaccount.ini in their fixed file order, read and written whole.
// A password given in the tool is stored encoded (SPass_Word) with its
// SHA-256 form (Pass_Word256), never as plain Pass_Word.
#ifndef ORVEL_ADMIN_ACCOUNT_STORE_H_
#define ORVEL_ADMIN_ACCOUNT_STORE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::admin {

// File order of the kinds.
enum class UserKind : int {
  kGuest = 0,
  kProxy,
  kMonitor,
  kTemp,
  kFriend,
  kChild,
  kParent,
  kAdmin,
  kMemory,
};
inline constexpr int kUserKinds = 9;

// The section of a kind ("User_guest", ...).
std::string_view UserSection(UserKind kind);

struct UserRecord {
  bool active = false;
  int32_t level = 0;       // Access_Level
  int32_t out_level = -1;  // Access_OutLevel
  int32_t upload = 0;      // Access_upload (never read for the memory user)
  int32_t speed_limit = 0;
  int32_t nettype = 0;
  std::string user_name;  // at most 64 bytes, cut at ".BACK"
  std::string password;   // Pass_Word as read (a plain password set by hand)
  std::string resp_code;  // at most 64 bytes
  std::string spass;      // SPass_Word, at most 399 bytes
  std::string pass256;    // Pass_Word256, at most 127 bytes
  // Backup_dir as read (separator runs collapsed, a final "/"); kept even
  // when the folder is missing today, so a save never drops it.
  std::string backup_dir;
  int64_t alive_seconds = 86400;  // memory user only
  // A password typed in the tool; written encoded, never in plain text.
  std::string new_password;
};

struct AccountStore {
  std::array<UserRecord, kUserKinds> users;
  UserRecord& at(UserKind k) { return users[static_cast<size_t>(k)]; }
  const UserRecord& at(UserKind k) const { return users[static_cast<size_t>(k)]; }
};

// The texts the server decodes and salts with (settings keys Cipher_Key1,
// Cipher_Key2 and Account_Salt as the server reads them).
struct CipherTexts {
  std::string key1;
  std::string key2;
  std::string salt;
};
// The cipher texts of the installation whose settings file is `settings_path`.
CipherTexts LoadCipherTexts(const std::string& settings_path);

// Clears the store (outside levels -1, alive time 86400), then reads `path`
// when it exists. Never fails.
void ReadAccounts(const std::string& path, AccountStore* store);

// Writes the store into `path` (other keys and comments kept, mode 0600,
// atomically). The password keys of each record: a new password gives
// SPass_Word encoded, Pass_Word empty and Pass_Word256 its digest;
// otherwise the stored forms are written back, Pass_Word256 becoming the
// digest of the password the server would use (the plain Pass_Word, else
// the decoded SPass_Word) and kept as read when there is none. False, the
// file untouched, when the file cannot be read or written or a password
// cannot be encoded.
bool WriteAccounts(const std::string& path, const AccountStore& store, const CipherTexts& keys);

// A name holding any of ! & * / : ? @ \ ~ | is refused by the server.
bool UserNameAllowed(std::string_view name);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_ACCOUNT_STORE_H_
