// The FTP service's configuration and tables: the settings, the account,
// share and proxy tables, the logs, the firewalls and connection records,
// and the values fixed at the start (greeting, base folder, start time,
// server nonce and counter). Written only during the start, read without
// locks afterwards (the account and proxy tables change only under their
// locks in FtpGuards).
#ifndef ORVEL_FTP_SHARED_CONFIG_H_
#define ORVEL_FTP_SHARED_CONFIG_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "config/accounts.h"
#include "config/proxies.h"
#include "config/settings.h"
#include "config/shares.h"
#include "core/log.h"
#include "protect/ip_firewall.h"
#include "protect/net_record.h"

namespace orvel::ftp {

struct FtpConfig {
  const Settings* settings = nullptr;
  WL_Log* main_log = nullptr;
  AccountTable* accounts = nullptr;
  const ShareTable* shares = nullptr;
  ProxyTable* proxies = nullptr;
  WL_IPFireWall* firewall = nullptr;       // the FTP instance
  WL_IPFireWall* http_firewall = nullptr;  // cleared by CIPW and a login
  FtpNetRecords* records = nullptr;        // null when records are off
  // The HTTP service's visitor lists (null when off).
  HttpNetRecords* http_records = nullptr;
  // The server's logs that DLOG empties (the main log is above).
  WL_Log* http_log = nullptr;

  std::atomic<uint64_t>* server_nonce = nullptr;
  uint32_t server_counter = 0;
  std::string greeting;
  // The server's start time and base folder (snapshot files).
  int64_t start_time = 0;
  std::string base_dir;

  int log_level() const { return settings->log_level; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SHARED_CONFIG_H_
