// The main window without a toolkit: the service status code and what the
// menus and the status line show for it, the service commands, and the
// lines of the address and settings list.
#ifndef ORVEL_ADMIN_MAIN_MODEL_H_
#define ORVEL_ADMIN_MAIN_MODEL_H_

#include <functional>
#include <string>
#include <vector>

#include "admin/lang_strings.h"
#include "config/ini_rw.h"
#include "platform/endpoint.h"
#include "platform/service.h"

namespace orvel::admin {

// Service status codes.
inline constexpr int kStatusNoManager = -1;
inline constexpr int kStatusNotInstalled = 0;
inline constexpr int kStatusQueryFailed = -2;
inline constexpr int kStatusStopped = 1;
inline constexpr int kStatusRunning = 2;
inline constexpr int kStatusPaused = 3;
inline constexpr int kStatusOther = -3;

// The status code of the service in `manager`.
int QueryServiceCode(const platform::ServiceControl& manager);

// What the four service commands and the status line show for a code.
struct MenuState {
  bool install = false;
  bool start = false;
  bool stop = false;
  bool uninstall = false;
  std::string status_text;
};

// The main window's texts from the language file.
struct MainTexts {
  std::string not_installed = "Server status: Not installed.";
  std::string stopped = "Server status: Stopped";
  std::string running = "Server status: Running";
  std::string menu_title = "Orvl";
  // Install, Start, Stop, Uninstall, Config, Exit.
  std::vector<std::string> menu_items = {"&Install", "&Start",     "Sto&p",
                                         "&Uninstall", "&Config", "E&xit"};
};
MainTexts LoadMainTexts(const LangStrings& lang);

MenuState MenuStateFor(int code, const MainTexts& texts);

// "Orvelcfg [3.80.1]".
std::string MainTitle();

// The IPv6 line of one address ("%x:%x:...", tagged local or Internet;
// Chinese tags when `prc_locale`).
std::string Ipv6Line(const std::string& label, const platform::Endpoint& a, bool prc_locale);
// The summary lines of a settings document, in their order, and the
// key-help lines; or the single warning when `settings` is null.
std::vector<std::string> SettingsLines(const WL_IniRW* settings, const LangStrings& lang);

// Where the tool finds things: the base folder of the installation
// (ORVEL_BASE_DIR, else the executable's folder) and the folder of the
// executables.
struct ToolPaths {
  std::string base;       // ends in "/"
  std::string image_dir;  // ends in "/"
  std::string File(std::string_view rel) const { return base + std::string(rel); }
};
ToolPaths CurrentToolPaths();

// The main window's state and commands. Not thread-safe (the window's
// thread only).
class MainModel {
 public:
  MainModel(ToolPaths paths, platform::ServiceControl* manager);

  const ToolPaths& paths() const { return paths_; }
  std::string LanguageFile() const;

  // Re-reads the status code; the menus and status line follow.
  int Refresh();
  int code() const { return code_; }
  MenuState State() const;

  // The list: the title line on the first build only, the addresses, the
  // settings summary.
  std::vector<std::string> BuildList();

  // Install (only while not installed; `auto_start` is the answer to the
  // start-type question), Start (after a service still stopping, which
  // shows as stopped, has stopped), Stop, Uninstall. Each refreshes the
  // status afterwards.
  void Install(bool auto_start);
  void Start();
  void Stop();
  void Uninstall();

  // A save of the configuration failed: the status line says so (after the
  // service status) until a later save succeeds.
  void SetSaveError(std::string message) { save_error_ = std::move(message); }
  const std::string& save_error() const { return save_error_; }

  // Waits of the commands; tests shorten them.
  std::function<void(int ms)> sleep;

 private:
  ToolPaths paths_;
  platform::ServiceControl* manager_;
  int code_ = kStatusNotInstalled;
  // The server's message: why its last start failed, or what it cannot do
  // while running.
  std::string stop_reason_;
  bool first_build_ = true;
  std::string save_error_;
};

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_MAIN_MODEL_H_
