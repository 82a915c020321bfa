// The settings sheet's pages in Qt.
#include "gui/settings_sheet.h"

#include <QComboBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/editor_dialogs.h"

namespace orvel::gui {
namespace {

using admin::ControlRow;
using admin::Ctl;

// Looks up a caption by section and key, giving the fallback text to lang.Get; no length limit is
// passed.
QString T(const admin::LangStrings& lang, std::string_view section, std::string_view key,
          std::string_view fallback) {
  return Q(lang.Get(section, key, fallback));
}

}  // namespace

// --- List pages ---

ListPage::ListPage(Kind kind, admin::SheetModel* sheet, const admin::LangStrings& lang,
                   QWidget* parent)
    : QWidget(parent), kind_(kind), sheet_(sheet), lang_(lang) {
  // One class serves three pages: the kind picks the columns, the language section and the sheet
  // sub-model each method uses. In every ternary chain here, a kind that is neither kShares nor
  // kUsers is treated as proxies.
  auto* layout = new QVBoxLayout(this);
  std::span<const admin::ColumnRow> columns = kind == kShares  ? admin::ShareColumns()
                                               : kind == kUsers ? admin::UserColumns()
                                                                : admin::ProxyColumns();
  const char* section = kind == kShares ? "Page_Share" : kind == kUsers ? "Page_User" : "Page_Proxy";
  // Only the proxy page has this box; toggling writes straight to sheet->proxy_enable, apart from
  // the list's Load, Save and Cancel.
  if (kind == kProxies) {
    proxy_enable = new QCheckBox(T(lang, "Page_Proxy", "Check_EnableProxy", "Enable proxy"), this);
    proxy_enable->setObjectName("proxy_enable");
    proxy_enable->setChecked(sheet->proxy_enable);
    connect(proxy_enable, &QCheckBox::toggled, this, [this](bool on) { sheet_->proxy_enable = on; });
    layout->addWidget(proxy_enable);
  }
  list = new QTreeWidget(this);
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setAlternatingRowColors(true);
  QStringList headers;
  for (const admin::ColumnRow& c : columns) headers << T(lang, section, c.key, c.fallback);
  list->setHeaderLabels(headers);
  // The given widths, widened where a heading would not fit.
  for (size_t i = 0; i < columns.size(); ++i) {
    int heading = list->fontMetrics().horizontalAdvance(headers[static_cast<int>(i)]) + 20;
    list->setColumnWidth(static_cast<int>(i), std::max(columns[i].width, heading));
  }
  layout->addWidget(list, 1);
  auto* buttons = new QHBoxLayout;
  load = new QPushButton(T(lang, "Combo_Select", "Button_Load", "Load"), this);
  save = new QPushButton(T(lang, "Combo_Select", "Button_Save", "Save"), this);
  // The users page labels this button Close instead of Cancel; it is wired to Cancel like the
  // others.
  cancel = new QPushButton(kind == kUsers ? Q(admin::ToolWord(lang, "Button_Close", "Close"))
                                          : T(lang, "Combo_Select", "Button_Cancel", "Cancel"),
                           this);
  buttons->addStretch(1);
  buttons->addWidget(load);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(load, &QPushButton::clicked, this, [this] { Load(); });
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    EditRow(list->indexOfTopLevelItem(item));
  });
  // Only shares and users get a context menu; proxy rows are edited by double-click only. The menu
  // needs a loaded list, and for users also a clicked row. Add is for shares only, Delete for
  // shares with a clicked row, and Edit needs a clicked row; clicking empty space gives row -1.
  if (kind != kProxies) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
      bool loaded = kind_ == kShares ? sheet_->shares().loaded() : sheet_->users().loaded();
      QTreeWidgetItem* item = list->itemAt(at);
      if (!loaded || (kind_ == kUsers && item == nullptr)) return;
      int row = item ? list->indexOfTopLevelItem(item) : -1;
      QMenu menu(this);
      QAction* add = menu.addAction(T(lang_, "Menu_Pop", "Menu_Add", "Add"));
      QAction* edit = menu.addAction(T(lang_, "Menu_Pop", "Menu_Edit", "Edit"));
      QAction* del = menu.addAction(T(lang_, "Menu_Pop", "Menu_Del", "Delete"));
      add->setEnabled(kind_ == kShares);
      del->setEnabled(kind_ == kShares && item != nullptr);
      edit->setEnabled(item != nullptr);
      QAction* chosen = menu.exec(list->viewport()->mapToGlobal(at));
      if (chosen == add) EditRow(-1);
      if (chosen == edit) EditRow(row);
      if (chosen == del) DeleteRow(row);
    });
  }
  // Each list page loads its data when built, so Load starts disabled and Save and Cancel enabled.
  Load();
}

