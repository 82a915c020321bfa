// The live views of the running server: the sessions list (with
// "Disconnect this session" for FTP sessions) and the log view (the tail
// of xlog.txt and wlog.txt, following, with a filter box). Both are
// windows of their own, opened from the main window's menu and the tray
// menu. The work is done by admin/live_view; this only shows it.
#ifndef ORVEL_GUI_LIVE_VIEWS_H_
#define ORVEL_GUI_LIVE_VIEWS_H_

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "admin/lang_strings.h"
#include "admin/live_view.h"
#include "admin/main_model.h"

namespace orvel::gui {

class SessionsView : public QDialog {
 public:
  static constexpr int kRefreshMs = 2000;  // faster than the main window's 6 s while shown

  SessionsView(const admin::ToolPaths& paths, const admin::LangStrings& lang, QWidget* parent);
  // Logs in with the typed account (the password field is emptied).
  bool ConnectNow();
  void Refresh();
  void DisconnectSelected();
  admin::SessionSource& source() { return source_; }

  QLineEdit* user;
  QLineEdit* password;
  QPushButton* connect_button;
  QTreeWidget* list;
  QPushButton* kill_button;
  QLabel* status;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Fill();
  admin::ToolPaths paths_;
  const admin::LangStrings& lang_;
  admin::SessionSource source_;
  QTimer* timer_;
};

class LogView : public QDialog {
 public:
  static constexpr int kFollowMs = 1000;

  LogView(const admin::ToolPaths& paths, const admin::LangStrings& lang, QWidget* parent);
  // Reads what was appended to the logs.
  void Poll();
  QLineEdit* filter;
  QCheckBox* follow;
  QPlainTextEdit* text;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Refilter();
  std::vector<admin::LogFollower> files_;
  std::vector<std::string> lines_;  // every line read, "[xlog] ..." form
  QTimer* timer_;
};

}  // namespace orvel::gui

#endif  // ORVEL_GUI_LIVE_VIEWS_H_
