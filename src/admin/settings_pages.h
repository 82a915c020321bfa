// The seven settings pages of the settings sheet as data and as toolkit-free
// models: each control's kind, template caption, language key, settings key,
// inversion, range, list, hint and visibility, the enable rules between
// controls, and the page model that prepares values from the settings
// record, checks them and gives them back. The Qt layer only shows them.
#ifndef ORVEL_ADMIN_SETTINGS_PAGES_H_
#define ORVEL_ADMIN_SETTINGS_PAGES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/account_store.h"
#include "admin/lang_strings.h"
#include "admin/orvl_config.h"

namespace orvel::admin {

enum class Ctl : uint8_t { kCheck, kList, kEdit16, kEdit32, kEditU, kEdit64, kEditU64, kText };
enum class ListKind : uint8_t { kNone, kTls, kNet, kTimer, kFileHash };
enum class Hint : uint8_t { kNone, kSuggestOn, kSuggestOff, kHttpWarning };
// Where a control's value lives in the settings record.
enum class Bind : uint8_t {
  kKey,           // the settings key `section`/`key`
  kNone,          // nothing (shows `fixed`)
  kHttpEnabled,   // the HTTP enable flag behind Http_disable
  kGuestSimplest, // Mode_GuestSimplest
  kTimerHours,    // Str_TimerHour: shown as the hours, given back as typed
  kMailPassword,  // Mail_password: a typed password is stored encoded
};

enum CtlFlags : uint16_t {
  kHidden = 1 << 0,    // in the template, neither visible nor enabled
  kDisabled = 1 << 1,  // visible, never enabled
  kInverted = 1 << 2,  // the box shows "not key"
  kRanged = 1 << 3,    // edit with the range lo..hi
  kMasked = 1 << 4,    // a secret: shown masked
  kFolder = 1 << 5,    // a "..." folder chooser button beside the field
  kShownSet = 1 << 6,  // always prepared as set
  kShownClear = 1 << 7,  // always prepared as cleared
};

struct ControlRow {
  int id = 0;
  int label_id = 0;  // edits, lists and texts: their label
  Ctl kind = Ctl::kCheck;
  std::string_view caption;   // template caption (the label's for edits)
  std::string_view lang_key;  // empty: keeps the template caption
  std::string_view section;   // settings key
  std::string_view key;
  Bind bind = Bind::kKey;
  uint16_t flags = 0;
  int64_t lo = 0;
  int64_t hi = 0;
  size_t max_chars = 0;  // texts: the field takes at most this many characters
  size_t max_bytes = 0;  // texts: given back cut to this many bytes (0: not cut)
  ListKind list = ListKind::kNone;
  Hint on_set = Hint::kNone;
  Hint on_clear = Hint::kNone;
  int64_t fixed = 0;   // Bind::kNone: the value shown
  int button_id = 0;   // kFolder: the button's id
};

struct EnableRule {
  int switch_id;
  std::span<const int> targets;
};

struct PageLayout {
  std::string_view class_name;
  std::string_view title_key;  // section Sheet_Title
  std::string_view title;
  std::string_view lang_section;
  std::span<const ControlRow> controls;
  std::span<const EnableRule> rules;
};

// The seven settings pages in tab order: Ftp, Http, Common, Extend, Ddns,
// Wall, Mail.
std::span<const PageLayout> SettingsPages();

// The items of a drop-down list from section Combo_Select.
std::vector<std::string> ListItems(ListKind list, const LangStrings& lang);
// A hint's text (suggest hints from Combo_Select, the HTTP warning from
// Page_Http).
std::string HintText(Hint hint, const LangStrings& lang);
// A control's caption: its language text, else the template caption.
std::string ControlCaption(const PageLayout& page, const ControlRow& c, const LangStrings& lang);

// A chosen folder as a field takes it: followed by one "/", every doubled
// "/" reduced until none is left.
std::string ChosenFolderText(std::string_view folder);

// The data-exchange failure of a page: the control and the message shown.
struct Refusal {
  int id = 0;
  std::string message;
};

// One settings page's values. Prepared from a record, changed by the Qt
// layer through the setters, checked and given back. Not thread-safe.
class SettingsPageModel {
 public:
  explicit SettingsPageModel(const PageLayout& layout) : layout_(&layout) {}

  const PageLayout& layout() const { return *layout_; }
  const ControlRow* Find(int id) const;

  // Sheet preparation: every bound control from the record.
  void Prepare(const WL_OrvlConfig& config);
  // The first showing of the page: the page's own corrections (list
  // selections outside their items become no selection; the Extend page's
  // hash lists and fixed-port box).
  void Initialise();
  bool initialised() const { return initialised_; }

  bool check(int id) const;
  // Sets a check box; returns the hint the change shows.
  Hint SetCheck(int id, bool on);
  int list_index(int id) const;  // -1: no item selected
  void SetListIndex(int id, int index);
  // Edits and texts, as typed.
  const std::string& text(int id) const;
  void SetText(int id, std::string text);

  bool Visible(int id) const;
  bool Enabled(int id) const;

  // The range and type checks of every edit field, in table order. Hidden
  // fields are not checked: nobody could correct them.
  std::optional<Refusal> Validate() const;
  // Copies every bound value into `config` (inversions reversed, texts cut
  // to their field sizes; texts left as prepared are not touched). A typed
  // mail password is stored encoded with `keys`. Call after Validate().
  void GiveBack(WL_OrvlConfig* config, const CipherTexts& keys) const;

 private:
  struct Value {
    int64_t number = 0;
    std::string text;
    std::string prepared_text;
  };
  Value& at(int id) { return values_[id]; }
  const Value* get(int id) const;

  const PageLayout* layout_;
  std::map<int, Value> values_;
  bool initialised_ = false;
};

// The range message of a number field.
std::string RangeMessage(Ctl kind, bool ranged, int64_t lo, int64_t hi);
// The message shown for a refusal of `page`: the field's caption in the
// language of `lang`, then what it takes.
std::string RefusalText(const SettingsPageModel& page, const Refusal& refusal,
                        const LangStrings& lang);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SETTINGS_PAGES_H_
