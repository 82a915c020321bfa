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

#include "admin/account_store.h"
#include "admin/editor_pages.h"
#include "admin/lang_strings.h"

namespace orvel::gui {

QString Q(const std::string& s);
std::string S(const QString& s);

// CShareDlg, caption "Folders".
class ShareDialog : public QDialog {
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
class UserDialog : public QDialog {
 public:
  UserDialog(const admin::UserDialogValues& v, const admin::LangStrings& lang, QWidget* parent);
  admin::UserDialogValues values() const;
  void accept() override;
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
class ProxyDialog : public QDialog {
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
  explicit AboutDialog(QWidget* parent);
};

// The system folder chooser ("Select folder"); empty when cancelled.
QString ChooseFolder(QWidget* parent, const QString& start);

}  // namespace orvel::gui

#endif  // ORVEL_GUI_EDITOR_DIALOGS_H_