// Every change to the sub-model is followed by Refill, so the tree and buttons always match it.
void ListPage::Load() {
  if (kind_ == kShares) sheet_->shares().Load();
  if (kind_ == kUsers) sheet_->users().Load();
  if (kind_ == kProxies) sheet_->proxies().Load();
  Refill();
}

// The tree is refilled whether or not the save succeeds; the result is returned to the caller.
bool ListPage::Save() {
  bool ok = kind_ == kShares  ? sheet_->shares().Save()
            : kind_ == kUsers ? sheet_->users().Save()
                              : sheet_->proxies().Save();
  Refill();
  return ok;
}

void ListPage::Cancel() {
  if (kind_ == kShares) sheet_->shares().Cancel();
  if (kind_ == kUsers) sheet_->users().Cancel();
  if (kind_ == kProxies) sheet_->proxies().Cancel();
  Refill();
}

// Each row becomes one item, its strings taken as cells in column order.
void ListPage::Refill() {
  list->clear();
  admin::Rows rows = kind_ == kShares  ? sheet_->shares().ListRows(lang_)
                     : kind_ == kUsers ? sheet_->users().ListRows(lang_)
                                       : sheet_->proxies().ListRows(lang_);
  for (const std::vector<std::string>& row : rows) {
    QStringList cells;
    for (const std::string& c : row) cells << Q(c);
    list->addTopLevelItem(new QTreeWidgetItem(cells));
  }
  UpdateButtons();
}

// Load is enabled only while the list is not loaded, Save and Cancel only while it is.
void ListPage::UpdateButtons() {
  bool loaded = kind_ == kShares  ? sheet_->shares().loaded()
                : kind_ == kUsers ? sheet_->users().loaded()
                                  : sheet_->proxies().loaded();
  load->setEnabled(!loaded);
  save->setEnabled(loaded);
  cancel->setEnabled(loaded);
}

// For shares, row -1 or a row with no values opens an empty dialog and adds, otherwise the row is
// edited; after a stored change a missing-folder warning is shown if the Prompter can tell. Users
// and proxies only edit existing rows. A refused or failed dialog returns before the refill.
void ListPage::EditRow(int row) {
  if (kind_ == kShares) {
    admin::SharePageModel& m = sheet_->shares();
    if (!m.loaded()) return;
    std::optional<admin::ShareDialogValues> v = m.RowValues(row);
    ShareDialog dialog(v.value_or(admin::ShareDialogValues{}), lang_, this);
    Prepare(&dialog);
    if (!run_dialog(&dialog)) return;
    bool stored = v ? m.Edit(row, dialog.values()) : m.Add(dialog.values());
    if (stored && prompter.tell) {
      if (std::optional<std::string> warning =
              admin::SharePageModel::MissingFolderWarning(dialog.values(), lang_)) {
        prompter.tell(this, dialog.windowTitle(), Q(*warning));
      }
    }
  } else if (kind_ == kUsers) {
    admin::UserPageModel& m = sheet_->users();
    if (!m.loaded() || row < 0) return;
    UserDialog dialog(m.RowValues(row), lang_, this);
    Prepare(&dialog);
    // The check runs while the dialog is open; its captures by reference hold because the dialog
    // runs inside this scope.
    dialog.check = [&m, &dialog, row, this] { return m.CheckName(row, dialog.values(), lang_); };
    if (!run_dialog(&dialog)) return;
    m.Edit(row, dialog.values());
  } else {
    admin::ProxyPageModel& m = sheet_->proxies();
    if (!m.loaded() || row < 0) return;
    ProxyDialog dialog(m.RowValues(row), lang_, this);
    Prepare(&dialog);
    if (!run_dialog(&dialog)) return;
    m.Edit(row, dialog.values());
  }
  Refill();
}

// Routes the dialog's messages through this page's Prompter, titled with the parent's window
// title; with no tell set, the dialog's own tell is left as it was.
void ListPage::Prepare(CheckedDialog* dialog) {
  if (prompter.tell) {
    dialog->tell = [this](QWidget* parent, const QString& text) {
      prompter.tell(parent, parent->windowTitle(), text);
    };
  }
}

// Rows can be deleted only on the shares page.
void ListPage::DeleteRow(int row) {
  if (kind_ != kShares) return;
  sheet_->shares().Delete(row);
  Refill();
}

