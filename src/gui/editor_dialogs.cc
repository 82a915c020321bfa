// The editor dialogs, the password encode dialog and the about box.
#include "gui/editor_dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "admin/settings_pages.h"
#include "gui/main_window.h"
#include "platform/clock.h"

namespace orvel::gui {
namespace {

// Looks up a language string by section and key, falling back to the given text, and converts it
// to a QString.
QString T(const admin::LangStrings& lang, std::string_view section, std::string_view key,
          std::string_view fallback) {
  return Q(lang.Get(section, key, fallback));
}

// OK is wired to QDialog::accept through a pointer to a virtual slot, so in a CheckedDialog the OK
// button runs CheckedDialog::accept and its checks before the dialog closes.
QDialogButtonBox* OkCancel(QDialog* d, const admin::LangStrings& lang) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  box->button(QDialogButtonBox::Ok)->setText(T(lang, "Combo_Select", "Button_OK", "OK"));
  box->button(QDialogButtonBox::Cancel)->setText(T(lang, "Combo_Select", "Button_Cancel", "Cancel"));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

// The object name matters: accept finds a refused field by the name a dialog-wide check reports,
// so these names must match the field names those checks use. A max_chars of 0 leaves Qt's default
// length limit.
QLineEdit* Field(QWidget* parent, const QString& text, const char* name, int max_chars = 0) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  if (max_chars > 0) e->setMaxLength(max_chars);
  e->setMinimumWidth(280);
  return e;
}

// The field takes all spare width and the button is capped at 40 pixels; zero margins keep the row
// aligned with the form's plain rows.
QWidget* WithButton(QWidget* parent, QLineEdit* field, QPushButton* button) {
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(field, 1);
  h->addWidget(button);
  button->setMaximumWidth(40);
  return w;
}

// toInt gives 0 for text it cannot parse or that overflows int, so " 42 " gives 42 and "abc" gives
// 0; accept refuses such text before values() is used.
int32_t Int(const QLineEdit* e) { return e->text().trimmed().toInt(); }

// The int32 bounds, widened to int64 because AddNumber takes 64-bit limits.
constexpr int64_t kInt32Min = INT32_MIN;
constexpr int64_t kInt32Max = INT32_MAX;

}  // namespace

// The default tell shows a warning box titled with the dialog's own title; tell is a replaceable
// member, and Refuse shows nothing when it is empty.
CheckedDialog::CheckedDialog(const admin::LangStrings& lang, QWidget* parent)
    : QDialog(parent), lang_(lang) {
  tell = [](QWidget* parent_widget, const QString& text) {
    QMessageBox::warning(parent_widget, parent_widget->windowTitle(), text);
  };
}

// Fields are checked in the order they are added, and the caption becomes the field name used in
// the refusal message.
void CheckedDialog::AddNumber(QLineEdit* edit, const QString& caption, admin::NumberRule rule,
                              int64_t lo, int64_t hi) {
  numbers_.push_back({edit, admin::FieldName(S(caption)), rule, lo, hi, false});
}

void CheckedDialog::AddUnsigned(QLineEdit* edit, const QString& caption) {
  // The rule and the 0, 0 bounds only shape the refusal message; the check itself is the unsigned
  // 64-bit parse in accept.
  numbers_.push_back({edit, admin::FieldName(S(caption)), admin::NumberRule::kPositive, 0, 0, true});
}

// Focusing and selecting the refused field lets the user retype at once; the result is always
// false.
bool CheckedDialog::Refuse(QLineEdit* edit, const std::string& message) {
  if (tell) tell(this, Q(message));
  if (edit != nullptr) {
    edit->setFocus();
    edit->selectAll();
  }
  return false;
}

// Stops at the first refused number field, then runs the dialog-wide check, and closes only when
// everything passes.
void CheckedDialog::accept() {
  for (const Number& n : numbers_) {
    bool ok;
    if (n.unsigned64) {
      QString t = n.edit->text().trimmed();
      // The digit test refuses empty text and a leading sign, so "+5" and "-1" fail, while " 7"
      // passes because of the trim; a value above 18446744073709551615 fails the parse itself.
      t.toULongLong(&ok);
      ok = ok && !t.isEmpty() && t[0].isDigit();
    } else {
      int64_t v;
      // Both the parse and the range check happen here against the field's lo and hi bounds.
      ok = admin::ParseWholeNumber(S(n.edit->text()), n.lo, n.hi, &v);
    }
    if (!ok) {
      Refuse(n.edit, admin::NumberRefusal(lang_, n.field, n.rule, n.lo, n.hi));
      return;
    }
  }
  if (check) {
    if (std::optional<admin::FieldRefusal> r = check()) {
      // When no child carries the reported field name, findChild returns null, so the message is
      // shown without moving the focus.
      Refuse(findChild<QLineEdit*>(Q(r->field)), r->message);
      return;
    }
  }
  QDialog::accept();
}

