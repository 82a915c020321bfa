// The main window, its menus, tray icon, timer and accelerators.
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include "admin/account_store.h"
#include "admin/quick_actions.h"
#include "admin/sheet_model.h"
#include "admin/tool_words.h"
#include "config/settings.h"
#include "gui/editor_dialogs.h"
#include "gui/live_views.h"
#include "gui/settings_sheet.h"
#include "platform/desktop.h"
#include "platform/mounts.h"

namespace orvel::gui {
namespace {

// Period of the status timer started in the constructor: every 6000 ms RefreshStatus asks the
// model again, so menu enablement and the status line follow service changes made outside this
// window.
constexpr int kStatusTimerMs = 6000;

// Every prompt title and body below passes through here, e.g. "A\r\nB" becomes "A\nB"; a lone "\r"
// is left as it is.
QString Crlf(std::string text) {
  // The CRLF marker became "\r\n"; Qt breaks lines at "\n".
  QString q = Q(text);
  q.replace("\r\n", "\n");
  return q;
}

}  // namespace

// The ask flag picks the box: ok_cancel true gives a warning with OK/Cancel, false a question with
// Yes/No. The result is true only for OK or Yes, so any other answer, such as closing the box,
// counts as a refusal.
Prompter DialogPrompter() {
  Prompter p;
  p.ask = [](QWidget* parent, const QString& title, const QString& text, bool ok_cancel) {
    if (ok_cancel) {
      return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
             QMessageBox::Ok;
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  p.tell = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  return p;
}

// The icon is painted in code on a transparent 64x64 pixmap: a blue rounded square with a yellow
// shape built from two rounded rectangles. The painter is ended before the pixmap is wrapped, so
// painting is finished when the icon is made.
QIcon ToolIcon() {
  QPixmap pix(64, 64);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(36, 99, 171));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(4, 4, 56, 56, 12, 12);
  p.setBrush(QColor(255, 196, 60));
  p.drawRoundedRect(14, 22, 36, 26, 4, 4);
  p.drawRoundedRect(14, 16, 16, 10, 3, 3);
  p.end();
  return QIcon(pix);
}

// Order matters here: BuildMenus must run before the tray icon is made, because it creates
// tray_menu_, and before RefreshStatus, which uses the actions_ and tray_actions_ it fills.
// view_lang_ is read once here and later handed to the live views.
MainWindow::MainWindow(admin::MainModel* model, platform::ProgramLauncher* launcher,
                       Prompter prompter, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      launcher_(launcher),
      prompter_(std::move(prompter)),
      view_lang_(model->LanguageFile()) {
  setObjectName("MainWindow");
  QString title = Q(admin::MainTitle());
  setWindowTitle(title);
  setWindowIcon(ToolIcon());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 0);
  list_ = new QListWidget(central);
  list_->setObjectName("list");
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(list_, 1);
  setCentralWidget(central);
  status_ = new QLabel(this);
  status_->setObjectName("status");
  statusBar()->addWidget(status_, 1);
  BuildMenus();
  BuildShortcuts();
  // The tray icon starts hidden; changeEvent shows it only when the window is minimised.
  tray_ = new QSystemTrayIcon(ToolIcon(), this);
  tray_->setToolTip(title);
  tray_->setContextMenu(tray_menu_);
  // Only a double-click restores the window, and only while the icon is showing, that is while the
  // window is hidden in the tray.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick && tray_->isVisible()) ShowWindow();
  });
  // The first status and list fill happen before the timer starts; the timer refreshes only the
  // status, while the list is rebuilt only after Start, an accepted Config or Simple mode.
  RefreshStatus();
  RebuildList();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { RefreshStatus(); });
  timer_->start(kStatusTimerMs);
  resize(760, 520);
}

// The tray icon is a child of the window; hiding it first takes it off the system tray at once.
MainWindow::~MainWindow() {
  if (tray_ != nullptr) tray_->hide();
}

