// The main window's quick actions without a toolkit: firewall rules for the
// server's ports, opening the configuration files and the report, the
// companion programs, the web page, sharing all disks and simple mode. The
// window asks the questions; these do the work and give the list lines.
#ifndef ORVEL_ADMIN_QUICK_ACTIONS_H_
#define ORVEL_ADMIN_QUICK_ACTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/lang_strings.h"
#include "admin/main_model.h"
#include "platform/desktop.h"
#include "platform/firewall.h"
#include "platform/mounts.h"

namespace orvel::admin {

// The six firewall ports: each read from set.ini when it exists and within
// its accepted range, else its default.
struct FirewallPorts {
  uint16_t ftp4 = 21, ftp6 = 21, http4 = 80, http6 = 80, fixed4 = 2020, fixed6 = 2020;
};
FirewallPorts ReadFirewallPorts(const std::string& settings_path);

// The rules in their order: the server program, the six ports (IPv4 then
// IPv6), and the home companion program when it exists.
std::vector<platform::FirewallRule> FirewallRulesFor(const ToolPaths& paths);

// Adds the rules through the host's front end; returns the list lines.
// The lines are texts of the language file's Tool_Words.
std::vector<std::string> AddServerFirewallRules(const ToolPaths& paths,
                                                platform::FirewallFrontEnd front_end, bool as_root,
                                                platform::ProgramLauncher* launcher,
                                                const LangStrings& lang = LangStrings());

// xdg-open of config/myaccount.ini, config/myshare.txt and config/set.ini.
void OpenSettingsFiles(const ToolPaths& paths, platform::ProgramLauncher* launcher);
// Starts `name` (Dskprobe, Netprobe) from the executables' folder when it
// is there; false otherwise.
bool StartCompanion(const ToolPaths& paths, const std::string& name,
                    platform::ProgramLauncher* launcher);
// xdg-open of config/report.txt when it exists.
bool OpenReport(const ToolPaths& paths, platform::ProgramLauncher* launcher);
// The maker's web page.
inline constexpr char kWebPage[] = "https://orvel.example/cn/index.htm";
void OpenWebPage(platform::ProgramLauncher* launcher);

// Share all disks. The refusal while the service runs comes first
// (nullopt: go on and ask).
std::optional<std::string> ShareAllDisksRefusal(int status_code,
                                                const LangStrings& lang = LangStrings());
// The disks to share: local disk mounts except "/" and the one holding the
// tool's base folder, each with map name "Driver_" + its last component.
struct DiskShare {
  std::string name;
  std::string path;
};
std::vector<DiskShare> DisksToShare(const std::vector<platform::MountEntry>& local_mounts,
                                    const std::vector<platform::MountEntry>& all_mounts,
                                    const std::string& base);
// Keeps the old share file as config/mysharebk.txt and writes the new one;
// returns the list lines.
std::vector<std::string> WriteAllDiskShares(const ToolPaths& paths,
                                            const std::vector<DiskShare>& disks,
                                            const LangStrings& lang = LangStrings());

// Simple mode is allowed: neither marker file (safeserver.set,
// safeserver.txt) exists and the service is not running.
bool SimpleModeAllowed(const ToolPaths& paths, int status_code);
// Sets Mode_GuestSimplest to 1 when it reads 0. False when the file could
// not be written.
bool EnableSimpleMode(const ToolPaths& paths);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_QUICK_ACTIONS_H_
