// The share, user and proxy pages, their editor dialogs and the password
// encode dialog, without a toolkit.
#include "admin/editor_pages.h"

#include <algorithm>
#include <cstdio>

#include "admin/tool_words.h"
#include "config/password_cipher.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// Seven share columns, in the order of the seven cells that ListRows fills for each share. Each
// entry is a Page_Share language key, the English text for that key, and a width.
constexpr ColumnRow kShareColumns[] = {
    {"Line_num", "Num", 70},          {"Line_mapname", "Map name", 120},
    {"Line_level", "Download level", 60}, {"Line_upload", "outside level", 60},
    {"Line_dir", "Real path", 230},   {"Line_pushdir", "share dir", 60},
    {"Line_rev", "Reserved", 180},
};
// Thirteen user columns, matching the thirteen cells ListRows pushes for each account. Both
// password columns only ever receive Masked text. The Tips column carries alive_seconds for the
// memory row alone.
constexpr ColumnRow kUserColumns[] = {
    {"Line_name", "Username", 120},     {"Line_pass", "Password", 120},
    {"Line_secpass", "Password", 120},  {"Line_type", "Type", 120},
    {"Line_active", "Status", 120},     {"Line_level", "Download level", 120},
    {"Line_upload", "Upload level", 120}, {"Line_speed", "Speed limit", 120},
    {"Line_nettype", "Net type", 120},  {"Line_backup", "Backup folder", 260},
    {"Line_resp", "Response code", 260}, {"Line_tip", "Tips", 160},
    {"Line_rev", "Reserved", 160},
};
// Seven proxy columns, matching the seven cells of each proxy row in ListRows.
constexpr ColumnRow kProxyColumns[] = {
    {"ListProxy_No", "No", 80},
    {"ListProxy_Active", "Active", 80},
    {"ListProxy_RemoteMode", "Remote", 80},
    {"ListProxy_DownloadLevel", "Download level", 80},
    {"ListProxy_PassNum", "Password number", 180},
    {"ListProxy_AliasName", "Alias name", 260},
    {"ListProxy_Link", "Link", 560},
};

// Maps a user list row to its account kind. UserKindOfRow clamps the row into this table, and
// CheckName walks it to compare a name against every other kind.
constexpr UserKind kRowOrder[] = {UserKind::kGuest,  UserKind::kTemp,   UserKind::kFriend,
                                  UserKind::kChild,  UserKind::kParent, UserKind::kAdmin,
                                  UserKind::kMemory, UserKind::kProxy,  UserKind::kMonitor};

// A Page_User language key and the English text used when the language file has no usable value.
struct KindWord {
  std::string_view key;
  std::string_view fallback;
};
// Each listed kind has its own key. The empty pair at the end is reached only by a value outside
// these enumerators.
KindWord KindText(UserKind k) {
  switch (k) {
    case UserKind::kGuest:
      return {"User_Guest", "Guest"};
    case UserKind::kTemp:
      return {"User_Temp", "Temp"};
    case UserKind::kFriend:
      return {"User_Friend", "Friend"};
    case UserKind::kChild:
      return {"User_Child", "Child"};
    case UserKind::kParent:
      return {"User_Parent", "Parent"};
    case UserKind::kAdmin:
      return {"User_Admin", "Administrator"};
    case UserKind::kMemory:
      return {"User_Memory", "Dynamic"};
    case UserKind::kProxy:
      return {"User_Proxy", "Proxy"};
    case UserKind::kMonitor:
      return {"User_Monitor", "Monitor"};
  }
  return {"", ""};
}

// A stored secret is shown masked, never in plain text.
std::string Masked(const std::string& secret) { return secret.empty() ? std::string() : "********"; }

// Every status and choice word comes from the Combo_Select section. For example, Word(lang,
// "Status_Exist", "Exist") gives the file's text, or "Exist".
std::string Word(const LangStrings& lang, std::string_view key, std::string_view fallback) {
  return lang.Get("Combo_Select", key, fallback);
}

}  // namespace

