// Reading and writing config/myproxy.ini for the administrator tool.
#include "admin/proxy_store.h"

#include "config/ini_rw.h"
#include "platform/file.h"

namespace orvel::admin {
namespace {

// Section names run from ProxyLink_0 to ProxyLink_19; for example, Section(3) gives "ProxyLink_3".
std::string Section(int n) { return "ProxyLink_" + std::to_string(n); }

}  // namespace

void ReadProxies(const std::string& path, ProxyStore* store) {
  // Every entry is reset to its defaults first, so if the file cannot be opened, all twenty
  // entries keep present false and download_level -1.
  store->fill(ProxyEntry());
  WL_IniRW ini;
  if (!ini.Open(path, WL_IniRW::kToolPieceChars)) return;
  for (int n = 0; n < kProxyEntries; ++n) {
    std::string sec = Section(n);
    ProxyEntry& e = (*store)[static_cast<size_t>(n)];
    e.active = ini.GetInt(sec, "Active_Status", 0) != 0;
    e.download_level = ini.GetInt(sec, "Download_Level", 0);
    e.remote_mode = ini.GetInt(sec, "Remote_Mode", 0) != 0;
    e.pass = ini.GetUint64(sec, "Num_Pass", 0);
    ini.GetString(sec, "Alias_Name", 80, &e.alias);
    ini.GetString(sec, "Proxy_Url", 260, &e.url);
    // present marks that the entry came from an opened file, whichever keys its section actually
    // had.
    e.present = true;
    // Example: Alias_Name=box with Remote_Mode=1 and no Proxy_Url leaves the entry inactive, even
    // when Active_Status=1.
    if (e.alias.empty() || (e.remote_mode && e.url.empty())) e.active = false;
  }
}

bool WriteProxies(const std::string& path, const ProxyStore& store) {
  WL_IniRW ini;
  // A failed open only aborts when the file exists; a missing file is written fresh from the
  // store.
  if (!ini.Open(path, WL_IniRW::kToolPieceChars) && platform::PathExists(path)) return false;
  for (int n = 0; n < kProxyEntries; ++n) {
    std::string sec = Section(n);
    const ProxyEntry& e = store[static_cast<size_t>(n)];
    bool ok = ini.SetInt(sec, "Active_Status", e.active ? 1 : 0) &&
              ini.SetInt(sec, "Download_Level", e.download_level) &&
              ini.SetInt(sec, "Remote_Mode", e.remote_mode ? 1 : 0) &&
              ini.SetUint64(sec, "Num_Pass", e.pass) && ini.SetString(sec, "Alias_Name", e.alias) &&
              ini.SetString(sec, "Proxy_Url", e.url);
    // The first failed set returns before Save, so nothing is written to disk.
    if (!ok) return false;
  }
  return ini.Save(path, 0600);
}

}  // namespace orvel::admin
