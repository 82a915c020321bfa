// Tests of the Qt layer on the offscreen platform: the settings sheet's
// controls written by OK, refusals and a failed save in the status line,
// and the main window driving the real server through Install, Start,
// Stop and Uninstall, then a port and an account changed in the sheet and
// used by a login after a restart.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QTabWidget>
#include <QTreeWidget>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "admin/sheet_model.h"
#include "client/ftp_connection.h"
#include "config/ini_rw.h"
#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "gtest/gtest.h"
#include "config/settings.h"
#include "config/settings_keys.h"
#include "gui/editor_dialogs.h"
#include "gui/live_views.h"
#include "gui/main_window.h"
#include "gui/settings_sheet.h"
#include "platform/socket.h"
#include "platform/thread.h"

// Fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace orvel::gui {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RecordingLauncher : public platform::ProgramLauncher {
 public:
  bool Launch(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> started;
};

// A port free on loopback for both families, drawn below the ephemeral
// range; each call draws another one.
uint16_t FreePort() {
  static int drawn = 0;
  for (int attempt = 0; attempt < 500; ++attempt) {
    uint16_t port = static_cast<uint16_t>(
        20000 + (platform::ProcessId() * 7 + (drawn++) * 1009 + attempt * 31) % 12000);
    platform::Socket s4 = platform::Socket::CreateTcp(4);
    platform::Socket s6 = platform::Socket::CreateTcp(6);
    s6.SetV6Only(true);
    if (s4.Bind(platform::Endpoint::Loopback(4, port)) &&
        s6.Bind(platform::Endpoint::Loopback(6, port))) {
      return port;
    }
  }
  return 0;
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "gui_test";
    static char* argv[] = {arg0, nullptr};
    if (QApplication::instance() == nullptr) app_ = new QApplication(argc, argv);
  }

  void SetUp() override {
    paths_.base = dir_.path() + "base/";
    paths_.image_dir = ORVEL_BIN_DIR;
    std::filesystem::create_directories(paths_.base + "config");
    std::filesystem::create_directories(paths_.base + "share");
    prompter_.ask = [this](QWidget*, const QString&, const QString& text, bool) {
      questions_.push_back(S(text));
      return false;
    };
    prompter_.tell = [this](QWidget*, const QString&, const QString& text) {
      told_.push_back(S(text));
    };
  }

  std::string Config(const std::string& rel) const { return paths_.File("config/" + rel); }
  void Write(const std::string& rel, const std::string& body) {
    std::ofstream(Config(rel), std::ios::binary | std::ios::trunc) << body;
  }
  QLineEdit* Edit(SettingsSheet& sheet, size_t page, int id) {
    return static_cast<QLineEdit*>(sheet.Control(page, id));
  }

  static QApplication* app_;
  orvel::testing::TempDir dir_;
  admin::ToolPaths paths_;
  Prompter prompter_;
  std::vector<std::string> questions_;
  std::vector<std::string> told_;
};
QApplication* GuiTest::app_ = nullptr;

TEST_F(GuiTest, SheetOkWritesWhatTheControlsHoldAndKeepsTheRest) {
  Write("set.ini",
        "; owner's note\n[OrvSvrSet]\nUser_Max=20\nHttp_disable=1\nUpload_Enable=1\n"
        "Unknown_Key=stays\n[OrvTimerBackup]\nBackup_gaphours=48\n");
  admin::SheetModel model(paths_);
  model.Prepare();
  admin::LangStrings lang;
  SettingsSheet sheet(&model, lang, prompter_, nullptr);
  EXPECT_EQ(Edit(sheet, 0, 1002)->text(), "20");
  Edit(sheet, 0, 1002)->setText("65");
  sheet.ok_button()->click();
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "Maximum online users(2-64): Please enter an integer between 0 and 64.");
  EXPECT_NE(ReadAll(Config("set.ini")).find("User_Max=20"), std::string::npos);
  Edit(sheet, 0, 1002)->setText("40");
  static_cast<QComboBox*>(sheet.Control(0, 1010))->setCurrentIndex(2);
  sheet.tabs()->setCurrentIndex(1);  // the HTTP page, shown
  sheet.ok_button()->click();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  std::string text = ReadAll(Config("set.ini"));
  EXPECT_EQ(text.rfind("; owner's note\n", 0), 0u);
  EXPECT_NE(text.find("Unknown_Key=stays\n"), std::string::npos);
  WL_IniRW ini;
  ASSERT_TRUE(ini.Open(Config("set.ini")));
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "User_Max", 0), 40);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Ftpssl_Ipv4", 0), 2);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Http_disable", 9), 0);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Upload_Enable", 9), 0);
  EXPECT_EQ(ini.GetInt("OrvSvrSet", "Tempid_Disable", 9), 1);
  EXPECT_EQ(ini.GetInt("OrvTimerBackup", "Backup_gaphours", 0), 48);
}

