// The administrator tool's main window in Qt: the address and settings
// list, the status line with its 6-second timer, the menu and the tray menu
// with the service commands, the accelerators of the quick actions, the
// tray icon and the about box. The work is done by admin::MainModel and the
// quick actions; this only shows them. Used on the GUI thread only.
#ifndef ORVEL_GUI_MAIN_WINDOW_H_
#define ORVEL_GUI_MAIN_WINDOW_H_

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

#include "admin/lang_strings.h"
#include "admin/main_model.h"
#include "platform/desktop.h"

namespace orvel::gui {

class SessionsView;
class LogView;

// The window's questions and messages; tests answer them without a dialog.
struct Prompter {
  // A Yes/No or OK/Cancel question; true for Yes or OK.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, bool ok_cancel)>
      ask;
  // A message with an OK button.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> tell;
};
Prompter DialogPrompter();

// The icon of the tool (drawn, so no artwork file is needed).
QIcon ToolIcon();

class MainWindow : public QMainWindow {
 public:
  enum Command { kInstall, kStart, kStop, kUninstall, kConfig, kExit, kCommands };

  MainWindow(admin::MainModel* model, platform::ProgramLauncher* launcher, Prompter prompter,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  QAction* action(Command c) const { return actions_[c]; }
  QAction* tray_action(Command c) const { return tray_actions_[c]; }
  QString StatusText() const { return status_->text(); }
  QListWidget* list() const { return list_; }
  QMenu* tray_menu() const { return tray_menu_; }
  // The tray menu's way back to the window.
  QAction* show_window_action() const { return show_window_; }
  // The live views, in both menus; created when first opened.
  QAction* sessions_action() const { return sessions_action_; }
  QAction* log_action() const { return log_action_; }
  SessionsView* OpenSessions();
  LogView* OpenLog();
  // Hides the tray icon and shows the window again.
  void ShowWindow();

  // Status refresh: the menus of both menus and the status line.
  void RefreshStatus();
  // Empties the list and builds it again.
  void RebuildList();
  // Adds a line to the list (the quick actions report there).
  void AddLine(const QString& line);

  // The Config command: opens the settings sheet; `show_sheet` lets the
  // screenshot mode and tests drive the sheet instead of a modal run.
  void RunConfig();
  void ShowAbout();

  // The quick actions.
  void FirewallRules();
  void ShareAllDisks();
  void SimpleMode();
  void PasswordEncode();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildShortcuts();
  void Install();
  void ApplyTexts();

  admin::MainModel* model_;
  platform::ProgramLauncher* launcher_;
  Prompter prompter_;
  QListWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QMenu* menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction* actions_[kCommands] = {};
  QAction* tray_actions_[kCommands] = {};
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* timer_ = nullptr;
  QAction* show_window_ = nullptr;
  QAction* sessions_action_ = nullptr;
  QAction* log_action_ = nullptr;
  admin::LangStrings view_lang_;
  SessionsView* sessions_ = nullptr;
  LogView* log_ = nullptr;
};

}  // namespace orvel::gui

#endif  // ORVEL_GUI_MAIN_WINDOW_H_