// --- The sheet ---

SettingsSheet::SettingsSheet(admin::SheetModel* model, const admin::LangStrings& lang,
                             Prompter prompter, QWidget* parent)
    : QDialog(parent), model_(model), prompter_(std::move(prompter)) {
  // Tabs are the model's settings pages, then the three list pages in Kind order; the titles for
  // those sit at pages().size()+k, so TabTitles must return pages().size()+3 entries.
  setObjectName("SettingsSheet");
  setWindowTitle(Q(admin::ToolWord(lang, "Sheet_Caption", "Setting")));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_, 1);
  std::vector<std::string> titles = admin::TabTitles(lang);
  // Sized before the pages are built, since BuildPage fills controls_[index].
  controls_.resize(model_->pages().size());
  for (size_t i = 0; i < model_->pages().size(); ++i) {
    tabs_->addTab(BuildPage(i, lang), Q(titles[i]));
  }
  for (int k = 0; k < 3; ++k) {
    list_pages_[k] = new ListPage(static_cast<ListPage::Kind>(k), model_, lang, this);
    // The Prompter is set after the list page is built, so its first Load runs without one; Load
    // never uses it.
    list_pages_[k]->prompter = prompter_;
    tabs_->addTab(list_pages_[k], Q(titles[model_->pages().size() + k]));
  }
  // A page is initialised when first shown.
  auto shown = [this](int index) {
    if (index < 0 || static_cast<size_t>(index) >= model_->pages().size()) return;
    admin::SettingsPageModel& page = model_->pages()[static_cast<size_t>(index)];
    if (page.initialised()) return;
    page.Initialise();
    for (const ControlRow& c : page.layout().controls) {
      if (c.kind == Ctl::kList) {
        static_cast<QComboBox*>(Control(static_cast<size_t>(index), c.id))->setCurrentIndex(page.list_index(c.id));
      }
      if (c.kind == Ctl::kCheck) {
        static_cast<QCheckBox*>(Control(static_cast<size_t>(index), c.id))->setChecked(page.check(c.id));
      }
    }
    ApplyEnableRules(static_cast<size_t>(index));
  };
  connect(tabs_, &QTabWidget::currentChanged, this, shown);
  // Called directly because the connect comes after the tabs were added, so the signal for tab 0
  // has already gone.
  shown(0);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = box->button(QDialogButtonBox::Ok);
  ok_->setText(T(lang, "Combo_Select", "Button_OK", "OK"));
  box->button(QDialogButtonBox::Cancel)->setText(T(lang, "Combo_Select", "Button_Cancel", "Cancel"));
  // OK goes through the overridden accept so validation runs; Cancel closes at once.
  connect(box, &QDialogButtonBox::accepted, this, [this] { accept(); });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(box);
  resize(860, 600);
}

// Returns null for a page out of range or an id with no registered widget.
QWidget* SettingsSheet::Control(size_t page, int id) const {
  if (page >= controls_.size()) return nullptr;
  auto it = controls_[page].find(id);
  return it == controls_[page].end() ? nullptr : it->second;
}