TEST_F(GuiTest, HttpSwitchGreysItsControlsAndWarns) {
  admin::SheetModel model(paths_);
  model.Prepare();
  admin::LangStrings lang;
  SettingsSheet sheet(&model, lang, prompter_, nullptr);
  sheet.tabs()->setCurrentIndex(1);
  auto* http = static_cast<QCheckBox*>(sheet.Control(1, 1008));
  ASSERT_TRUE(http->isChecked());
  EXPECT_TRUE(sheet.Control(1, 1003)->isEnabled());
  http->setChecked(false);
  EXPECT_EQ(told_, std::vector<std::string>{"Warning! Http stream service is disabled"});
  for (int id : {1003, 1004, 1005, 1006, 1007, 1010, 1011, 1012, 1016, 1017}) {
    EXPECT_FALSE(sheet.Control(1, id)->isEnabled()) << id;
  }
  EXPECT_TRUE(sheet.Control(1, 1009)->isEnabled());
}

// The config folder cannot take the file: the sheet stays open and the
// main window's status line says the settings were not saved.
TEST_F(GuiTest, FailedSaveShowsInTheStatusLine) {
  Write("set.ini", "[OrvSvrSet]\nUser_Max=20\n");
  platform::ServiceManager manager(dir_.path() + "services");
  admin::MainModel main_model(paths_, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, prompter_);
  EXPECT_EQ(S(window.StatusText()), "Server status: Not installed.");
  admin::SheetModel model(paths_);
  model.Prepare();
  // Replace the file by a folder of that name: no write can replace it.
  std::filesystem::remove(Config("set.ini"));
  std::filesystem::create_directory(Config("set.ini"));
  admin::LangStrings lang;
  SettingsSheet sheet(&model, lang, prompter_, &window);
  sheet.on_save_failed = [&](const QString& error) {
    main_model.SetSaveError(S(error));
    window.RefreshStatus();
  };
  sheet.ok_button()->click();
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_NE(S(window.StatusText()).find("Settings not saved"), std::string::npos)
      << S(window.StatusText());
  // The 6-second refresh keeps it there.
  window.RefreshStatus();
  EXPECT_NE(S(window.StatusText()).find("Settings not saved"), std::string::npos);
}

