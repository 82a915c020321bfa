// The settings sheet's preparation and OK.
#include "admin/sheet_model.h"

#include "admin/tool_words.h"
#include "config/settings.h"

namespace orvel::admin {

std::vector<std::string> TabTitles(const LangStrings& lang) {
  std::vector<std::string> out;
  // Each settings page's title comes from its own key, with the template title as fallback. The
  // three editor tabs follow, giving ten titles.
  for (const PageLayout& p : SettingsPages()) out.push_back(lang.Get("Sheet_Title", p.title_key, p.title));
  out.push_back(lang.Get("Sheet_Title", "Title_share", "Share"));
  out.push_back(lang.Get("Sheet_Title", "Title_user", "User"));
  out.push_back(lang.Get("Sheet_Title", "Title_proxy", "Proxy"));
  return out;
}

SheetModel::SheetModel(ToolPaths paths)
    : paths_(paths),
      shares_(paths.File(kShareFile)),
      users_(paths.File(kAccountFile), paths.File(kSettingsFile)),
      proxies_(paths.File(kProxyFile)) {
  // Each page model keeps a pointer to its layout, so the layouts from SettingsPages() must
  // outlive the sheet.
  for (const PageLayout& layout : SettingsPages()) pages_.emplace_back(layout);
}

void SheetModel::Prepare() {
  ReadOrvlConfig(paths_.File(kSettingsFile), &prepared_);
  for (SettingsPageModel& page : pages_) page.Prepare(prepared_);
  proxy_enable = prepared_.values.proxy_enable;
}

std::optional<SheetModel::PageRefusal> SheetModel::Validate() const {
  for (size_t i = 0; i < pages_.size(); ++i) {
    // Tab order decides which refusal is reported. The share, user and proxy pages are not checked
    // here.
    if (std::optional<Refusal> r = pages_[i].Validate()) return PageRefusal{i, *r};
  }
  return std::nullopt;
}

bool SheetModel::Ok(std::string* error) {
  if (std::optional<PageRefusal> r = Validate()) {
    *error = r->refusal.message;
    return false;
  }
  std::string path = paths_.File(kSettingsFile);
  WL_OrvlConfig config;
  // A fresh read keeps every key that no page binds as the file has it now, rather than as it was
  // at Prepare().
  ReadOrvlConfig(path, &config);
  CipherTexts keys = LoadCipherTexts(path);
  for (const SettingsPageModel& page : pages_) page.GiveBack(&config, keys);
  // These two are set after the pages are given back, so they win over any page value.
  config.values.proxy_enable = proxy_enable;
  config.values.joint_transfer = true;
  if (!WriteOrvlConfig(path, config)) {
    *error = ToolWord(LangStrings(language_file()), "Msg_SaveFailed",
                      "Settings not saved: cannot write config/set.ini");
    return false;
  }
  return true;
}

}  // namespace orvel::admin