// The spans view static arrays, so callers may keep them for the life of the program.
std::span<const ColumnRow> ShareColumns() { return kShareColumns; }
std::span<const ColumnRow> UserColumns() { return kUserColumns; }
std::span<const ColumnRow> ProxyColumns() { return kProxyColumns; }

// Only space, tab, CR and LF count as blanks; other whitespace is kept. For example, "\t a b \r\n"
// gives "a b", and a text of blanks only gives an empty string.
std::string Trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character is counted
// once by its lead byte. For example, "aé" is three bytes and two characters.
size_t Utf8Chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Starts at byte index `max`, which is the first byte to drop, and steps back while that byte
// continues a character. For example, with max 4, "abcé" (a b c C3 A9) has a continuation byte at
// index 4, so n becomes 3 and "abc" is kept. When index `max` starts a character, exactly `max`
// bytes stay.
std::string CutUtf8Text(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// Trailing slashes are dropped, but a lone "/" is kept so it still matches the root test. For
// example, "/data/music/" with tick 123 gives 123 % 80 = 43, plus 1 is 44, so the result is
// "music_44".
std::string ProposedMapName(std::string_view folder, uint64_t tick) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/" || folder.empty()) return "Disk_root";
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is used.
  std::string_view last = folder.substr(folder.rfind('/') + 1);
  // The widest suffix, "_80", needs four bytes with its terminating NUL, so eight bytes are
  // enough.
  char suffix[8];
  std::snprintf(suffix, sizeof(suffix), "_%02d", static_cast<int>(tick % 80) + 1);
  return std::string(last) + suffix;
}

// --- Shares ---

void SharePageModel::Load() {
  // The result of ReadShares is not checked; the page counts as loaded either way and lists
  // whatever the store holds.
  ReadShares(path_, &store_);
  loaded_ = true;
}

bool SharePageModel::Save() {
  // On success loaded_ is cleared, so ListRows returns nothing, but store_ itself is not emptied
  // here. On failure the page stays loaded.
  bool ok = WriteShares(path_, store_);
  if (ok) loaded_ = false;
  return ok;
}

// Only hides the list; store_ is not cleared here.
void SharePageModel::Cancel() { loaded_ = false; }

// Rows are numbered by position among the present slots, not by slot index. RowValues, Edit and
// Delete take the same position as their row.
Rows SharePageModel::ListRows(const LangStrings& lang) const {
  Rows rows;
  if (!loaded_) return rows;
  int n = 0;
  for (size_t slot : store_.PresentSlots()) {
    const ShareEntry& e = store_.table[slot];
    rows.push_back({std::to_string(n++), e.name, std::to_string(e.download_level),
                    std::to_string(e.upload_level), e.path, e.push ? Word(lang, "Status_Push", "Yes") : "--",
                    e.exists ? Word(lang, "Status_Exist", "Exist")
                             : Word(lang, "Status_NotExist", "Not Exist")});
  }
  return rows;
}

// The present-slot list is rebuilt on each call, so `row` always refers to the list as it is now.
std::optional<ShareDialogValues> SharePageModel::RowValues(int row) const {
  std::vector<size_t> table = store_.PresentSlots();
  if (!loaded_ || row < 0 || static_cast<size_t>(row) >= table.size()) return std::nullopt;
  const ShareEntry& e = store_.table[table[static_cast<size_t>(row)]];
  return ShareDialogValues{e.name, e.path, e.download_level, e.upload_level, e.push};
}

// Store repeats the tests of Check itself, so a value that skipped Check is still refused and the
// slot is left untouched. The name may have 1 to 254 characters. The path may have 2 to 459 bytes,
// both as typed and once normalized.
bool SharePageModel::Store(size_t slot, ShareDialogValues v, bool is_new) {
  v.name = Trimmed(v.name);
  v.path = Trimmed(v.path);
  if (v.name.empty() || Utf8Chars(v.name) > 254 || v.path.size() < 2 || v.path.size() > 459) {
    return false;
  }
  // The normalized path is what gets stored, so its length is tested again.
  std::string real = NormalizedSharePath(v.path);
  if (!SharePathAllowed(real) || !ShareNameAllowed(v.name) || real.size() > 459) return false;
  ShareEntry& e = store_.table[slot];
  (void)is_new;
  e.present = true;
  e.name = v.name;
  e.path = real;
  e.download_level = v.download_level;
  e.upload_level = v.upload_level;
  // Whether the folder exists is recorded when the share is stored; ListRows shows it as Exist or
  // Not Exist.
  e.exists = platform::IsReadableDirectory(real);
  // Setting push goes through the store's SetPush. Clearing it only resets this entry's flag.
  if (v.push) {
    store_.SetPush(slot);
  } else {
    e.push = false;
  }
  return true;
}

