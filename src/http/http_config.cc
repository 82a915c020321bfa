// The start limits of the HTTP service's settings.
#include "http/http_config.h"

#include "core/log_level.h"
#include "core/mem_pool.h"
#include "http/mime.h"

namespace orvel::http {

// A setting of 0 or below is derived from User_Max in 64 bits, so doubling a large User_Max cannot
// overflow. For example, User_Max 63 with both families gives 2 x 63 + 5 = 131, and with one
// family 63 + 12 = 75. Any result is then held to 68 ... 136.
int HttpSessionCount(const Settings& s) {
  int64_t count = s.http_session_count;
  if (count <= 0) {
    count = s.ipv4_enable && s.ipv6_enable ? 2 * int64_t{s.user_max} + 5 : int64_t{s.user_max} + 12;
  }
  if (count < kMinHttpSessions) count = kMinHttpSessions;
  if (count > kMaxHttpSessions) count = kMaxHttpSessions;
  return static_cast<int>(count);
}

// Only a setting below 4 becomes 5, so 4 itself stays 4. The half-the-sessions rule runs after the
// first cap. For example, size 10 with 20 sessions gives 20 >= 20, so 20 / 3 + 2 = 8. Size 40 with
// 68 sessions is capped to 32, and 64 < 68 leaves it there.
int HttpPoolSize(int configured, int session_count) {
  int size = configured;
  if (size < 4) size = 5;
  if (size > kMaxHttpPoolThreads) size = kMaxHttpPoolThreads;
  if (2 * size >= session_count) size = session_count / 3 + 2;
  if (size > kMaxHttpPoolThreads) size = kMaxHttpPoolThreads;
  return size;
}

// Worked values: (2, 6, 68) is raised to 7. (20, 6, 68) is above 16, so it becomes 69. Exactly 16
// stays 16. The WL_MemXPool::kMaxCount cap comes last and wins over both raises.
int HttpPoolBlocks(uint32_t configured, int pool_size, int session_count) {
  int64_t blocks = configured;
  if (blocks < pool_size + 1) blocks = pool_size + 1;
  if (blocks > 16 && blocks < session_count + 1) blocks = session_count + 1;
  if (blocks > WL_MemXPool::kMaxCount) blocks = WL_MemXPool::kMaxCount;
  return static_cast<int>(blocks);
}

int64_t HttpSendTimeout(bool enabled, int64_t configured) {
  if (!enabled) return kDefaultSendTimeoutSeconds;
  // A value below the minimum falls back to the default 1230, not to 150. So 149 gives 1230, while
  // 3601 is cut to 3600.
  if (configured < kMinSendTimeoutSeconds) return kDefaultSendTimeoutSeconds;
  if (configured > kMaxSendTimeoutSeconds) return kMaxSendTimeoutSeconds;
  return configured;
}

HttpServiceConfig HttpConfigFromSettings(const Settings& s, const std::string& log_folder) {
  HttpServiceConfig c;
  c.ipv4 = s.ipv4_enable;
  c.ipv6 = s.ipv6_enable;
  c.ipv4_tls = s.http_ipv4ssl;
  c.ipv6_tls = s.http_ipv6ssl;
  uint16_t port4 = s.http_serviceport;
  // The IPv4 port also falls back to 80 when it equals the FTP service port. The IPv6 port is not
  // compared with it. An unusable IPv6 port takes the already corrected IPv4 port, so (8080,
  // 65535) gives 8080 for both.
  if (port4 == 0 || port4 == 65535 || port4 == s.port_service) port4 = 80;
  uint16_t port6 = s.http_serviceportipv6;
  if (port6 == 0 || port6 == 65535) port6 = port4;
  c.port4 = port4;
  c.port6 = port6;
  c.session_count = HttpSessionCount(s);
  c.pool_size = HttpPoolSize(s.threadpool_http, c.session_count);
  c.pool_blocks = HttpPoolBlocks(s.httpmempool_blocks, c.pool_size, c.session_count);
  c.map_items = MapItemCount(s.http_mapitems, c.session_count);
  c.send_timeout_seconds = HttpSendTimeout(s.enable_httpsndtimeout, s.seconds_httpsndtimeout);
  const int64_t limit = s.http_speedlimit;
  // Limits outside 81920 ... 100000000 become 0, which means no limit.
  c.speed_limit = limit < kMinSpeedLimitSetting || limit > kMaxSpeedLimitSetting ? 0 : limit;
  c.keep_alive = s.http_keepalive;
  c.max_per_address = s.user_maxperip;
  c.protect = s.httpprotect_enable;
  c.record = s.iprecord_enable;
  c.record_loginip = s.record_loginip;
  c.nettype4 = s.nettype_ipv4;
  c.nettype6 = s.nettype_ipv6;
  c.shake_code = s.code_shake;
  // Values below 300 seconds turn the socket time-out off (0).
  c.socket_send_timeout =
      s.socket_sendtimeoutsecs >= kMinSocketSendTimeout ? static_cast<int>(s.socket_sendtimeoutsecs) : 0;
  c.keep_awake = s.enable_winsleepmode;
  c.thread_high = s.thread_high;
  c.log_level = NormalizeLogLevel(s.log_level);
  c.debug_log = s.debugmode_enable;
  // An interval outside 60 ... 3000 leaves 0, which means the log's default.
  if (s.timeout_logflush >= 60 && s.timeout_logflush <= 3000) c.log_flush_interval = s.timeout_logflush;
  c.log_folder = log_folder;
  // Both files or neither.
  if (!s.httptls_certificatefile.empty() && !s.httptls_privatekeyfile.empty()) {
    c.certificate_file = s.httptls_certificatefile;
    c.private_key_file = s.httptls_privatekeyfile;
    c.private_key_pass = s.httptls_privatekeypass;
  }
  c.map.mime_level = ClampMimeLevel(s.http_mimetype);
  c.map.subtitle_multi_search = s.subtitle_multisearch;
  c.map.long_time_seconds = NormalizeLongTimeSeconds(s.longtimemap_seconds);
  c.map.disable_map_delay = s.http_disablemapdelay;
  c.map.prefix64 = s.http_prefix64;
  // The map table logs at the normalized level rather than the raw setting.
  c.map.log_level = c.log_level;
  return c;
}

}  // namespace orvel::http