// Text and list fields fill columns 0 and 1 using field_row; check boxes fill columns 2 and 3 with
// their own check_row, so both columns start at the top. Hidden controls are still built and
// registered but not placed in the grid.
QWidget* SettingsSheet::BuildPage(size_t index, const admin::LangStrings& lang) {
  admin::SettingsPageModel& page = model_->pages()[index];
  const admin::PageLayout& layout = page.layout();
  auto* widget = new QWidget;
  auto* grid = new QGridLayout(widget);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(6);
  int field_row = 0;
  int check_row = 0;
  std::map<int, QWidget*>& controls = controls_[index];
  for (const ControlRow& c : layout.controls) {
    QString caption = Q(admin::ControlCaption(layout, c, lang));
    QWidget* w = nullptr;
    bool visible = (c.flags & admin::kHidden) == 0;
    if (c.kind == Ctl::kCheck) {
      auto* box = new QCheckBox(caption.trimmed(), widget);
      box->setChecked(page.check(c.id));
      connect(box, &QCheckBox::toggled, this, [this, index, id = c.id](bool on) {
        admin::SettingsPageModel& p = model_->pages()[index];
        if (p.check(id) == on) return;
        admin::Hint hint = p.SetCheck(id, on);
        ApplyEnableRules(index);
        if (hint != admin::Hint::kNone && prompter_.tell) {
          admin::LangStrings l(model_->language_file());
          prompter_.tell(this, windowTitle(), Q(admin::HintText(hint, l)));
        }
      });
      w = box;
      if (visible) grid->addWidget(box, check_row++, 2, 1, 2);
    } else {
      auto* label = new QLabel(caption.trimmed(), widget);
      // The label is registered under its own id, so ApplyEnableRules enables and disables it with
      // the field.
      controls[c.label_id] = label;
      if (c.kind == Ctl::kList) {
        auto* combo = new QComboBox(widget);
        for (const std::string& item : admin::ListItems(c.list, lang)) combo->addItem(Q(item));
        combo->setCurrentIndex(page.list_index(c.id));
        connect(combo, &QComboBox::currentIndexChanged, this, [this, index, id = c.id](int i) {
          model_->pages()[index].SetListIndex(id, i);
        });
        w = combo;
      } else {
        auto* edit = new QLineEdit(Q(page.text(c.id)), widget);
        // A max_chars of 0 sets no limit.
        if (c.max_chars > 0) edit->setMaxLength(static_cast<int>(c.max_chars));
        if (c.flags & admin::kMasked) edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textChanged, this, [this, index, id = c.id](const QString& t) {
          model_->pages()[index].SetText(id, S(t));
        });
        w = edit;
        // A folder field is the edit plus a browse button in one holder; the button id is
        // registered for the enable rules, and the continue skips the shared tail, so this branch
        // names and registers the edit itself.
        if (c.flags & admin::kFolder) {
          auto* button = new QPushButton(Q(admin::ToolWord(lang, "Button_Browse", "...")), widget);
          button->setMaximumWidth(36);
          controls[c.button_id] = button;
          connect(button, &QPushButton::clicked, this, [this, edit, index, id = c.id] {
            QString folder = ChooseFolder(this, edit->text());
            // An empty result leaves the field as it is.
            if (folder.isEmpty()) return;
            QString text = Q(admin::ChosenFolderText(S(folder)));
            edit->setText(text);
            model_->pages()[index].SetText(id, S(text));
          });
          auto* holder = new QWidget(widget);
          auto* h = new QHBoxLayout(holder);
          h->setContentsMargins(0, 0, 0, 0);
          h->addWidget(edit, 1);
          h->addWidget(button);
          if (visible) {
            grid->addWidget(label, field_row, 0);
            grid->addWidget(holder, field_row++, 1);
          } else {
            holder->hide();
          }
          label->setVisible(visible);
          controls[c.id] = w;
          w->setObjectName(QString("c%1").arg(c.id));
          continue;
        }
      }
      label->setVisible(visible);
      if (visible) {
        grid->addWidget(label, field_row, 0);
        grid->addWidget(w, field_row++, 1);
      }
    }
    w->setObjectName(QString("c%1").arg(c.id));
    w->setVisible(visible);
    controls[c.id] = w;
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  // The row below the taller column takes the spare height, e.g. 5 fields and 8 boxes stretch row
  // 8, keeping the controls at the top.
  grid->setRowStretch(std::max(field_row, check_row), 1);
  // Wrapped in a scroll area so a long page scrolls instead of growing the dialog.
  auto* scroll = new QScrollArea;
  scroll->setWidget(widget);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return scroll;
}

// Applies to every registered widget, labels and browse buttons included, each by its own id.
void SettingsSheet::ApplyEnableRules(size_t index) {
  const admin::SettingsPageModel& page = model_->pages()[index];
  for (auto& [id, w] : controls_[index]) {
    w->setEnabled(page.Enabled(id));
  }
}

// All pages are validated first; on a refusal its tab is shown, the text told, the control focused
// if it exists, and the dialog stays open. A failed save is passed to on_save_failed and also
// keeps it open; only a successful save closes it as Accepted.
void SettingsSheet::accept() {
  if (std::optional<admin::SheetModel::PageRefusal> r = model_->Validate()) {
    tabs_->setCurrentIndex(static_cast<int>(r->page));
    admin::LangStrings lang(model_->language_file());
    std::string text = admin::RefusalText(model_->pages()[r->page], r->refusal, lang);
    if (prompter_.tell) prompter_.tell(this, windowTitle(), Q(text));
    if (QWidget* w = Control(r->page, r->refusal.id)) w->setFocus();
    return;
  }
  std::string error;
  if (!model_->Ok(&error)) {
    if (on_save_failed) on_save_failed(Q(error));
    return;
  }
  QDialog::accept();
}

}  // namespace orvel::gui