// The tests run in order: empty name, then a name too long or not allowed, then the path. The
// first failure is returned with the dialog field it concerns.
std::optional<FieldRefusal> SharePageModel::Check(const ShareDialogValues& v,
                                                  const LangStrings& lang) {
  std::string name = Trimmed(v.name);
  std::string path = Trimmed(v.path);
  std::string name_field = FieldName(lang.Get("Page_Share", "Line_mapname", "Map name"));
  std::string path_field = FieldName(lang.Get("Page_Share", "Line_dir", "Real path"));
  if (name.empty()) {
    return FieldRefusal{"name", ToolWord(lang, "Msg_ShareNameEmpty", "%1: Please enter a name.",
                                         {name_field})};
  }
  if (Utf8Chars(name) > 254 || !ShareNameAllowed(name)) {
    return FieldRefusal{"name", ToolWord(lang, "Msg_ShareNameBad",
                                         "%1: The name may not hold * : < > ? \\ | or \"..\".",
                                         {name_field})};
  }
  // A path under two bytes is not normalized, and the next test refuses it anyway.
  std::string real = path.size() < 2 ? std::string() : NormalizedSharePath(path);
  if (path.size() < 2 || path.size() > 459 || !SharePathAllowed(real) || real.size() > 459) {
    return FieldRefusal{"path", ToolWord(lang, "Msg_SharePathBad",
                                         "%1: Please enter a full folder path beginning with /.",
                                         {path_field})};
  }
  return std::nullopt;
}

std::optional<std::string> SharePageModel::MissingFolderWarning(const ShareDialogValues& v,
                                                                const LangStrings& lang) {
  // The path is trimmed and normalized the same way Store does it, so the warning names the folder
  // that will be stored.
  std::string real = NormalizedSharePath(Trimmed(v.path));
  if (platform::IsReadableDirectory(real)) return std::nullopt;
  return ToolWord(lang, "Msg_ShareFolderMissing",
                  "The folder %1 does not exist (or cannot be read). The share is kept and "
                  "works once the folder is there.",
                  {real});
}

bool SharePageModel::Add(ShareDialogValues v) {
  // A negative slot from FirstFree means no slot is free. Both that case and an unloaded page are
  // refused.
  int slot = store_.FirstFree();
  if (!loaded_ || slot < 0) return false;
  return Store(static_cast<size_t>(slot), std::move(v), true);
}

bool SharePageModel::Edit(int row, ShareDialogValues v) {
  std::vector<size_t> table = store_.PresentSlots();
  // A row that is no longer listed turns the edit into an add.
  if (row < 0 || static_cast<size_t>(row) >= table.size()) return Add(std::move(v));
  return Store(table[static_cast<size_t>(row)], std::move(v), false);
}

void SharePageModel::Delete(int row) {
  // The row is found through the same present-slot list that ListRows uses. The slot is then
  // overwritten with a default-constructed ShareEntry.
  std::vector<size_t> table = store_.PresentSlots();
  if (row < 0 || static_cast<size_t>(row) >= table.size()) return;
  store_.table[table[static_cast<size_t>(row)]] = ShareEntry();
}

// --- Users ---

UserKind UserKindOfRow(int row) { return kRowOrder[std::clamp(row, 0, kUserKinds - 1)]; }

void UserPageModel::Load() {
  ReadAccounts(path_, &store_);
  loaded_ = true;
}

