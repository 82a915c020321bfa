// The small dialogs of the administrator tool in Qt: the share, user and
// proxy editors, the password encode dialog and the about box. Each shows
// the values of the toolkit-free models in src/admin and gives them back.
#ifndef ORVEL_GUI_EDITOR_DIALOGS_H_
#define ORVEL_GUI_EDITOR_DIALOGS_H_

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <vector>

#include "admin/account_store.h"
#include "admin/editor_pages.h"
#include "admin/lang_strings.h"
#include "admin/tool_words.h"

namespace orvel::gui {

QString Q(const std::string& s);
std::string S(const QString& s);

// An editor dialog whose OK checks its fields first: a number field
// holding anything but a number of its range, or a refusal of `check`, is
// told with the field's name and the dialog stays open on that field.
class CheckedDialog : public QDialog {
 public:
  CheckedDialog(const admin::LangStrings& lang, QWidget* parent);
  void accept() override;
  // Shows a refusal (a warning box unless a test answers).
  std::function<void(QWidget*, const QString&)> tell;
  // The model's own checks; the field is found by its object name.
  std::function<std::optional<admin::FieldRefusal>()> check;

 protected:
  void AddNumber(QLineEdit* edit, const QString& caption, admin::NumberRule rule, int64_t lo,
                 int64_t hi);
  void AddUnsigned(QLineEdit* edit, const QString& caption);
  const admin::LangStrings& lang_;

 private:
  bool Refuse(QLineEdit* edit, const std::string& message);
  struct Number {
    QLineEdit* edit;
    std::string field;
    admin::NumberRule rule;
    int64_t lo;
    int64_t hi;
    bool unsigned64;
  };
  std::vector<Number> numbers_;
};

// CShareDlg, caption "Folders".
class ShareDialog : public CheckedDialog {
 public:
  ShareDialog(const admin::ShareDialogValues& v, const admin::LangStrings& lang, QWidget* parent);
  admin::ShareDialogValues values() const;
  QLineEdit* name;
  QLineEdit* path;
  QLineEdit* download;
  QLineEdit* upload;
  QCheckBox* push;
};

// CUserDlg, caption "User". The password field starts empty and is masked;
// typing sets a new password.
class UserDialog : public CheckedDialog {
 public:
  UserDialog(const admin::UserDialogValues& v, const admin::LangStrings& lang, QWidget* parent);
  admin::UserDialogValues values() const;
  QCheckBox* active;
  QLineEdit* name;
  QLineEdit* password;
  QLineEdit* spass;
  QLineEdit* backup;
  QPushButton* backup_button;
  QLineEdit* level;
  QLineEdit* out_level;
  QLineEdit* nettype;
  QLineEdit* speed;
  QLabel* alive_label;
  QLineEdit* alive;
  QLineEdit* resp;

 private:
  void ApplyEnableRules();
  bool memory_mode_;
};

// CProxySetDlg, caption "Proxy".
class ProxyDialog : public CheckedDialog {
 public:
  ProxyDialog(const admin::ProxyDialogValues& v, const admin::LangStrings& lang, QWidget* parent);
  admin::ProxyDialogValues values() const;
  QLineEdit* number;
  QCheckBox* active;
  QCheckBox* remote;
  QLineEdit* level;
  QLineEdit* pass;
  QLineEdit* alias;
  QLineEdit* url;
  int row_;
};

// CPassDlg, caption "Password encode". The password field is masked.
class PasswordDialog : public QDialog {
 public:
  PasswordDialog(const admin::LangStrings& lang, admin::CipherTexts keys, QWidget* parent);
  void Encode();
  QLineEdit* password;
  QLineEdit* result;
  QPushButton* encode;

 private:
  admin::CipherTexts keys_;
};

class AboutDialog : public QDialog {
 public:
  AboutDialog(const admin::LangStrings& lang, QWidget* parent);
};

// The system folder chooser ("Select folder"); empty when cancelled.
QString ChooseFolder(QWidget* parent, const QString& start);

}  // namespace orvel::gui

#endif  // ORVEL_GUI_EDITOR_DIALOGS_H_