TEST_F(GuiTest, AcceleratorsReachTheQuickActions) {
  platform::ServiceManager manager(dir_.path() + "services");
  admin::MainModel main_model(paths_, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, prompter_);
  window.show();
  auto press = [&](const char* keys) {
    int found = 0;
    for (QShortcut* s : window.findChildren<QShortcut*>()) {
      if (s->key() == QKeySequence(keys)) {
        emit s->activated();
        ++found;
      }
    }
    return found;
  };
  ASSERT_EQ(press("Ctrl+Alt+C"), 1);
  ASSERT_EQ(launcher.started.size(), 3u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", Config("myaccount.ini")}));
  ASSERT_EQ(press("F1"), 1);
  EXPECT_TRUE(launcher.started.back()[1].ends_with("/cn/index.htm"));
  for (const char* keys : {"Ctrl+Alt+R", "Ctrl+Alt+F", "Ctrl+Alt+S", "Ctrl+Alt+T", "Ctrl+Alt+D",
                           "Ctrl+Alt+P", "Ctrl+Alt+E", "Ctrl+Alt+V", "Esc"}) {
    bool bound = false;
    for (QShortcut* s : window.findChildren<QShortcut*>()) bound |= s->key() == QKeySequence(keys);
    EXPECT_TRUE(bound) << keys;
  }
  // The firewall question declined: nothing is started.
  size_t before = launcher.started.size();
  window.FirewallRules();
  EXPECT_EQ(launcher.started.size(), before);
  EXPECT_EQ(questions_.back(), "This will add program to your firewall , do you want to continue?");
}

// "Running" in the status line includes a start still pending: the server
// may not listen yet, so a connection is tried for a while.
bool ConnectSoon(FtpConnection& ftp, uint16_t port) {
  return testing::WaitUntil([&] { return ftp.Connect("127.0.0.1", port); },
                            testing::kWaitDeadlineMs, 50);
}

// The status line as the window's own refresh shows it. Start waits for a
// service still stopping, so "Stopped" followed by Start is safe at once.
bool WaitStatus(MainWindow& window, const std::string& want) {
  return testing::WaitUntil(
      [&] {
        window.RefreshStatus();
        return S(window.StatusText()) == want;
      },
      testing::kWaitDeadlineMs * 2, 20);
}

// The real server through the window's menu: Install, Start, Stop,
// Uninstall, the status line and both menus following; then a new port and
// a new account set in the sheet are what the restarted server uses.
TEST_F(GuiTest, ServiceControlAndSettingsReachTheRealServer) {
  uint16_t port = FreePort();
  uint16_t new_port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_NE(new_port, 0);
  Write("set.ini", "[OrvSvrSet]\nPort_Service=" + std::to_string(port) +
                       "\nPort_Serviceipv6=" + std::to_string(port) +
                       "\nHttp_serviceport=" + std::to_string(FreePort()) +
                       "\nHttp_serviceportipv6=" + std::to_string(FreePort()) +
                       "\nPort_FixDataConnect=" + std::to_string(FreePort()) +
                       "\nPort_FixDataConnectIPV6=" + std::to_string(FreePort()) +
                       "\nReport_Disable=1\nLog_Level=1\n");
  Write("myaccount.ini", "[User_admin]\nActive_Mode=1\nAccess_Level=9\nUser_Name=admin\nPass_Word=old\n");
  Write("myshare.txt", "0:0*pub*" + paths_.base + "share/\r\n");
  // Sanitizer reports of the detached server go to files in the base folder.
  std::string sanitizer = paths_.base + "sanitizer";
  setenv("ASAN_OPTIONS", ("detect_leaks=1:log_path=" + sanitizer).c_str(), 1);
  setenv("UBSAN_OPTIONS", ("print_stacktrace=1:log_path=" + sanitizer).c_str(), 1);

  platform::ServiceManager manager(dir_.path() + "services");
  admin::MainModel main_model(paths_, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, prompter_);
  auto enabled = [&](MainWindow::Command c) {
    EXPECT_EQ(window.action(c)->isEnabled(), window.tray_action(c)->isEnabled());
    return window.action(c)->isEnabled();
  };
  EXPECT_EQ(S(window.StatusText()), "Server status: Not installed.");
  EXPECT_TRUE(enabled(MainWindow::kInstall));
  EXPECT_FALSE(enabled(MainWindow::kStart));

  window.action(MainWindow::kInstall)->trigger();
  EXPECT_EQ(questions_.back(), "Install the service to start at system start?[Yes/No]");
  EXPECT_EQ(S(window.StatusText()), "Server status: Stopped");
  EXPECT_FALSE(enabled(MainWindow::kInstall));
  EXPECT_TRUE(enabled(MainWindow::kStart));
  EXPECT_TRUE(enabled(MainWindow::kUninstall));

  window.action(MainWindow::kStart)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Running"));
  EXPECT_TRUE(enabled(MainWindow::kStop));
  EXPECT_FALSE(enabled(MainWindow::kUninstall));
  {
    FtpConnection ftp;
    ftp.set_timeout_ms(10000);
    ASSERT_TRUE(ConnectSoon(ftp, port)) << ftp.error();
    EXPECT_EQ(ftp.Login("admin", "old", LoginProofForm::kPlain).code, 230);
    ftp.Quit();
  }

  // A new port and a new account through the sheet and the user editor.
  {
    admin::SheetModel model(paths_);
    model.Prepare();
    admin::LangStrings lang;
    SettingsSheet sheet(&model, lang, prompter_, &window);
    Edit(sheet, 0, 1003)->setText(QString::number(new_port));
    ListPage* users = sheet.list_page(1);
    users->run_dialog = [](QDialog* d) {
      auto* dialog = static_cast<UserDialog*>(d);
      dialog->name->setText("owner");
      dialog->password->setText("n3w-secret");
      return true;
    };
    users->EditRow(5);  // the administrator row
    ASSERT_TRUE(users->Save());
    sheet.ok_button()->click();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
  }
  std::string accounts = ReadAll(Config("myaccount.ini"));
  EXPECT_EQ(accounts.find("n3w-secret"), std::string::npos);  // never in plain text
  EXPECT_NE(accounts.find("SPass_Word="), std::string::npos);

  window.action(MainWindow::kStop)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Stopped"));
  window.action(MainWindow::kStart)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Running"));
  {
    FtpConnection ftp;
    ftp.set_timeout_ms(10000);
    ASSERT_TRUE(ConnectSoon(ftp, new_port)) << ftp.error();
    EXPECT_EQ(ftp.Login("owner", "n3w-secret", LoginProofForm::kPlain).code, 230);
    ftp.Quit();
    FtpConnection old;
    old.set_timeout_ms(2000);
    EXPECT_FALSE(old.Connect("127.0.0.1", port));
  }

  window.action(MainWindow::kStop)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Stopped"));
  window.action(MainWindow::kUninstall)->trigger();
  EXPECT_EQ(S(window.StatusText()), "Server status: Not installed.");
  EXPECT_TRUE(enabled(MainWindow::kInstall));
  for (const auto& entry : std::filesystem::directory_iterator(paths_.base)) {
    EXPECT_EQ(entry.path().filename().string().rfind("sanitizer", 0), std::string::npos)
        << ReadAll(entry.path().string());
  }
}

// A client program of the test, stopped when the test ends.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// OK without a change, all ten tabs shown: every setting the server reads
// keeps its value, and a second OK writes the very same bytes. The tool
// forces Upload_Enable and Edit_Enable off and Joint_Transfer on (the
// server switches joint transfers on at every start whatever the file says).
TEST_F(GuiTest, OkWithoutChangeKeepsWhatTheServerReads) {
  Write("set.ini",
        "[OrvSvrSet]\nUser_Max=20\nPort_Service=2121\nHttp_serviceport=8081\nLog_Level=3\n"
        "Timeout_Noop=300\nFtpssl_Ipv4=1\nNettype_Ipv4=1\nUser_MaxPerIp=4\nShare_WideLinks=1\n"
        "Ftp_StdClients=1\nSearch_Disable=1\nHttp_mimetype=3\nJoint_Transfer=0\n"
        "[OrvTimerBackup]\nBackup_gaphours=48\n[OrvSmtpMail]\nMail_Enable=1\n");
  Settings before;
  LoadSettings(Config("set.ini"), paths_.base, &before);
  auto ok_untouched = [&] {
    admin::SheetModel model(paths_);
    model.Prepare();
    admin::LangStrings lang;
    SettingsSheet sheet(&model, lang, prompter_, nullptr);
    for (int i = 0; i < sheet.tabs()->count(); ++i) sheet.tabs()->setCurrentIndex(i);
    sheet.ok_button()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  };
  ok_untouched();
  Settings after;
  LoadSettings(Config("set.ini"), paths_.base, &after);
  for (const SettingKey& row : SettingKeys()) {
    if (row.key == "Upload_Enable" || row.key == "Edit_Enable" || row.key == "Joint_Transfer") continue;
    EXPECT_EQ(SettingValueText(row, after), SettingValueText(row, before)) << row.key;
  }
  std::string first = ReadAll(Config("set.ini"));
  ok_untouched();
  EXPECT_EQ(ReadAll(Config("set.ini")), first);
  EXPECT_TRUE(told_.empty());
}

// Every visible, enabled field of the seven settings pages set to another
// value (in its range; one more than a set value elsewhere) comes back in a
// new sheet after OK.
TEST_F(GuiTest, EveryPageFieldRoundTrips) {
  Write("set.ini", "[OrvSvrSet]\nUser_Max=20\n");
  std::map<std::pair<size_t, int>, QString> typed;
  {
    admin::SheetModel model(paths_);
    model.Prepare();
    admin::LangStrings lang;
    SettingsSheet sheet(&model, lang, prompter_, nullptr);
    for (size_t page = 0; page < model.pages().size(); ++page) {
      sheet.tabs()->setCurrentIndex(static_cast<int>(page));
      for (const admin::ControlRow& c : model.pages()[page].layout().controls) {
        QLineEdit* e = qobject_cast<QLineEdit*>(sheet.Control(page, c.id));
        if (e == nullptr || !e->isEnabled() || (c.flags & (admin::kHidden | admin::kDisabled))) continue;
        if (c.bind != admin::Bind::kKey) continue;
        QString value;
        if (c.kind == admin::Ctl::kText) {
          if (c.flags & (admin::kFolder | admin::kMasked)) continue;
          value = "text" + QString::number(c.id);
        } else if (c.flags & admin::kRanged) {
          // Not the same on two pages: a web port equal to the FTP port is moved.
          int64_t mid = c.lo + (c.hi - c.lo) / 2 + static_cast<int64_t>(page) % 2;
          value = QString::number(e->text().toLongLong() == mid ? mid + 1 : mid);
        } else if (e->text().toLongLong() > 0) {
          value = QString::number(e->text().toLongLong() + 1);
        } else {
          continue;  // 0 stands for "the default" in many fields
        }
        e->setText(value);
        typed[{page, c.id}] = value;
      }
    }
    sheet.ok_button()->click();
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << (told_.empty() ? "" : told_.back());
  }
  ASSERT_GT(typed.size(), 20u);
  admin::SheetModel model(paths_);
  model.Prepare();
  admin::LangStrings lang;
  SettingsSheet sheet(&model, lang, prompter_, nullptr);
  for (const auto& [where, value] : typed) {
    auto* e = qobject_cast<QLineEdit*>(sheet.Control(where.first, where.second));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), value) << "page " << where.first << " control " << where.second;
  }
}