// Each fixed command gets one handler shared by both menus. Start also rebuilds the list; Stop and
// Uninstall only refresh the status.
void MainWindow::BuildMenus() {
  admin::LangStrings lang(model_->LanguageFile());
  admin::MainTexts texts = admin::LoadMainTexts(lang);
  menu_ = menuBar()->addMenu(Q(texts.menu_title));
  tray_menu_ = new QMenu(this);
  // Indexed by Command, so this array must keep the enum's order kInstall, kStart, kStop,
  // kUninstall, kConfig, kExit; texts.menu_items must hold at least kCommands captions in the same
  // order.
  std::function<void()> handlers[kCommands] = {
      [this] { Install(); },
      [this] {
        model_->Start();
        RefreshStatus();
        RebuildList();
      },
      [this] {
        model_->Stop();
        RefreshStatus();
      },
      [this] {
        model_->Uninstall();
        RefreshStatus();
      },
      [this] { RunConfig(); },
      [this] { close(); },
  };
  // Each command has two QAction objects, one per menu, which is why RefreshStatus has to enable
  // both arrays.
  for (int c = 0; c < kCommands; ++c) {
    QString text = Q(texts.menu_items[static_cast<size_t>(c)]);
    actions_[c] = menu_->addAction(text);
    tray_actions_[c] = tray_menu_->addAction(text);
    connect(actions_[c], &QAction::triggered, this, handlers[c]);
    connect(tray_actions_[c], &QAction::triggered, this, handlers[c]);
  }
  // The live views and the way back from the tray, after the fixed items.
  auto lang_word = [&](std::string_view key, std::string_view fallback) {
    return Q(lang.Get("Main_Menu", key, fallback, admin::kLangShortLimit));
  };
  menu_->addSeparator();
  tray_menu_->addSeparator();
  sessions_action_ = menu_->addAction(lang_word("Menu_Sessions", "Sessio&ns"));
  log_action_ = menu_->addAction(lang_word("Menu_Log", "&Log"));
  connect(sessions_action_, &QAction::triggered, this, [this] { OpenSessions(); });
  connect(log_action_, &QAction::triggered, this, [this] { OpenLog(); });
  // Unlike the commands, these same QAction objects are also added to the tray menu, so one
  // triggered connection serves both menus.
  tray_menu_->addAction(sessions_action_);
  tray_menu_->addAction(log_action_);
  tray_menu_->addSeparator();
  // Show window exists only in the tray menu: it is the way back once the window is hidden.
  show_window_ = tray_menu_->addAction(lang_word("Menu_ShowWindow", "Show &window"));
  connect(show_window_, &QAction::triggered, this, [this] { ShowWindow(); });
  menu_->addSeparator();
  QAction* about = menu_->addAction(
      Q(lang.Get("Main_Menu", "Menu_About", "&About Orvelcfg...", admin::kLangShortLimit)));
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
}

// Each accelerator is a QShortcut parented to this window, so it fires only while the window is
// active. Esc closes the window, which through closeEvent quits the application.
void MainWindow::BuildShortcuts() {
  struct Key {
    const char* sequence;
    std::function<void()> run;
  } keys[] = {
      {"Ctrl+Alt+R", [this] { RefreshStatus(); }},
      {"Ctrl+Alt+F", [this] { FirewallRules(); }},
      {"Ctrl+Alt+C", [this] { admin::OpenSettingsFiles(model_->paths(), launcher_); }},
      {"Ctrl+Alt+S", [this] { admin::StartCompanion(model_->paths(), "Dskprobe", launcher_); }},
      {"Ctrl+Alt+T", [this] { admin::StartCompanion(model_->paths(), "Netprobe", launcher_); }},
      {"Ctrl+Alt+D", [this] { ShareAllDisks(); }},
      {"Ctrl+Alt+P", [this] { SimpleMode(); }},
      {"Ctrl+Alt+E", [this] { PasswordEncode(); }},
      {"Ctrl+Alt+V", [this] { admin::OpenReport(model_->paths(), launcher_); }},
      {"F1", [this] { admin::OpenWebPage(launcher_); }},
      {"Esc", [this] { close(); }},
  };
  // connect keeps its own copy of each std::function, so the local keys array may go out of scope
  // after the loop.
  for (Key& k : keys) {
    auto* shortcut = new QShortcut(QKeySequence(k.sequence), this);
    connect(shortcut, &QShortcut::activated, this, k.run);
  }
}

