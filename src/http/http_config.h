// The HTTP service's settings as it runs with them: the values of set.ini
// after the limits the service applies when it starts (ports, session and
// thread counts, map items, time-outs, the speed limit), gathered once so the
// threads read plain fields.
#ifndef ORVEL_HTTP_HTTP_CONFIG_H_
#define ORVEL_HTTP_HTTP_CONFIG_H_

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "http/map_table.h"

namespace orvel::http {

// Session count bounds applied at start.
inline constexpr int kMinHttpSessions = 68;
inline constexpr int kMaxHttpSessions = 136;
inline constexpr int kMaxHttpPoolThreads = 32;
// The send time-out when Enable_HttpSndTimeout is off, and its start bounds.
inline constexpr int64_t kDefaultSendTimeoutSeconds = 1230;
inline constexpr int64_t kMinSendTimeoutSeconds = 150;
inline constexpr int64_t kMaxSendTimeoutSeconds = 3600;
// Http_speedlimit outside this window is no limit.
inline constexpr int64_t kMinSpeedLimitSetting = 81920;
inline constexpr int64_t kMaxSpeedLimitSetting = 100000000;
// Socket_Sendtimeoutsecs applies from this value on.
inline constexpr uint32_t kMinSocketSendTimeout = 300;

// A plain value; filled on the service main thread before Start and read
// without locks by the service's threads afterwards.
struct HttpServiceConfig {
  bool ipv4 = false;  // Ipv4_Enable
  bool ipv6 = false;  // Ipv6_Enable
  bool ipv4_tls = false;  // Http_ipv4ssl
  bool ipv6_tls = false;  // Http_ipv6ssl
  uint16_t port4 = 80;
  uint16_t port6 = 80;
  int session_count = kMinHttpSessions;
  int pool_size = 6;  // pooled session threads (slots 0 ... pool_size - 1)
  int pool_blocks = 10;  // 512 KiB buffers in the service's pool
  int map_items = 0;
  int64_t send_timeout_seconds = kDefaultSendTimeoutSeconds;
  int64_t speed_limit = 0;  // bytes per second; 0: none
  bool keep_alive = false;  // Http_KeepAlive
  // User_MaxPerIp: connections one address may hold at once (FTP and HTTP
  // alike); 0 is no limit.
  int max_per_address = 0;
  bool protect = false;     // HttpProtect_Enable
  bool record = false;      // Iprecord_Enable
  bool record_loginip = false;
  int nettype4 = 0;
  int nettype6 = 0;
  uint64_t shake_code = 0;  // Code_Shake
  int socket_send_timeout = 0;  // seconds; 0: none
  bool keep_awake = false;      // Enable_Winsleepmode
  bool thread_high = false;
  int log_level = 0;
  bool debug_log = false;
  int64_t log_flush_interval = 0;  // 0: the log's default
  std::string log_folder;          // ends in "/"; the log is log_folder + "config/wlog.txt"
  std::string certificate_file;    // HttpTLS_certificatefile (both or neither)
  std::string private_key_file;
  std::string private_key_pass;
  MapTableConfig map;  // log fields are filled by the service
  // A plain file without a speed limit goes out through sendfile(). Not a
  // setting: the benchmark turns it off to compare with the read-and-send
  // loop, which clients cannot tell apart from it.
  bool use_sendfile = true;
  // Not a setting either: a fixed send buffer for every session (bytes),
  // for the benchmark's comparison with the kernel's autotuning. 0: only a
  // session under a speed limit gets one (kListenerSendBuffer).
  int fixed_send_buffer = 0;
};

// The session count: 2 x User_Max + 5 with both families on, else the
// start's User_Max + 12 (Settings::http_session_count once the start has
// corrected the settings); then fewer than kMinHttpSessions becomes
// kMinHttpSessions and more than kMaxHttpSessions becomes kMaxHttpSessions.
int HttpSessionCount(const Settings& s);
// ThreadPool_Http at start: at least half the session count gives
// session count / 3 + 2; at most kMaxHttpPoolThreads.
int HttpPoolSize(int configured, int session_count);
// Httpmempool_blocks: raised to pool size + 1, and above 16 to session
// count + 1.
int HttpPoolBlocks(uint32_t configured, int pool_size, int session_count);
// The send time-out in seconds.
int64_t HttpSendTimeout(bool enabled, int64_t configured);

// Everything from the settings; `log_folder` is the server's log folder.
HttpServiceConfig HttpConfigFromSettings(const Settings& s, const std::string& log_folder);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_HTTP_CONFIG_H_