// The editors refuse what the server could not use, name the field and
// stay open on it: letters in a number field, a net type out of range, an
// enabled account without a name or with another's name; a share whose
// folder is missing is kept with a warning naming the path.
TEST_F(GuiTest, EditorsRefuseWithTheFieldNamed) {
  Write("myaccount.ini",
        "[User_friend]\nActive_Mode=1\nUser_Name=alice\nPass_Word=one\nAccess_speedlimit=100\n"
        "[User_admin]\nActive_Mode=1\nUser_Name=root\nPass_Word=two\n");
  admin::SheetModel model(paths_);
  model.Prepare();
  admin::LangStrings lang;
  SettingsSheet sheet(&model, lang, prompter_, nullptr);
  ListPage* users = sheet.list_page(1);
  struct Case {
    const char* field;
    const char* text;
    const char* told;
  } cases[] = {
      {"speed", "fast", "Speed limit: Please enter an integer."},
      {"nettype", "3", "Net type: Please enter an integer between 0 and 2."},
      {"level", "9x", "Download level: Please enter an integer."},
      {"name", "alice", "Username: The name \"alice\" is already used by the enabled Friend account."},
      {"name", "", "Username: An enabled account needs a name."},
  };
  for (const Case& c : cases) {
    told_.clear();
    bool accepted = true;
    QString focused;
    users->run_dialog = [&](QDialog* d) {
      auto* dialog = static_cast<UserDialog*>(d);
      dialog->findChild<QLineEdit*>(c.field)->setText(c.text);
      dialog->show();
      dialog->accept();
      accepted = dialog->result() == QDialog::Accepted;
      focused = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
      return accepted;
    };
    users->EditRow(5);
    EXPECT_FALSE(accepted) << c.field;
    ASSERT_EQ(told_.size(), 1u) << c.field;
    EXPECT_EQ(told_[0], c.told);
    EXPECT_EQ(S(focused), c.field);
  }
  EXPECT_EQ(model.users().RowValues(5).name, "root");  // nothing refused was stored
  EXPECT_EQ(model.users().RowValues(2).speed_limit, 100);

  ListPage* shares = sheet.list_page(0);
  std::string missing = paths_.base + "later";
  told_.clear();
  shares->run_dialog = [&](QDialog* d) {
    auto* dialog = static_cast<ShareDialog*>(d);
    dialog->name->setText("later");
    dialog->path->setText(Q(missing));
    dialog->accept();
    return dialog->result() == QDialog::Accepted;
  };
  shares->EditRow(-1);
  ASSERT_EQ(shares->list->topLevelItemCount(), 1);
  EXPECT_EQ(S(shares->list->topLevelItem(0)->text(4)), missing + "/");
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_NE(told_[0].find(missing + "/"), std::string::npos) << told_[0];
  told_.clear();
  shares->run_dialog = [&](QDialog* d) {
    auto* dialog = static_cast<ShareDialog*>(d);
    dialog->name->setText("");
    dialog->accept();
    return dialog->result() == QDialog::Accepted;
  };
  shares->EditRow(-1);
  EXPECT_EQ(shares->list->topLevelItemCount(), 1);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0], "Map name: Please enter a name.");
}

