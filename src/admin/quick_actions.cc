// The quick actions of the main window.
#include "admin/quick_actions.h"

#include "admin/service_control.h"
#include "admin/tool_words.h"
#include "config/ini_rw.h"
#include "config/settings.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// Reads key from section OrvSvrSet and falls back to def when the value lies outside lo..hi. For
// example, Port_Service=0 or 65535 gives 21, and Port_FixDataConnect=80 gives 2020 because fixed
// ports start at 1025.
uint16_t Port(const WL_IniRW& ini, std::string_view key, uint16_t def, int lo, int hi) {
  int v = ini.GetInt("OrvSvrSet", key, def);
  return (v < lo || v > hi) ? def : static_cast<uint16_t>(v);
}

}  // namespace

FirewallPorts ReadFirewallPorts(const std::string& settings_path) {
  FirewallPorts p;
  WL_IniRW ini;
  // A file that cannot be opened yields the struct's defaults, which equal the fallbacks passed to
  // Port below.
  if (!ini.Open(settings_path, WL_IniRW::kToolPieceChars)) return p;
  p.ftp4 = Port(ini, "Port_Service", 21, 1, 65534);
  p.ftp6 = Port(ini, "Port_Serviceipv6", 21, 1, 65534);
  p.http4 = Port(ini, "Http_serviceport", 80, 1, 65534);
  p.http6 = Port(ini, "Http_serviceportipv6", 80, 1, 65534);
  p.fixed4 = Port(ini, "Port_FixDataConnect", 2020, 1025, 65534);
  p.fixed6 = Port(ini, "Port_FixDataConnectIPV6", 2020, 1025, 65534);
  return p;
}

std::vector<platform::FirewallRule> FirewallRulesFor(const ToolPaths& paths) {
  FirewallPorts p = ReadFirewallPorts(paths.File(kSettingsFile));
  // The first rule names the server program with port 0; each later rule has an empty program and
  // one port, with family 4 or 6.
  std::vector<platform::FirewallRule> rules = {
      {"Orveld_Prog", ServerImagePath(paths.image_dir), 0, 4},
      {"OrveldTcp21_openv4", "", p.ftp4, 4},
      {"OrveldTcp8080_openv4", "", p.http4, 4},
      {"OrveldTcp2020_openv4", "", p.fixed4, 4},
      {"OrveldTcp21_open6", "", p.ftp6, 6},
      {"OrveldTcp8080_open6", "", p.http6, 6},
      {"OrveldTcp2020_open6", "", p.fixed6, 6},
  };
  std::string home = paths.image_dir + "Orvhome";
  // The home companion's rule is added only when something named Orvhome exists in the
  // executables' folder, so the list has seven or eight rules.
  if (platform::PathExists(home)) rules.push_back({"Orvhome_Prog", home, 0, 4});
  return rules;
}

std::vector<std::string> AddServerFirewallRules(const ToolPaths& paths,
                                                platform::FirewallFrontEnd front_end, bool as_root,
                                                platform::ProgramLauncher* launcher,
                                                const LangStrings& lang) {
  std::vector<platform::FirewallRule> rules = FirewallRulesFor(paths);
  std::vector<std::string> lines;
  // One list line per rule is built before anything runs: port rules show name, port and ipv4 or
  // ipv6, while program rules show only the name; %1..%3 take the braced values in order.
  for (const platform::FirewallRule& r : rules) {
    lines.push_back(r.program.empty()
                        ? ToolWord(lang, "Fw_Port", "Firewall rule %1: tcp port %2 (%3)",
                                   {r.name, std::to_string(r.port), r.family == 6 ? "ipv6" : "ipv4"})
                        : ToolWord(lang, "Fw_Program", "Firewall rule %1: opened through its ports",
                                   {r.name}));
  }
  // A zero result is treated as the command not starting; the per-rule lines are still returned,
  // followed by the failure line.
  if (platform::AddFirewallRules(rules, front_end, as_root, launcher) == 0) {
    lines.push_back(ToolWord(lang, "Fw_Failed", "Failed to start the firewall command"));
  }
  return lines;
}

void OpenSettingsFiles(const ToolPaths& paths, platform::ProgramLauncher* launcher) {
  // These are three separate xdg-open launches; their results are not checked, so the caller
  // learns nothing of failures.
  for (const char* rel : {"config/myaccount.ini", "config/myshare.txt", "config/set.ini"}) {
    launcher->Launch({"xdg-open", paths.File(rel)});
  }
}

