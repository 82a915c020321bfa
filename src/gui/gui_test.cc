// Tests of the Qt layer on the offscreen platform: the settings sheet's
// controls written by OK, refusals and a failed save in the status line,
// and the main window driving the real server through Install, Start,
// Stop and Uninstall, then a port and an account changed in the sheet and
// used by a login after a restart.
#include <QApplication>
#include <QShortcut>
#include <QLineEdit>
#include <QComboBox>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/sheet_model.h"
#include "client/ftp_connection.h"
#include "config/ini_rw.h"
#include "core/test_temp_dir.h"
#include "gtest/gtest.h"
#include "gui/editor_dialogs.h"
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
    if (s4.Bind(platform::NetAddress::Loopback(4, port)) &&
        s6.Bind(platform::NetAddress::Loopback(6, port))) {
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
  EXPECT_EQ(told_[0], "Please enter an integer between 0 and 64.");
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

bool WaitStatus(MainWindow& window, const std::string& want, int timeout_ms = 30000) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    window.RefreshStatus();
    if (S(window.StatusText()) == want) return true;
    platform::SleepMs(100);
  }
  return false;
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
  EXPECT_EQ(questions_.back(), "Install service auto start on windows boot?[Yes/No]");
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
    ASSERT_TRUE(ftp.Connect("127.0.0.1", port)) << ftp.error();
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
    ASSERT_TRUE(ftp.Connect("127.0.0.1", new_port)) << ftp.error();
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

}  // namespace
}  // namespace orvel::gui
