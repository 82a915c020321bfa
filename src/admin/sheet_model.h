// The settings sheet without a toolkit: the record prepared from
// config/set.ini, one model per settings page, the proxy page's own
// settings box, the tab titles, and what OK writes.
#ifndef ORVEL_ADMIN_SHEET_MODEL_H_
#define ORVEL_ADMIN_SHEET_MODEL_H_

#include <optional>
#include <string>
#include <vector>

#include "admin/editor_pages.h"
#include "admin/main_model.h"
#include "admin/settings_pages.h"

namespace orvel::admin {

// The titles of the ten tabs: Ftp .. Mail, Share, User, Proxy.
std::vector<std::string> TabTitles(const LangStrings& lang);

class SheetModel {
 public:
  explicit SheetModel(ToolPaths paths);

  // Reads config/set.ini into the record and prepares every page.
  void Prepare();

  std::vector<SettingsPageModel>& pages() { return pages_; }
  // The language file for this process's locale.
  std::string language_file() const { return paths_.File(LanguageFileFor(ProcessLocale())); }
  const WL_OrvlConfig& prepared() const { return prepared_; }
  // The proxy page's "Enable proxy function" box (Proxy_Enable).
  bool proxy_enable = false;

  SharePageModel& shares() { return shares_; }
  UserPageModel& users() { return users_; }
  ProxyPageModel& proxies() { return proxies_; }

  struct PageRefusal {
    size_t page = 0;
    Refusal refusal;
  };
  // The range checks of every page in tab order; the first refusal.
  std::optional<PageRefusal> Validate() const;
  // OK: a fresh record read from the file, every page given back,
  // Joint_Transfer set, the file written. False when a check refuses or the
  // file cannot be written (`error` then says which).
  bool Ok(std::string* error);

 private:
  ToolPaths paths_;
  WL_OrvlConfig prepared_;
  std::vector<SettingsPageModel> pages_;
  SharePageModel shares_;
  UserPageModel users_;
  ProxyPageModel proxies_;
};

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SHEET_MODEL_H_
