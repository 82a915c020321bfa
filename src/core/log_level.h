// The Log_Level thresholds: each kind of log line is written only when the
// configured level reaches its threshold.
#ifndef ORVEL_CORE_LOG_LEVEL_H_
#define ORVEL_CORE_LOG_LEVEL_H_

namespace orvel {

// Service start and exit, start errors, mail thread start, timer shutdown,
// user logins.
inline constexpr int kLogBasic = 1;
// Mail and DDNS progress.
inline constexpr int kLogMailDdns = 2;
// Session kills and session exits.
inline constexpr int kLogKills = 5;
// Firewall refusals at login, download details.
inline constexpr int kLogFirewall = 8;
// Per-command details of worker commands, TLS handshake results.
inline constexpr int kLogCommands = 10;
// New connections, the transfer type warning.
inline constexpr int kLogConnections = 11;
// Every command and reply, the detailed stop lines ("above 99").
inline constexpr int kLogTraffic = 100;

// The level as configured: negative values count as 0 (nothing logged).
constexpr int NormalizeLogLevel(int configured) { return configured < 0 ? 0 : configured; }

// True when lines of `threshold` are written at `log_level`.
constexpr bool LogAt(int log_level, int threshold) { return log_level >= threshold; }

}  // namespace orvel

#endif  // ORVEL_CORE_LOG_LEVEL_H_