// fromStdString and toStdString convert as UTF-8, so non-ASCII text survives the round trip.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Qt returns an empty string when the user cancels the folder dialog.
QString ChooseFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, "Select folder", start);
}

ShareDialog::ShareDialog(const admin::ShareDialogValues& v, const admin::LangStrings& lang,
                         QWidget* parent)
    : CheckedDialog(lang, parent) {
  setObjectName("ShareDialog");
  setWindowTitle(T(lang, "Dlg_User", "Folder_Title", "Folders"));
  auto* form = new QFormLayout;
  name = Field(this, Q(v.name), "name", 128);
  path = Field(this, Q(v.path), "path");
  download = Field(this, QString::number(v.download_level), "download");
  upload = Field(this, QString::number(v.upload_level), "upload");
  push = new QCheckBox(T(lang, "Page_Share", "Line_pushdir", "Set as open push folder"), this);
  push->setObjectName("push");
  push->setChecked(v.push);
  auto* browse = new QPushButton(T(lang, "Combo_Select", "Button_Folder", ".."), this);
  // A cancelled choice leaves both fields unchanged. A map name is proposed only while the name is
  // blank, so a name the user typed is kept.
  connect(browse, &QPushButton::clicked, this, [this] {
    QString folder = ChooseFolder(this, path->text());
    if (folder.isEmpty()) return;
    path->setText(Q(admin::ChosenFolderText(S(folder))));
    if (name->text().trimmed().isEmpty()) {
      name->setText(Q(admin::ProposedMapName(S(folder), platform::TickMs())));
    }
  });
  auto* title = new QLabel(T(lang, "Dlg_User", "Folder_Title", "Edit"), this);
  form->addRow(title);
  form->addRow(T(lang, "Page_Share", "Line_mapname", "Map name"), name);
  form->addRow(T(lang, "Page_Share", "Line_dir", "Real path"), WithButton(this, path, browse));
  form->addRow(T(lang, "Page_Share", "Line_level", "Download level"), download);
  form->addRow(T(lang, "Page_Share", "Line_upload", "Upload level"), upload);
  form->addRow(push);
  // Both levels must fit in int32, so Int() in values() never sees text that it would turn into 0.
  AddNumber(download, T(lang, "Page_Share", "Line_level", "Download level"),
            admin::NumberRule::kInteger, kInt32Min, kInt32Max);
  AddNumber(upload, T(lang, "Page_Share", "Line_upload", "Upload level"),
            admin::NumberRule::kInteger, kInt32Min, kInt32Max);
  // Runs only after the number checks have passed, on the values as they will be returned.
  check = [this] { return admin::SharePageModel::Check(values(), lang_); };
  auto* v_layout = new QVBoxLayout(this);
  v_layout->addLayout(form);
  v_layout->addWidget(OkCancel(this, lang));
}

admin::ShareDialogValues ShareDialog::values() const {
  // The braced order must follow the field order of ShareDialogValues.
  return {S(name->text()), S(path->text()), Int(download), Int(upload), push->isChecked()};
}

