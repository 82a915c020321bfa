// Starting the Qt application: the main window or the screenshots.
#include "gui/gui_app.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>

#include "admin/account_store.h"
#include "admin/main_model.h"
#include "admin/service_control.h"
#include "admin/sheet_model.h"
#include "config/settings.h"
#include "gui/editor_dialogs.h"
#include "gui/live_views.h"
#include "gui/main_window.h"
#include "gui/settings_sheet.h"
#include "platform/service.h"

namespace orvel::gui {
namespace {

// A quiet prompter for the screenshot mode: no question is ever shown.
Prompter SilentPrompter() {
  // Declining every question (ask returns false) keeps screenshot runs from changing the service
  // or files, and tell drops each message.
  Prompter p;
  p.ask = [](QWidget*, const QString&, const QString&, bool) { return false; };
  p.tell = [](QWidget*, const QString&, const QString&) {};
  return p;
}

// Grows the widget to at least its size hint so no control is clipped, then shows it and runs
// pending events so layout and painting are done before the grab; returns whether the PNG was
// written.
bool Grab(QWidget* w, const QString& path) {
  w->resize(w->size().expandedTo(w->sizeHint()));
  w->show();
  QApplication::processEvents();
  return w->grab().save(path, "PNG");
}

}  // namespace

int RunGui(int argc, char** argv) {
  QApplication app(argc, argv);
  // The event loop keeps running after the last window closes, so closing the main window alone
  // does not end the program.
  app.setQuitOnLastWindowClosed(false);
  // The manager is declared before the model that holds its raw pointer, so it is destroyed after
  // the model.
  auto manager = admin::MakeServiceControl();
  admin::MainModel model(admin::CurrentToolPaths(), manager.get());
  platform::DetachedLauncher launcher;
  MainWindow window(&model, &launcher, DialogPrompter());
  window.show();
  return app.exec();
}

int RunScreenshots(int argc, char** argv, const std::string& dir) {
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(dir));
  // The trailing slash lets each file name be appended directly.
  QString out = QDir(QString::fromStdString(dir)).absolutePath() + "/";
  auto manager = admin::MakeServiceControl();
  admin::MainModel model(admin::CurrentToolPaths(), manager.get());
  platform::DetachedLauncher launcher;
  // Each shot is still taken after a failure, and any single failed save turns the exit status to
  // 1.
  bool ok = true;
  {
    // The window lives only in this block, so it is gone before the settings sheet is built.
    MainWindow window(&model, &launcher, SilentPrompter());
    window.resize(900, 560);
    ok &= Grab(&window, out + "main_window.png");
    window.hide();
  }
  admin::LangStrings lang(model.LanguageFile());
  admin::SheetModel sheet(model.paths());
  sheet.Prepare();
  SettingsSheet dialog(&sheet, lang, SilentPrompter(), nullptr);
  // Each tab's file name is taken from its index, so this list follows the sheet's tab order.
  const char* names[] = {"ftp", "http", "common", "extend", "ddns", "wall", "mail", "share", "user", "proxy"};
  dialog.resize(900, 640);
  dialog.show();
  for (int i = 0; i < dialog.tabs()->count(); ++i) {
    dialog.tabs()->setCurrentIndex(i);
    QApplication::processEvents();
    ok &= dialog.grab().save(out + "sheet_" + names[i] + ".png", "PNG");
  }
  dialog.hide();

  // With no first share row, the editor is shot with default values.
  std::optional<admin::ShareDialogValues> share = sheet.shares().RowValues(0);
  ShareDialog share_dialog(share.value_or(admin::ShareDialogValues{}), lang, nullptr);
  ok &= Grab(&share_dialog, out + "editor_share.png");
  UserDialog user_dialog(sheet.users().RowValues(5), lang, nullptr);  // the administrator
  ok &= Grab(&user_dialog, out + "editor_user.png");
  // Row 6 is shot as editor_user_memory.png, separately from the administrator row.
  UserDialog memory_dialog(sheet.users().RowValues(6), lang, nullptr);
  ok &= Grab(&memory_dialog, out + "editor_user_memory.png");
  ProxyDialog proxy_dialog(sheet.proxies().RowValues(0), lang, nullptr);
  ok &= Grab(&proxy_dialog, out + "editor_proxy.png");
  PasswordDialog password_dialog(lang, admin::LoadCipherTexts(model.paths().File(kSettingsFile)),
                                 nullptr);
  ok &= Grab(&password_dialog, out + "password_encode.png");
  AboutDialog about(lang, nullptr);
  ok &= Grab(&about, out + "about.png");
  SessionsView sessions(model.paths(), lang, nullptr);
  ok &= Grab(&sessions, out + "sessions.png");
  sessions.hide();
  LogView log(model.paths(), lang, nullptr);
  ok &= Grab(&log, out + "log.png");
  log.hide();
  return ok ? 0 : 1;
}

}  // namespace orvel::gui