bool StartCompanion(const ToolPaths& paths, const std::string& name,
                    platform::ProgramLauncher* launcher) {
  std::string program = paths.image_dir + name;
  // Only an existing regular file is launched; otherwise the result comes from the launcher.
  if (!platform::IsRegularFile(program)) return false;
  return launcher->Launch({program});
}

bool OpenReport(const ToolPaths& paths, platform::ProgramLauncher* launcher) {
  std::string report = paths.File("config/report.txt");
  // A missing or unreadable report gives false without launching anything.
  if (!platform::IsReadableFile(report)) return false;
  return launcher->Launch({"xdg-open", report});
}

void OpenWebPage(platform::ProgramLauncher* launcher) { launcher->Launch({"xdg-open", kWebPage}); }

std::optional<std::string> ShareAllDisksRefusal(int status_code, const LangStrings& lang) {
  // Only the running status refuses; every other status code returns nullopt, so the window goes
  // on to ask.
  if (status_code == kStatusRunning) {
    return ToolWord(lang, "Share_Running", "Service is running now, can not rewrite setting file");
  }
  return std::nullopt;
}

std::vector<DiskShare> DisksToShare(const std::vector<platform::MountEntry>& local_mounts,
                                    const std::vector<platform::MountEntry>& all_mounts,
                                    const std::string& base) {
  // The mount holding base is looked up among all mounts, not just the local ones, and that mount
  // point is skipped below.
  std::string tool_mount = platform::MountPointOf(base, all_mounts);
  std::vector<DiskShare> out;
  for (const platform::MountEntry& m : local_mounts) {
    if (m.mount_point == "/" || m.mount_point == tool_mount) continue;
    // The map name takes the text after the last slash: /media/usb gives Driver_usb with path
    // /media/usb/.
    std::string last = m.mount_point.substr(m.mount_point.rfind('/') + 1);
    std::string path = m.mount_point + "/";
    out.push_back({"Driver_" + last, path});
  }
  return out;
}

std::vector<std::string> WriteAllDiskShares(const ToolPaths& paths,
                                            const std::vector<DiskShare>& disks,
                                            const LangStrings& lang) {
  std::vector<std::string> lines;
  std::string share = paths.File(kShareFile);
  std::string backup = paths.File(kShareBackupFile);
  // The previous backup is removed and the current share file is renamed over it before writing;
  // neither result is checked, and if the write fails the old shares remain only in the backup.
  platform::RemoveFile(backup);
  platform::RenameFile(share, backup);
  // The first line is a comment giving the record layout; records and the end line use CRLF
  // endings.
  std::string out = ";;donwload:upload*mapname*real_path;\r\n";
  lines.push_back("---------------");
  for (const DiskShare& d : disks) {
    std::string record = "0:0*" + d.name + "*" + d.path;
    lines.push_back(record);
    record += "\r\n";
    // A record longer than 1999 bytes with its CRLF is kept out of the file, though it already
    // appears in the list lines.
    if (record.size() > 1999) continue;
    out += record;
  }
  out += ";End \r\n";
  if (!platform::WriteFileAtomic(share, out, 0644)) {
    lines.push_back(ToolWord(lang, "Share_WriteFailed", "Failed to write config/myshare.txt"));
  }
  return lines;
}

bool SimpleModeAllowed(const ToolPaths& paths, int status_code) {
  // Either marker file blocks simple mode, whatever the service status.
  if (platform::PathExists(paths.File("safeserver.set")) ||
      platform::PathExists(paths.File("safeserver.txt"))) {
    return false;
  }
  return status_code != kStatusRunning;
}

bool EnableSimpleMode(const ToolPaths& paths) {
  std::string path = paths.File(kSettingsFile);
  WL_IniRW ini;
  if (!ini.Open(path, WL_IniRW::kToolPieceChars) && platform::PathExists(path)) return false;
  // Any nonzero value counts as already on, so nothing is saved and the call succeeds.
  if (ini.GetInt(kSecSimple, "Mode_GuestSimplest", 0) != 0) return true;
  if (!ini.SetInt(kSecSimple, "Mode_GuestSimplest", 1)) return false;
  return ini.Save(path, 0600);
}

}  // namespace orvel::admin