UserDialog::UserDialog(const admin::UserDialogValues& v, const admin::LangStrings& lang,
                       QWidget* parent)
    : CheckedDialog(lang, parent), memory_mode_(v.memory_mode) {
  setObjectName("UserDialog");
  QString caption = T(lang, "Dlg_User", "Check_Enable", "User");
  setWindowTitle(caption);
  auto* form = new QFormLayout;
  active = new QCheckBox(Q(admin::ToolWord(lang, "Check_Active", "Enable account")), this);
  active->setObjectName("active");
  active->setChecked(v.active);
  name = Field(this, Q(v.name), "name", 200);
  // The password field always starts empty, so new_password in values() holds only what the user
  // typed in this dialog.
  password = Field(this, QString(), "password", 200);
  password->setEchoMode(QLineEdit::Password);
  password->setPlaceholderText(v.memory_mode ? QString() : "********");
  spass = Field(this, Q(v.spass), "spass", 480);
  spass->setEchoMode(QLineEdit::Password);
  backup = Field(this, Q(v.backup_dir), "backup");
  backup_button = new QPushButton(T(lang, "Combo_Select", "Button_Folder", ".."), this);
  connect(backup_button, &QPushButton::clicked, this, [this] {
    QString folder = ChooseFolder(this, backup->text());
    if (!folder.isEmpty()) backup->setText(Q(admin::ChosenFolderText(S(folder))));
  });
  level = Field(this, QString::number(v.level), "level");
  out_level = Field(this, QString::number(v.out_level), "out_level");
  nettype = Field(this, QString::number(v.nettype), "nettype");
  speed = Field(this, QString::number(v.speed_limit), "speed");
  alive = Field(this, QString::number(v.alive_seconds), "alive");
  resp = Field(this, Q(v.resp_code), "resp", 32);
  alive_label = new QLabel(T(lang, "Dlg_User", "Static_Alivetime", "Alive time"), this);
  form->addRow(new QLabel(caption, this));
  form->addRow(active);
  form->addRow(T(lang, "Page_User", "Line_name", "Username"), name);
  form->addRow(T(lang, "Page_User", "Line_pass", "Password"), password);
  form->addRow(T(lang, "Page_User", "Line_secpass", "Encode Password"), spass);
  form->addRow(T(lang, "Page_User", "Line_backup", "Backup dir"), WithButton(this, backup, backup_button));
  form->addRow(T(lang, "Page_User", "Line_level", "Download level"), level);
  form->addRow(T(lang, "Page_User", "Line_upload", "Upload level"), out_level);
  form->addRow(T(lang, "Page_User", "Line_nettype", "Net type"), nettype);
  form->addRow(T(lang, "Page_User", "Line_speed", "Speed limit"), speed);
  form->addRow(alive_label, alive);
  form->addRow(T(lang, "Page_User", "Line_resp", "Response code"), resp);
  using admin::NumberRule;
  AddNumber(level, T(lang, "Page_User", "Line_level", "Download level"), NumberRule::kInteger,
            kInt32Min, kInt32Max);
  AddNumber(out_level, T(lang, "Page_User", "Line_upload", "Upload level"), NumberRule::kInteger,
            kInt32Min, kInt32Max);
  // The net type is limited to 0, 1 or 2.
  AddNumber(nettype, T(lang, "Page_User", "Line_nettype", "Net type"), NumberRule::kRange, 0, 2);
  AddNumber(speed, T(lang, "Page_User", "Line_speed", "Speed limit"), NumberRule::kInteger,
            kInt32Min, kInt32Max);
  // The full int64 range matches the toLongLong parse of this field in values().
  AddNumber(alive, T(lang, "Dlg_User", "Static_Alivetime", "Alive time"), NumberRule::kInteger,
            INT64_MIN, INT64_MAX);
  auto* v_layout = new QVBoxLayout(this);
  v_layout->addLayout(form);
  v_layout->addWidget(OkCancel(this, lang));
  // The rules run again on every toggle of the active box, and once now so the fields match its
  // starting state.
  connect(active, &QCheckBox::toggled, this, [this] { ApplyEnableRules(); });
  ApplyEnableRules();
}

// Account off makes every field read-only. In memory mode the name, password, encoded password and
// backup folder stay read-only and the folder button is disabled. The alive time is enabled and
// editable only in memory mode with the account on. For example, with the account on and memory
// mode off, everything but the alive time is editable and the alive time is greyed out.
void UserDialog::ApplyEnableRules() {
  bool on = active->isChecked();
  for (QLineEdit* e : {level, out_level, nettype, speed, resp}) e->setReadOnly(!on);
  for (QLineEdit* e : {name, password, spass, backup}) e->setReadOnly(!on || memory_mode_);
  backup_button->setEnabled(on && !memory_mode_);
  alive->setReadOnly(!on || !memory_mode_);
  alive->setEnabled(memory_mode_);
  alive_label->setEnabled(memory_mode_);
}

admin::UserDialogValues UserDialog::values() const {
  admin::UserDialogValues v;
  v.active = active->isChecked();
  v.memory_mode = memory_mode_;
  v.name = S(name->text());
  v.new_password = S(password->text());
  v.spass = S(spass->text());
  v.resp_code = S(resp->text());
  v.backup_dir = S(backup->text());
  v.level = Int(level);
  v.out_level = Int(out_level);
  v.nettype = Int(nettype);
  v.speed_limit = Int(speed);
  // Parsed as 64-bit, unlike the int fields, giving 0 for text it cannot read.
  v.alive_seconds = alive->text().trimmed().toLongLong();
  return v;
}


