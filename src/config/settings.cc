// Loading and saving config/set.ini through the key table, the built-in
// values, the derived values and the start corrections.
#include "config/settings.h"

#include "config/ini_rw.h"
#include "config/settings_keys.h"
#include "platform/file.h"

namespace orvel {
namespace {

// set.ini holds the mail password and the TLS key pass phrases.
constexpr unsigned kSettingsFileMode = 0600;

void ComputeDerived(Settings* s) {
  s->http_session_count =
      (s->ipv4_enable && s->ipv6_enable) ? 2 * s->user_max + 5 : s->user_max + 8;
}

}  // namespace

bool UpnpWanted(const Settings& s) {
  return s.upnp_enable && (s.nettype_ipv4 != 1 || s.localupnp_enable);
}

void ResetToBuiltIn(Settings* s, const std::string& base_dir) {
  *s = Settings();
  s->base_dir = base_dir;
  s->authtlsprompt_disable = true;
  s->ddnsread_enable = true;
  s->internethttp_disable = true;
  s->usign_enable = true;
  s->antipassattack_enable = true;
  s->nettype_ipv4 = 1;
  s->nettype_ipv6 = 1;
  s->timeout_login = 70;
  s->timeout_command = 85;
  s->threadpool_ftpipv4 = 2;
  s->threadpool_ftpipv6 = 2;
  s->threadpool_http = 3;
  s->ftpmempool_blocks = 0;
  s->httpmempool_blocks = 0;
}

void LoadSettings(const std::string& path, const std::string& base_dir, Settings* s) {
  ResetToBuiltIn(s, base_dir);
  WL_IniRW ini;
  // Open refuses a missing file and anything but a regular file (without
  // blocking on a FIFO); the built-in values then stand.
  if (ini.Open(path)) {
    for (const SettingKey& row : SettingKeys()) ReadSettingKey(ini, row, s);
  }
  ComputeDerived(s);
}

bool SaveSettings(const std::string& path, const Settings& s) {
  WL_IniRW ini;
  // A file that is there but cannot be read would be replaced by the written
  // keys alone, losing everything set by hand: refuse instead.
  if (!ini.Open(path, WL_IniRW::kToolPieceChars) && platform::PathExists(path)) return false;
  for (const SettingKey& row : SettingKeys()) {
    if ((row.flags & kSettingWritten) == 0) continue;
    if (!ini.SetString(row.section, row.key, SettingValueText(row, s))) return false;
  }
  return ini.Save(path, kSettingsFileMode);
}

void ApplyStartCorrections(Settings* s) {
  for (int32_t* pool : {&s->threadpool_ftpipv4, &s->threadpool_ftpipv6}) {
    if (2 * *pool >= s->user_max) *pool = s->user_max / 3 + 1;  // not below half
  }
  if (s->ipv4_enable && s->ipv6_enable) {
    s->http_session_count = 2 * s->user_max + 5;
  } else {
    s->http_session_count = s->user_max + 12;
  }
  s->port20_mode = false;
  s->joint_transfer = true;
  s->net_smartclose = false;
}

}  // namespace orvel