// The tray menu leads back to the window; a quick action's line is brought
// into view.
TEST_F(GuiTest, TrayShowsTheWindowAndResultsScrollIntoView) {
  platform::ServiceManager manager(dir_.path() + "services");
  admin::MainModel main_model(paths_, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, prompter_);
  window.resize(400, 200);
  window.show();
  EXPECT_TRUE(window.tray_menu()->actions().contains(window.show_window_action()));
  EXPECT_TRUE(window.tray_menu()->actions().contains(window.sessions_action()));
  EXPECT_TRUE(window.tray_menu()->actions().contains(window.log_action()));
  window.hide();
  window.show_window_action()->trigger();
  EXPECT_TRUE(window.isVisible());
  for (int i = 0; i < 80; ++i) window.AddLine(QString("filler %1").arg(i));
  window.AddLine("the result");
  QApplication::processEvents();
  QListWidgetItem* last = window.list()->item(window.list()->count() - 1);
  EXPECT_TRUE(window.list()->viewport()->rect().intersects(window.list()->visualItemRect(last)));
}

// Every text of every page and dialog: with LANG=zh_CN none is the English
// one, apart from names and numbers.
std::set<QString> Texts(QWidget* top) {
  std::set<QString> out;
  auto add = [&](QString t) {
    t = t.trimmed();
    t.remove('&');
    if (!t.isEmpty()) out.insert(t);
  };
  add(top->windowTitle());
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(top) && !qobject_cast<QMenu*>(w)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->placeholderText());
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    }
    if (auto* t = qobject_cast<QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
    }
    if (auto* m = qobject_cast<QMenu*>(w)) {
      add(m->title());
      for (QAction* a : m->actions()) add(a->text());
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      for (int c = 0; c < tree->columnCount(); ++c) add(tree->headerItem()->text(c));
      for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        for (int c = 0; c < tree->columnCount(); ++c) add(tree->topLevelItem(r)->text(c));
      }
    }
    if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int r = 0; r < list->count(); ++r) add(list->item(r)->text());
    }
  }
  return out;
}

