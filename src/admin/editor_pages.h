// The share, user and proxy pages of the settings sheet and their editor
// dialogs as toolkit-free models: Load, Save and Cancel of the page's file,
// the list rows, and what OK in an editor dialog does to the store.
#ifndef ORVEL_ADMIN_EDITOR_PAGES_H_
#define ORVEL_ADMIN_EDITOR_PAGES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "admin/account_store.h"
#include "admin/lang_strings.h"
#include "admin/proxy_store.h"
#include "admin/share_store.h"

namespace orvel::admin {

using Rows = std::vector<std::vector<std::string>>;

struct ColumnRow {
  std::string_view key;
  std::string_view fallback;
  int width;
};
// The list columns of each page (keys of Page_Share, Page_User, Page_Proxy).
std::span<const ColumnRow> ShareColumns();
std::span<const ColumnRow> UserColumns();
std::span<const ColumnRow> ProxyColumns();

// An editor dialog's refusal: the field it names (the field's object name
// in the dialog: "name", "path") and the message.
struct FieldRefusal {
  std::string field;
  std::string message;
};

// What the share editor dialog (CShareDlg) shows and gives back.
struct ShareDialogValues {
  std::string name;
  std::string path;
  int32_t download_level = 0;
  int32_t upload_level = 0;
  bool push = false;
};

// The map name proposed for a folder chosen while the name is empty: the
// folder's last name followed by "_%02d" of (tick mod 80) + 1; "/" gives
// "Disk_root".
std::string ProposedMapName(std::string_view folder, uint64_t tick);

class SharePageModel {
 public:
  explicit SharePageModel(std::string path) : path_(std::move(path)) {}
  void Load();
  // Writes the file; the list is emptied either way. False when it could
  // not be written (the store is kept so nothing typed is lost).
  bool Save();
  void Cancel();
  bool loaded() const { return loaded_; }
  const ShareStore& store() const { return store_; }

  Rows ListRows(const LangStrings& lang) const;
  // The dialog values of list row `row`; nullopt when there is no such row.
  std::optional<ShareDialogValues> RowValues(int row) const;
  // Add: the first free slot; the texts trimmed; refused (false) unless the
  // path and name pass the share tests.
  bool Add(ShareDialogValues v);
  // Edit of list row `row` (no such row: Add). The same tests as Add.
  bool Edit(int row, ShareDialogValues v);
  void Delete(int row);
  // What the dialog's OK refuses before the store is touched: an empty or
  // unusable map name, a path too short or not allowed.
  static std::optional<FieldRefusal> Check(const ShareDialogValues& v, const LangStrings& lang);
  // The warning for a share whose folder is not there (it is kept), or
  // nullopt when the folder exists.
  static std::optional<std::string> MissingFolderWarning(const ShareDialogValues& v,
                                                         const LangStrings& lang);

 private:
  bool Store(size_t slot, ShareDialogValues v, bool is_new);
  std::string path_;
  ShareStore store_;
  bool loaded_ = false;
};

// What the user editor dialog (CUserDlg) shows and gives back. The
// password field starts empty: typing one sets a new password; the stored
// one is never shown.
struct UserDialogValues {
  bool active = false;
  bool memory_mode = false;
  std::string name;
  std::string new_password;
  std::string spass;
  std::string resp_code;
  std::string backup_dir;
  int32_t level = 0;
  int32_t out_level = -1;
  int32_t nettype = 0;
  int32_t speed_limit = 0;
  int64_t alive_seconds = 86400;
};

// Display order of the user rows.
UserKind UserKindOfRow(int row);

class UserPageModel {
 public:
  UserPageModel(std::string path, std::string settings_path)
      : path_(std::move(path)), settings_path_(std::move(settings_path)) {}
  void Load();
  bool Save();
  void Cancel();
  bool loaded() const { return loaded_; }
  const AccountStore& store() const { return store_; }

  Rows ListRows(const LangStrings& lang) const;
  UserDialogValues RowValues(int row) const;
  // The net type must be 0..2; false with the message otherwise.
  static std::optional<std::string> Validate(const UserDialogValues& v);
  // The name of an active account (outside the memory row, whose name the
  // server sets) must be given and differ from every other active
  // account's, or two passwords would open the same name.
  std::optional<FieldRefusal> CheckName(int row, const UserDialogValues& v,
                                        const LangStrings& lang) const;
  void Edit(int row, UserDialogValues v);

 private:
  std::string path_;
  std::string settings_path_;
  AccountStore store_;
  bool loaded_ = false;
};

struct ProxyDialogValues {
  int number = 0;
  bool active = false;
  bool remote = false;
  int32_t download_level = 0;
  uint64_t pass = 0;
  std::string alias;
  std::string url;
};

class ProxyPageModel {
 public:
  explicit ProxyPageModel(std::string path) : path_(std::move(path)) {}
  void Load();
  bool Save();
  void Cancel();
  bool loaded() const { return loaded_; }
  const ProxyStore& store() const { return store_; }

  Rows ListRows(const LangStrings& lang) const;
  ProxyDialogValues RowValues(int row) const;
  void Edit(int row, ProxyDialogValues v);

 private:
  std::string path_;
  ProxyStore store_;
  bool loaded_ = false;
};

// The password encode dialog's Encode button: the field trimmed (the
// trimmed text goes back into the field), then encoded when it has 1 to
// 119 characters and 1 to 127 bytes; otherwise the result is empty.
struct EncodeOutcome {
  std::string field;
  std::string result;
};
EncodeOutcome EncodePasswordField(std::string_view field, const CipherTexts& keys);

// Texts trimmed of blanks, tabs and line breaks at both ends.
std::string Trimmed(std::string_view s);
// The number of characters of UTF-8 text.
size_t Utf8Chars(std::string_view s);
// At most `max` bytes, never cutting a character.
std::string CutUtf8Text(std::string text, size_t max);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_EDITOR_PAGES_H_