ProxyDialog::ProxyDialog(const admin::ProxyDialogValues& v, const admin::LangStrings& lang,
                         QWidget* parent)
    : CheckedDialog(lang, parent), row_(v.number) {
  setObjectName("ProxyDialog");
  setWindowTitle(T(lang, "Sheet_Title", "Title_proxy", "Proxy"));
  auto* form = new QFormLayout;
  number = Field(this, QString::number(v.number), "number");
  number->setReadOnly(true);
  active = new QCheckBox(T(lang, "Page_Proxy", "CheckProxy_Active", "Active status"), this);
  active->setChecked(v.active);
  remote = new QCheckBox(T(lang, "Page_Proxy", "CheckProxy_Remote", "Remote mode"), this);
  remote->setChecked(v.remote);
  level = Field(this, QString::number(v.download_level), "level");
  pass = Field(this, QString::number(v.pass), "pass");
  pass->setEchoMode(QLineEdit::Password);
  alias = Field(this, Q(v.alias), "alias", 80);
  url = Field(this, Q(v.url), "url", 260);
  form->addRow(T(lang, "Page_Proxy", "ListProxy_No", "Item no"), number);
  form->addRow(active);
  form->addRow(remote);
  form->addRow(T(lang, "Page_Proxy", "ListProxy_DownloadLevel", "Download level"), level);
  form->addRow(T(lang, "Page_Proxy", "ListProxy_PassNum", "Password digital"), pass);
  form->addRow(T(lang, "Page_Proxy", "ListProxy_AliasName", "Alias name"), alias);
  form->addRow(T(lang, "Page_Proxy", "ListProxy_Link", "Proxy link(?ip?)"), url);
  AddNumber(level, T(lang, "Page_Proxy", "ListProxy_DownloadLevel", "Download level"),
            admin::NumberRule::kInteger, kInt32Min, kInt32Max);
  // The digital password is checked as an unsigned 64-bit number, matching the toULongLong in
  // values().
  AddUnsigned(pass, T(lang, "Page_Proxy", "ListProxy_PassNum", "Password digital"));
  auto* v_layout = new QVBoxLayout(this);
  v_layout->addLayout(form);
  v_layout->addWidget(OkCancel(this, lang));
}

// The braced order must follow the field order of ProxyDialogValues.
admin::ProxyDialogValues ProxyDialog::values() const {
  return {row_,         active->isChecked(),        remote->isChecked(), Int(level),
          pass->text().trimmed().toULongLong(), S(alias->text()), S(url->text())};
}

// A plain QDialog, not a CheckedDialog, so OK closes it with no checks. Texts come from the
// Dlg_Encode section with the short limit only when a language file exists, otherwise the fallback
// is used.
PasswordDialog::PasswordDialog(const admin::LangStrings& lang, admin::CipherTexts keys,
                               QWidget* parent)
    : QDialog(parent), keys_(std::move(keys)) {
  setObjectName("PasswordDialog");
  auto text = [&](std::string_view key, std::string_view fallback) {
    return Q(lang.exists() ? lang.Get("Dlg_Encode", key, fallback, admin::kLangShortLimit)
                           : std::string(fallback));
  };
  setWindowTitle(text("Static_Head", "Password encode"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text("Static_Password", "Encode password for Orvel server"), this));
  password = Field(this, QString(), "password");
  password->setEchoMode(QLineEdit::Password);
  layout->addWidget(password);
  layout->addWidget(new QLabel(text("Static_Output", "Result:"), this));
  result = Field(this, QString(), "result", 120);
  result->setReadOnly(true);
  result->setMinimumWidth(420);
  layout->addWidget(result);
  encode = new QPushButton(text("Button_Encode", "Encode"), this);
  layout->addWidget(encode);
  connect(encode, &QPushButton::clicked, this, [this] { Encode(); });
  layout->addWidget(OkCancel(this, lang));
}

// The old result is cleared first, then both the password field and the result are replaced by
// what EncodePasswordField returns.
void PasswordDialog::Encode() {
  result->clear();
  admin::EncodeOutcome out = admin::EncodePasswordField(S(password->text()), keys_);
  password->setText(Q(out.field));
  result->setText(Q(out.result));
}

// The icon stays at the top of the left column, and the stretch pushes the OK button to the bottom
// of the text column.
AboutDialog::AboutDialog(const admin::LangStrings& lang, QWidget* parent) : QDialog(parent) {
  setObjectName("AboutDialog");
  setWindowTitle(Q(admin::ToolWord(lang, "About_Title", "About Orvelcfg")));
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ToolIcon().pixmap(48, 48));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->addWidget(new QLabel(Q(admin::ToolWord(lang, "About_Version", "Orvelcfg, Version 1.0")), this));
  text->addWidget(new QLabel(Q(admin::ToolWord(lang, "About_Line",
                                               "Administrator tool of the Orvel home file server")),
                             this));
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  ok->button(QDialogButtonBox::Ok)->setText(T(lang, "Combo_Select", "Button_OK", "OK"));
  connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
  text->addStretch(1);
  text->addWidget(ok);
  layout->addLayout(text);
  resize(420, 150);  // a small box, not a window's size
}

}  // namespace orvel::gui