// The enabled array follows the Command order; Config and Exit are always enabled. E.g. a state
// with install=false, start=true, stop=false, uninstall=true enables Start, Uninstall, Config and
// Exit in both menus.
void MainWindow::RefreshStatus() {
  model_->Refresh();
  admin::MenuState s = model_->State();
  bool enabled[kCommands] = {s.install, s.start, s.stop, s.uninstall, true, true};
  for (int c = 0; c < kCommands; ++c) {
    actions_[c]->setEnabled(enabled[c]);
    tray_actions_[c]->setEnabled(enabled[c]);
  }
  status_->setText(Q(s.status_text));
}

// Lines added by AddLine from the quick actions are dropped by the next rebuild.
void MainWindow::RebuildList() {
  list_->clear();
  for (const std::string& line : model_->BuildList()) list_->addItem(Q(line));
}

void MainWindow::AddLine(const QString& line) {
  list_->addItem(line);
  // A quick action's result is what the owner looks for: bring it into view.
  list_->setCurrentRow(list_->count() - 1);
  list_->scrollToBottom();
}

// The reverse of changeEvent: the tray icon goes, showNormal undoes hide and minimise, and raise
// and activateWindow bring the window to the front.
void MainWindow::ShowWindow() {
  tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

// One SessionsView is created on first use, parented to the window, and reused, so opening it
// again brings the same view forward; the pointer is returned so callers can drive it.
SessionsView* MainWindow::OpenSessions() {
  if (sessions_ == nullptr) sessions_ = new SessionsView(model_->paths(), view_lang_, this);
  sessions_->show();
  sessions_->raise();
  return sessions_;
}

// Same single, reused instance as OpenSessions, for the log view.
LogView* MainWindow::OpenLog() {
  if (log_ == nullptr) log_ = new LogView(model_->paths(), view_lang_, this);
  log_->show();
  log_->raise();
  return log_;
}

// Nothing happens unless Refresh reports kStatusNotInstalled, so a stale enabled item or Simple
// mode cannot install twice. The question has no parent widget and is Yes/No; answering No still
// installs, only without start at boot.
void MainWindow::Install() {
  if (model_->Refresh() != admin::kStatusNotInstalled) return;
  admin::LangStrings lang(model_->LanguageFile());
  bool auto_start =
      prompter_.ask(nullptr,
                    Crlf(lang.Message("String_AutoBootHead", "Auto boot")),
                    Crlf(lang.Message("String_AutoBootBody",
                                      "Install the service to start at system start?[Yes/No]")),
                    false);
  model_->Install(auto_start);
  RefreshStatus();
}

// The sheet model lives only for this modal run and is prepared before the dialog reads it. A
// failed save records the error on the model and refreshes the status; an accepted dialog clears
// the stored error and rebuilds the list too, since saved settings may change it.
void MainWindow::RunConfig() {
  admin::SheetModel sheet(model_->paths());
  sheet.Prepare();
  admin::LangStrings lang(model_->LanguageFile());
  SettingsSheet dialog(&sheet, lang, prompter_, this);
  dialog.on_save_failed = [this](const QString& error) {
    model_->SetSaveError(S(error));
    RefreshStatus();
  };
  if (dialog.exec() == QDialog::Accepted) {
    model_->SetSaveError(std::string());
    RefreshStatus();
    RebuildList();
  }
}

// Shown modally and dropped when closed.
void MainWindow::ShowAbout() {
  admin::LangStrings lang(model_->LanguageFile());
  AboutDialog about(lang, this);
  about.exec();
}

// An OK/Cancel warning; Cancel leaves the firewall untouched. The firewall front end and whether
// the tool runs as root are looked up at each run, and each line of the result is appended to the
// list.
void MainWindow::FirewallRules() {
  admin::LangStrings lang(model_->LanguageFile());
  if (!prompter_.ask(this, Crlf(lang.Message("String_FireWallHead", "Warning")),
                     Crlf(lang.Message("String_FireWallBody",
                                       "This will add program to your firewall , do you want to "
                                       "continue?")),
                     true)) {
    return;
  }
  for (const std::string& line :
       admin::AddServerFirewallRules(model_->paths(), platform::DetectFirewallFrontEnd(),
                                     platform::RunningAsRoot(), launcher_, lang)) {
    AddLine(Q(line));
  }
}

// Refresh comes first so model_->code() reflects the current service state that decides the
// refusal; a refusal goes to the list and no question is asked. The disks come from the local disk
// mounts, all mounts and the base folder, and each result line is appended.
void MainWindow::ShareAllDisks() {
  model_->Refresh();
  admin::LangStrings lang(model_->LanguageFile());
  if (std::optional<std::string> refusal = admin::ShareAllDisksRefusal(model_->code(), lang)) {
    AddLine(Q(*refusal));
    return;
  }
  if (!prompter_.ask(this, Crlf(lang.Message("String_AutoShareHead", "Warning")),
                     Crlf(lang.Message("String_AutoShareBody",
                                       "Do you want to set all disks[except the root disk] for file download?\r\n"
                                       "This will overwrite myshare.txt file\r\nIf you are not "
                                       "sure, press No")),
                     false)) {
    return;
  }
  std::vector<admin::DiskShare> disks = admin::DisksToShare(
      platform::LocalDiskMounts(), platform::AllMounts(), model_->paths().base);
  for (const std::string& line : admin::WriteAllDiskShares(model_->paths(), disks, lang)) {
    AddLine(Q(line));
  }
}

// When SimpleModeAllowed says no, this returns with no message. A failed settings write records
// the save-failed text on the model but does not stop the install and start steps that follow.
void MainWindow::SimpleMode() {
  model_->Refresh();
  if (!admin::SimpleModeAllowed(model_->paths(), model_->code())) return;
  admin::LangStrings lang(model_->LanguageFile());
  if (!prompter_.ask(this, Crlf(lang.Message("String_SimpleModeHead", "Warning")),
                     Crlf(lang.Message("String_SimpleModeBody",
                                       "This operation will enable  anyone in local net to login "
                                       "the server \r\n And will share all disks[except the "
                                       "root disk]\r\n This is a dangerous opertion [unsafe] \r\n If you "
                                       "are not sure, press No")),
                     false)) {
    return;
  }
  if (!admin::EnableSimpleMode(model_->paths())) {
    model_->SetSaveError(admin::ToolWord(lang, "Msg_SaveFailed",
                                         "Settings not saved: cannot write config/set.ini"));
  }
  // Install asks its own auto-start question and may leave the service uninstalled, so Refresh is
  // asked again and Start runs only when the service now exists.
  if (model_->Refresh() == admin::kStatusNotInstalled) Install();
  if (model_->Refresh() != admin::kStatusNotInstalled) {
    model_->Start();
    RebuildList();
  }
  RefreshStatus();
}

// The dialog gets the cipher texts read from the settings file under the model's base paths and
// runs modally.
void MainWindow::PasswordEncode() {
  std::string lang_file = model_->LanguageFile();
  admin::LangStrings lang(lang_file);
  PasswordDialog dialog(lang, admin::LoadCipherTexts(model_->paths().File(kSettingsFile)), this);
  dialog.exec();
}

// The base class handles the event first; only a change into the minimised state matters here.
void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  // Minimised: into the tray, where the desktop has one; else the window
  // simply stays.
  if (!QSystemTrayIcon::isSystemTrayAvailable() || tray_->isVisible()) return;
  tray_->show();
  // The hide is deferred by a zero-delay timer so it happens after the current state-change event
  // has been handled.
  QTimer::singleShot(0, this, [this] { hide(); });
}

// Closing always quits the whole application, live views included, rather than hiding into the
// tray; the tray icon is removed first.
void MainWindow::closeEvent(QCloseEvent* event) {
  tray_->hide();
  event->accept();
  qApp->quit();
}

}  // namespace orvel::gui