bool UserPageModel::Save() {
  // The cipher texts are read from the settings file for each save.
  bool ok = WriteAccounts(path_, store_, LoadCipherTexts(settings_path_));
  // After a successful write, each pending new password is overwritten with zero bytes before it
  // is cleared. On failure the pending passwords stay, so a later Save still writes them.
  if (ok) {
    loaded_ = false;
    for (UserRecord& u : store_.users) {
      std::fill(u.new_password.begin(), u.new_password.end(), '\0');
      u.new_password.clear();
    }
  }
  return ok;
}

void UserPageModel::Cancel() { loaded_ = false; }

Rows UserPageModel::ListRows(const LangStrings& lang) const {
  Rows rows;
  if (!loaded_) return rows;
  // One row per kind in kRowOrder. A pending new password takes the place of the stored one in the
  // mask, so the column is filled as soon as a password is typed.
  for (UserKind k : kRowOrder) {
    const UserRecord& u = store_.at(k);
    KindWord kind = KindText(k);
    bool memory = k == UserKind::kMemory;
    rows.push_back({u.user_name, Masked(u.new_password.empty() ? u.password : u.new_password),
                    Masked(u.spass), lang.Get("Page_User", kind.key, kind.fallback),
                    u.active ? Word(lang, "Status_UserActive", "Active")
                             : Word(lang, "Status_UserNotActive", "Not active"),
                    std::to_string(u.level), std::to_string(u.out_level),
                    std::to_string(u.speed_limit), std::to_string(u.nettype), u.backup_dir,
                    u.resp_code, memory ? std::to_string(u.alive_seconds) : std::string(),
                    std::string()});
  }
  return rows;
}

// The row is clamped into kRowOrder. new_password is left empty, so the dialog never shows a
// password.
UserDialogValues UserPageModel::RowValues(int row) const {
  UserKind k = UserKindOfRow(row);
  const UserRecord& u = store_.at(k);
  UserDialogValues v;
  v.active = u.active;
  v.memory_mode = k == UserKind::kMemory;
  v.name = u.user_name;
  v.spass = u.spass;
  v.resp_code = u.resp_code;
  v.backup_dir = u.backup_dir;
  v.level = u.level;
  v.out_level = u.out_level;
  v.nettype = u.nettype;
  v.speed_limit = u.speed_limit;
  v.alive_seconds = u.alive_seconds;
  return v;
}

std::optional<std::string> UserPageModel::Validate(const UserDialogValues& v) {
  // Only the net type is tested here; names are tested by CheckName.
  if (v.nettype < 0 || v.nettype > 2) return std::string("Please enter an integer between 0 and 2.");
  return std::nullopt;
}

std::optional<FieldRefusal> UserPageModel::CheckName(int row, const UserDialogValues& v,
                                                     const LangStrings& lang) const {
  UserKind k = UserKindOfRow(row);
  // An inactive account and the memory row pass without any name test.
  if (!v.active || k == UserKind::kMemory) return std::nullopt;
  std::string name = Trimmed(v.name);
  std::string field = FieldName(lang.Get("Page_User", "Line_name", "Username"));
  if (name.empty()) {
    return FieldRefusal{"name", ToolWord(lang, "Msg_UserNameEmpty",
                                         "%1: An enabled account needs a name.", {field})};
  }
  // The limit counts bytes, not characters.
  if (name.size() > 64) {
    return FieldRefusal{"name", ToolWord(lang, "Msg_UserNameLong",
                                         "%1: A name has at most 64 bytes.", {field})};
  }
  // The trimmed name is compared exactly with the stored name of every other active kind. Inactive
  // accounts may share a name.
  for (UserKind other : kRowOrder) {
    if (other == k) continue;
    const UserRecord& u = store_.at(other);
    if (!u.active || u.user_name != name) continue;
    KindWord kind = KindText(other);
    return FieldRefusal{"name", ToolWord(lang, "Msg_UserNameTaken",
                                         "%1: The name \"%2\" is already used by the enabled %3 "
                                         "account.",
                                         {field, name, lang.Get("Page_User", kind.key, kind.fallback)})};
  }
  return std::nullopt;
}

