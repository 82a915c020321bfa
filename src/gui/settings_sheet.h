// The settings sheet in Qt: ten tabs, the seven settings pages built from
// the control tables of admin/settings_pages.h, and the share, user and
// proxy list pages with their Load, Save and Cancel buttons. Every change
// goes straight into the page models; OK hands over to admin::SheetModel.
#ifndef ORVEL_GUI_SETTINGS_SHEET_H_
#define ORVEL_GUI_SETTINGS_SHEET_H_

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "admin/sheet_model.h"
#include "gui/editor_dialogs.h"
#include "gui/main_window.h"

namespace orvel::gui {

// One list page (Share, User or Proxy).
class ListPage : public QWidget {
 public:
  enum Kind { kShares, kUsers, kProxies };
  ListPage(Kind kind, admin::SheetModel* sheet, const admin::LangStrings& lang, QWidget* parent);

  void Load();
  bool Save();
  void Cancel();
  // Opens the editor of list row `row` (-1: a new share).
  void EditRow(int row);
  void DeleteRow(int row);
  void Refill();

  QTreeWidget* list;
  QPushButton* load;
  QPushButton* save;
  QPushButton* cancel;
  QCheckBox* proxy_enable = nullptr;
  // Runs an editor dialog; tests answer without showing it.
  std::function<bool(QDialog*)> run_dialog = [](QDialog* d) { return d->exec() == QDialog::Accepted; };
  // Tells the editors' refusals and the missing-folder warning.
  Prompter prompter;

 private:
  void UpdateButtons();
  // Refusals of the editor go to `prompter` where one answers.
  void Prepare(CheckedDialog* dialog);
  Kind kind_;
  admin::SheetModel* sheet_;
  const admin::LangStrings& lang_;
};

class SettingsSheet : public QDialog {
 public:
  SettingsSheet(admin::SheetModel* model, const admin::LangStrings& lang, Prompter prompter,
                QWidget* parent);

  QTabWidget* tabs() const { return tabs_; }
  // The widget of control `id` on settings page `page` (0..6).
  QWidget* Control(size_t page, int id) const;
  ListPage* list_page(int i) const { return list_pages_[i]; }
  QPushButton* ok_button() const { return ok_; }

  // OK: on a refused range check the page with the field is shown and the
  // message told; on a failed write `on_save_failed` gets the message and
  // the sheet stays open so nothing typed is lost.
  void accept() override;
  std::function<void(const QString&)> on_save_failed;

 private:
  QWidget* BuildPage(size_t index, const admin::LangStrings& lang);
  void ApplyEnableRules(size_t index);

  admin::SheetModel* model_;
  Prompter prompter_;
  QTabWidget* tabs_;
  QPushButton* ok_;
  std::vector<std::map<int, QWidget*>> controls_;
  ListPage* list_pages_[3] = {};
};

}  // namespace orvel::gui

#endif  // ORVEL_GUI_SETTINGS_SHEET_H_