std::set<QString> WalkEveryView(const admin::ToolPaths& paths, const std::string& services) {
  std::set<QString> all;
  auto take = [&](QWidget* w) {
    std::set<QString> t = Texts(w);
    all.insert(t.begin(), t.end());
  };
  Prompter quiet;
  quiet.ask = [](QWidget*, const QString&, const QString&, bool) { return false; };
  quiet.tell = [](QWidget*, const QString&, const QString&) {};
  platform::ServiceManager manager(services);
  admin::MainModel main_model(paths, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, quiet);
  take(&window);
  take(window.OpenSessions());
  take(window.OpenLog());
  admin::LangStrings lang(main_model.LanguageFile());
  admin::SheetModel model(paths);
  model.Prepare();
  SettingsSheet sheet(&model, lang, quiet, nullptr);
  for (int i = 0; i < sheet.tabs()->count(); ++i) {
    sheet.tabs()->setCurrentIndex(i);
    take(&sheet);
  }
  ShareDialog share(model.shares().RowValues(0).value_or(admin::ShareDialogValues{}), lang, nullptr);
  take(&share);
  UserDialog user(model.users().RowValues(5), lang, nullptr);
  take(&user);
  UserDialog memory(model.users().RowValues(6), lang, nullptr);
  take(&memory);
  ProxyDialog proxy(model.proxies().RowValues(0), lang, nullptr);
  take(&proxy);
  PasswordDialog password(lang, admin::CipherTexts{}, nullptr);
  take(&password);
  AboutDialog about(lang, nullptr);
  take(&about);
  return all;
}