// A value outside its bounds is not refused: the old value stays. This applies to a response code
// or name over 64 bytes, a password that is empty or over 64 bytes, and a spass of 400 bytes or
// more. The memory row takes only its alive time besides the common fields.
void UserPageModel::Edit(int row, UserDialogValues v) {
  UserKind k = UserKindOfRow(row);
  UserRecord& u = store_.at(k);
  std::string resp = Trimmed(v.resp_code);
  if (resp.size() <= 64) u.resp_code = resp;
  if (k != UserKind::kMemory) {
    // The backup folder is cut to 459 bytes on a character boundary rather than refused.
    u.backup_dir = CutUtf8Text(Trimmed(v.backup_dir), 459);
    std::string name = Trimmed(v.name);
    if (name.size() <= 64) u.user_name = name;
    std::string pass = Trimmed(v.new_password);
    // An empty field leaves the earlier pending password, if any, in place.
    if (!pass.empty() && pass.size() <= 64) u.new_password = pass;
    std::string spass = Trimmed(v.spass);
    if (spass.size() < 400) u.spass = spass;
  } else {
    u.alive_seconds = v.alive_seconds;
  }
  u.active = v.active;
  u.level = v.level;
  u.out_level = v.out_level;
  u.nettype = v.nettype;
  u.speed_limit = v.speed_limit;
}

// --- Proxies ---

void ProxyPageModel::Load() {
  ReadProxies(path_, &store_);
  loaded_ = true;
}

bool ProxyPageModel::Save() {
  bool ok = WriteProxies(path_, store_);
  if (ok) loaded_ = false;
  return ok;
}

void ProxyPageModel::Cancel() { loaded_ = false; }

// Every one of the kProxyEntries entries gets a row, whether present or not. The password-number
// cell is masked whenever pass is nonzero.
Rows ProxyPageModel::ListRows(const LangStrings& lang) const {
  Rows rows;
  if (!loaded_) return rows;
  for (int n = 0; n < kProxyEntries; ++n) {
    const ProxyEntry& e = store_[static_cast<size_t>(n)];
    rows.push_back({std::to_string(n),
                    e.active ? Word(lang, "Status_UserActive", "Active")
                             : Word(lang, "Status_UserNotActive", "Not active"),
                    e.remote_mode ? Word(lang, "Net_RemoteMode", "Remote")
                                  : Word(lang, "Net_LocalMode", "Local"),
                    std::to_string(e.download_level), Masked(e.pass ? "x" : ""), e.alias, e.url});
  }
  return rows;
}

ProxyDialogValues ProxyPageModel::RowValues(int row) const {
  // An out-of-range row is clamped to the first or last entry.
  int n = std::clamp(row, 0, kProxyEntries - 1);
  const ProxyEntry& e = store_[static_cast<size_t>(n)];
  return ProxyDialogValues{n, e.active, e.remote_mode, e.download_level, e.pass, e.alias, e.url};
}

void ProxyPageModel::Edit(int row, ProxyDialogValues v) {
  // Unlike RowValues, an out-of-range row is ignored here.
  if (row < 0 || row >= kProxyEntries) return;
  ProxyEntry& e = store_[static_cast<size_t>(row)];
  e.active = v.active;
  e.remote_mode = v.remote;
  e.download_level = v.download_level;
  e.pass = v.pass;
  // The alias is cut to 79 bytes and the URL to 259, both on character boundaries. Any edit marks
  // the entry present.
  e.alias = CutUtf8Text(v.alias, 79);
  e.url = CutUtf8Text(v.url, 259);
  e.present = true;
}

// --- Password encode ---

EncodeOutcome EncodePasswordField(std::string_view field, const CipherTexts& keys) {
  // The length test uses both characters and bytes. For example, 40 three-byte characters (120
  // bytes) are encoded, while 60 of them (180 bytes) are refused.
  EncodeOutcome out;
  out.field = Trimmed(field);
  size_t chars = Utf8Chars(out.field);
  if (chars < 1 || chars > 119 || out.field.size() > 127) {
    // When the length test fails, the field is handed back exactly as given, untrimmed, and the
    // result stays empty.
    out.field = std::string(field);
    return out;
  }
  // A failed encoding leaves no partial result.
  if (!EncodePassword(out.field, &out.result, keys.key1, keys.key2)) out.result.clear();
  return out;
}

}  // namespace orvel::admin