TEST_F(GuiTest, ChineseWalkShowsNoEnglishText) {
  std::filesystem::copy_file(std::string(ORVEL_SOURCE_DIR) + "/config/adlang.ini", Config("adlang.ini"));
  std::filesystem::copy_file(std::string(ORVEL_SOURCE_DIR) + "/config/adlangen.ini", Config("adlangen.ini"));
  // Settings that bring out the optional summary lines, a share (the push
  // mark), active users and proxies.
  Write("set.ini",
        "[OrvSvrSet]\nLocalPasv_Disable=1\nAccount_Sha256=1\nFtp_StdClients=1\nShare_WideLinks=1\n"
        "TLS_RequireReuse=1\nUser_MaxPerIp=3\nTimer_Shutdown=2\nInternethttp_Disable=1\n"
        "PreRead_Enable=1\nFtpmd5_Disable=1\nPortMode_Disable=1\nFixDataConnect_Enable=1\n"
        "[OrvSetSimple]\nMode_GuestSimplest=1\n");
  Write("myshare.txt", "0:0:8888*films*" + paths_.base + "share/\r\n0:0*gone*/nowhere/at/all/\r\n");
  Write("myaccount.ini", "[User_friend]\nActive_Mode=1\nUser_Name=pal\nPass_Word=x\n");
  Write("myproxy.ini", "[Proxy_0]\nActive=1\nRemote_Mode=1\n");
  const char* saved = getenv("LC_ALL");
  std::string saved_value = saved ? saved : "";
  setenv("LC_ALL", "en_US.UTF-8", 1);
  std::set<QString> english = WalkEveryView(paths_, dir_.path() + "services");
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  std::set<QString> chinese = WalkEveryView(paths_, dir_.path() + "services");
  if (saved) {
    setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  ASSERT_GT(english.size(), 300u);
  // Names, numbers, addresses and the fixture's own data read the same in
  // both languages.
  const std::set<QString> names = {"Orvelcfg [3.80.1]", "FTP", "HTTP", "DDNS", "pal", "films", "gone",
                                   "Orvel", "IPv4", "IPv6", "SMTP", "POP3", "UPnP", "TLS/SSL"};
  QRegularExpression no_words("^[^A-Za-z]*$");  // numbers, symbols, Chinese
  QRegularExpression data("^(/|\\*{8}|--|[0-9a-f:.]+$)");
  std::vector<std::string> english_left;
  for (const QString& t : chinese) {
    if (english.count(t) == 0 || names.count(t) || no_words.match(t).hasMatch() ||
        data.match(t).hasMatch()) {
      continue;
    }
    english_left.push_back(S(t));
  }
  EXPECT_TRUE(english_left.empty()) << [&] {
    std::string all;
    for (const std::string& t : english_left) all += "  \"" + t + "\"\n";
    return all;
  }();
}

// The live views against the real server: a curl download over FTP and an
// HTTP range request show in the sessions list with their address and
// growing bytes; the log view shows a login made after it opened; an FTP
// session can be disconnected from the list.
TEST_F(GuiTest, LiveViewsShowTransfersAndNewLogLines) {
  uint16_t port = FreePort(), http_port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_NE(http_port, 0);
  Write("set.ini", "[OrvSvrSet]\nPort_Service=" + std::to_string(port) +
                       "\nPort_Serviceipv6=" + std::to_string(port) +
                       "\nHttp_serviceport=" + std::to_string(http_port) +
                       "\nHttp_serviceportipv6=" + std::to_string(FreePort()) +
                       "\nPort_FixDataConnect=" + std::to_string(FreePort()) +
                       "\nPort_FixDataConnectIPV6=" + std::to_string(FreePort()) +
                       "\nReport_Disable=1\nLog_Level=11\nDebugMode_Enable=1\nFtp_StdClients=1\n"
                       // The body in paced pieces, so its bytes count up while it runs.
                       "Http_speedlimit=300000\n");
  Write("myaccount.ini",
        "[User_admin]\nActive_Mode=1\nAccess_Level=9\nAccess_OutLevel=9\nUser_Name=admin\nPass_Word=old\n"
        "[User_friend]\nActive_Mode=1\nAccess_Level=9\nUser_Name=pal\nPass_Word=friendly\n"
        // Paced pieces again, so the session's bytes count up while it runs.
        "Access_speedlimit=300000\n");
  Write("myshare.txt", "0:0*pub*" + paths_.base + "share/\r\n");
  {
    std::ofstream big(paths_.base + "share/big.bin", std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 48; ++i) big << block;
  }
  std::string sanitizer = paths_.base + "sanitizer";
  setenv("ASAN_OPTIONS", ("detect_leaks=1:log_path=" + sanitizer).c_str(), 1);
  setenv("UBSAN_OPTIONS", ("print_stacktrace=1:log_path=" + sanitizer).c_str(), 1);
  platform::ServiceManager manager(dir_.path() + "services");
  admin::MainModel main_model(paths_, &manager);
  RecordingLauncher launcher;
  MainWindow window(&main_model, &launcher, prompter_);
  window.action(MainWindow::kInstall)->trigger();
  window.action(MainWindow::kStart)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Running"));
  {
    FtpConnection probe;
    ASSERT_TRUE(ConnectSoon(probe, port));
  }

  LogView* log = window.OpenLog();
  SessionsView* sessions = window.OpenSessions();
  sessions->user->setText("admin");
  sessions->password->setText("wrong");
  EXPECT_FALSE(sessions->ConnectNow());
  EXPECT_TRUE(sessions->password->text().isEmpty());  // never kept in the field
  sessions->password->setText("old");
  ASSERT_TRUE(sessions->ConnectNow()) << S(sessions->status->text());

  // A link for the HTTP request.
  FtpConnection ftp;
  ftp.set_timeout_ms(10000);
  ASSERT_TRUE(ftp.Connect("127.0.0.1", port));
  ASSERT_EQ(ftp.Login("admin", "old", LoginProofForm::kPlain).code, 230);
  FtpReply map = ftp.Command("MAPF /pub/big.bin");
  ASSERT_TRUE(map.positive()) << map.Text();
  std::string link(map.last_line().substr(4));

  std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(port) + "/pub/big.bin";
  std::string http_url = "http://127.0.0.1:" + std::to_string(http_port) + "/" + link;
  Child ftp_curl({"curl", "-s", "--limit-rate", "400k", "-u", "pal:friendly", "-o", "/dev/null", ftp_url});
  Child http_curl({"curl", "-s", "--limit-rate", "400k", "-r", "1048576-", "-o", "/dev/null", http_url});
  auto find = [&](bool http) -> std::optional<admin::LiveSession> {
    for (const admin::LiveSession& s : sessions->source().sessions()) {
      if (s.http == http && (http || s.user == "pal") && s.bytes > 0) return s;
    }
    return std::nullopt;
  };
  std::optional<admin::LiveSession> ftp_first, http_first;
  testing::WaitUntil(
      [&] {
        sessions->Refresh();
        ftp_first = find(false);
        http_first = find(true);
        return ftp_first && http_first;
      },
      testing::kWaitDeadlineMs, 50);
  ASSERT_TRUE(ftp_first.has_value());
  ASSERT_TRUE(http_first.has_value());
  EXPECT_EQ(ftp_first->address, "127.0.0.1");
  EXPECT_EQ(http_first->address, "127.0.0.1");
  EXPECT_EQ(http_first->command_code, 206);  // the range answer
  // Both transfers go on: their counts grow and the FTP one shows a rate.
  std::optional<admin::LiveSession> ftp_later, http_later;
  testing::WaitUntil(
      [&] {
        sessions->Refresh();
        ftp_later = find(false);
        http_later = find(true);
        return ftp_later && http_later && ftp_later->bytes > ftp_first->bytes &&
               http_later->bytes > http_first->bytes && ftp_later->rate > 0;
      },
      testing::kWaitDeadlineMs, 100);
  ASSERT_TRUE(ftp_later && http_later);
  EXPECT_GT(ftp_later->bytes, ftp_first->bytes);
  EXPECT_GT(http_later->bytes, http_first->bytes);
  EXPECT_GT(ftp_later->rate, 0);
  // The list shows them: the user's name and the address.
  bool shown = false;
  for (int r = 0; r < sessions->list->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = sessions->list->topLevelItem(r);
    shown |= item->text(1) == "pal" && item->text(2) == "127.0.0.1";
  }
  EXPECT_TRUE(shown);
  // A picture of the list with the two transfers, for a person to look at.
  std::filesystem::create_directories(ORVEL_BIN_DIR "screenshots");
  sessions->grab().save(ORVEL_BIN_DIR "screenshots/sessions_live.png", "PNG");

  // Disconnect this session: the FTP download ends.
  for (int r = 0; r < sessions->list->topLevelItemCount(); ++r) {
    if (sessions->list->topLevelItem(r)->text(1) == "pal") {
      sessions->list->setCurrentItem(sessions->list->topLevelItem(r));
    }
  }
  ASSERT_TRUE(sessions->kill_button->isEnabled());
  sessions->kill_button->click();
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        sessions->Refresh();
        return !find(false).has_value();
      },
      testing::kWaitDeadlineMs, 50));
  http_curl.Stop();
  ftp_curl.Stop();

  // A login after the log view opened shows in it.
  {
    FtpConnection later;
    later.set_timeout_ms(10000);
    ASSERT_TRUE(later.Connect("127.0.0.1", port));
    EXPECT_EQ(later.Login("pal", "friendly", LoginProofForm::kPlain).code, 230);
    later.Quit();
  }
  log->filter->setText("pal");
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        log->Poll();
        return log->text->toPlainText().contains("pal");
      },
      testing::kWaitDeadlineMs * 2, 50))
      << S(log->text->toPlainText());

  sessions->source().Disconnect();
  ftp.Quit();
  window.action(MainWindow::kStop)->trigger();
  ASSERT_TRUE(WaitStatus(window, "Server status: Stopped"));
  window.action(MainWindow::kUninstall)->trigger();
  for (const auto& entry : std::filesystem::directory_iterator(paths_.base)) {
    EXPECT_EQ(entry.path().filename().string().rfind("sanitizer", 0), std::string::npos)
        << ReadAll(entry.path().string());
  }
}

}  // namespace
}  // namespace orvel::gui
