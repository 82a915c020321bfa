// WL_OrvHttpSvr: the HTTP share service. It owns the map table and the
// memory link, one listener per address family (HTTP or HTTPS), the table of
// HTTP session slots with their threads, the buffer pool, the TLS contexts
// and the log config/wlog.txt; it admits connections through the net type
// rule, protect mode and the HTTP firewall, and runs the 10-second map
// sweep. The request loop of a session lives in http_session_loop.cc.
#ifndef ORVEL_HTTP_HTTP_SERVICE_H_
#define ORVEL_HTTP_HTTP_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic64.h"
#include "core/lock.h"
#include "core/log.h"
#include "core/mem_log.h"
#include "core/mem_pool.h"
#include "core/thread_control.h"
#include "http/http_config.h"
#include "http/http_session.h"
#include "http/kept_alive_set.h"
#include "http/map_commands.h"
#include "http/map_table.h"
#include "http/memory_link.h"
#include "platform/endpoint.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "protect/ip_firewall.h"
#include "protect/net_record.h"

namespace orvel::http {

// Start errors.
inline constexpr int kHttpErrorNoFamily = -400301;
inline constexpr int kHttpErrorResources = -400401;
inline constexpr int kHttpErrorIpv4Thread = -400402;
inline constexpr int kHttpErrorIpv6Thread = -400403;
// Internal error numbers kept for status output.
inline constexpr int kHttpIpv4Socket = 51001;
inline constexpr int kHttpIpv4Bind = 51002;
inline constexpr int kHttpIpv4Listen = 52001;
inline constexpr int kHttpIpv6Socket = 51004;
inline constexpr int kHttpIpv6Bind = 51005;
inline constexpr int kHttpIpv6Listen = 52002;
inline constexpr int kHttpPoolAllocation = 51370;
inline constexpr int kHttpPoolInit = 51371;

// Every 10 s the map sweep, every 18 s the log flush (listener threads).
inline constexpr int64_t kLogFlushMs = 18000;
inline constexpr int64_t kSweepMs = kSweepSeconds * 1000;
inline constexpr int kListenWaitMs = 1000;
inline constexpr int kListenBacklog = 32;
// Send buffer of a session under a speed limit.
inline constexpr int kListenerSendBuffer = 49152;
inline constexpr size_t kHttpLogCapacity = 0x200000;
// The TLS handshake of a session: one wait, and the whole handshake.
inline constexpr int kHandshakeWaitMs = 120;
inline constexpr int64_t kHandshakeLimitMs = 40000;
// While every pooled thread serves a connection younger than
// kShortConnectionMs, a listener leaves what it has queued to them (each takes
// one as its connection ends) for as long as they keep taking them, looking
// again after a pause of kLeaveToPoolMs; otherwise it admits the connections
// itself.
inline constexpr int kLeaveToPoolMs = 1;
inline constexpr int64_t kShortConnectionMs = 1000;
// How long a listener waits for the slot of a reclaimed idle connection.
inline constexpr int64_t kReclaimWaitMs = 1000;
// How often the watchers of the kept-alive set look for connections in it
// whose wait for the next head is over (or that are closing).
inline constexpr int kKeptAliveScanMs = 1000;

// One active session as status replies show it.
struct HttpSessionInfo {
  int family = 4;
  int index = 0;
  uint32_t connection_number = 0;
  int step = 0;
  platform::IpAddress client;
  int served_map = -1;
  uint64_t link_key = 0;
  int64_t connect_time = 0;  // seconds since 1970
  uint32_t requests = 0;
  int64_t bytes_sent = 0;
  int64_t last_activity = 0;  // seconds since 1970
  int last_code = 0;          // status code of the last response head
  uint32_t thread_id = 0;
  bool parked = false;  // its pooled thread waits for the next connection
};

// Thread-safety: Configure, Start and Stop run on the owner's thread (the
// service main thread), one at a time. Everything else may be called from
// any thread while the service runs: the map table and memory link are
// thread-safe, the counters are atomics, and the session table is guarded
// by `session_lock_` as http_session.h describes. Lock order: the map
// table's lock before `session_lock_` (the sweep asks the sessions with the
// map lock held); nothing takes the map lock while it holds the session
// lock.
class WL_OrvHttpSvr : private MapSessionView {
 public:
  // `firewall` is the server's HTTP firewall, configured by the owner; the
  // service starts it with itself and stops it with itself. `records` (may
  // be null) are the HTTP visitor lists, started with the service when
  // Iprecord_Enable is set.
  WL_OrvHttpSvr(WL_IPFireWall* firewall, HttpNetRecords* records);
  ~WL_OrvHttpSvr() override;
  WL_OrvHttpSvr(const WL_OrvHttpSvr&) = delete;
  WL_OrvHttpSvr& operator=(const WL_OrvHttpSvr&) = delete;

  // Takes the settings the next Start uses (HttpConfigFromSettings).
  void Configure(const HttpServiceConfig& config);
  // Called on the first connection when Enable_Winsleepmode asks to keep
  // the computer awake (may be empty).
  void SetKeepAwake(std::function<void()> hook) { keep_awake_ = std::move(hook); }
  // Set once the computer was asked to stay awake for this service; while
  // clear, the next connection asks. The daemon tasks clear it when nothing
  // is busy and set it when they ask themselves.
  std::atomic<uint8_t>& awake_flag() { return awake_asked_; }

  // Starts the service. On failure `error` gets kHttpError*, the service is
  // left for Stop to tidy up (Stop is always safe).
  bool Start(int* error);
  // Stops the listeners, then every session, then frees what Start made.
  void Stop();

  // Results of AllocateSession besides a slot index.
  static constexpr int kNoFreeSession = -1;
  static constexpr int kTooManyFromAddress = -2;
  // The first slot neither active nor reserved, marked reserved and reset
  // for `peer`; kNoFreeSession when none is free, kTooManyFromAddress when
  // the address holds `max_per_address` (> 0) connections already.
  int AllocateSession(const platform::Endpoint& peer, int max_per_address = 0);
  // When slots run short: the kept-alive connection that has waited longest
  // for its next head is closed, so its slot comes free. False when no
  // connection is idle so.
  bool ReclaimIdleSession();
  // A listener thread runs.
  bool IsListening() const;
  // Active sessions of `family` (4 or 6).
  int CountSessions(int family);
  // SNMF: arms the memory link for `client`; returns its text.
  std::string ArmMemoryLink(const platform::IpAddress& client, int64_t now);

  // The map service is ready (Start succeeded, Stop not yet called).
  bool running() const { return running_.load(std::memory_order_acquire); }
  // The service as the FTP map commands see it.
  MapService map_service();
  WL_HttpMapTable& map_table() { return map_table_; }
  MemoryLink& memory_link() { return memory_link_; }
  const HttpServiceConfig& config() const { return config_; }
  WL_Log& log() { return log_; }

  // Status figures.
  uint64_t accepted(int family) const { return accepted_[family == 6 ? 1 : 0].load(); }
  uint64_t refused_no_session() const { return refused_no_session_.load(); }
  uint64_t read_errors() const { return read_errors_.load(); }
  int64_t bytes_sent() const { return bytes_sent_.Read(); }
  int64_t last_accept_time() const { return last_accept_time_.load(); }
  int internal_error() const { return internal_error_.load(); }
  // The system's error number of a listener that could not be made (0
  // when none failed).
  int last_system_error() const { return last_system_error_.load(); }
  int session_count() const { return session_count_; }
  int parked_threads();
  // Blocks of the session buffer pool: free and in all.
  int pool_free_blocks() const { return pool_.block_count() - pool_.UsedBlocks(); }
  int pool_total_blocks() const { return pool_.block_count(); }
  uint64_t pool_allocations() const { return pool_.pool_allocations(); }
  uint64_t pool_heap_fallbacks() const { return pool_.heap_fallbacks(); }
  // The memory self-test takes blocks of the session buffer pool and gives
  // them back (heap memory when the pool has none free).
  void* TakePoolBlock(size_t size) { return pool_.Allocate(size); }
  void GivePoolBlock(void* block) { pool_.Release(block); }
  // The active sessions, in slot order.
  std::vector<HttpSessionInfo> ActiveSessions();
  // The TCP port a listener is bound to (0 when it has none).
  uint16_t bound_port(int family) const;

 private:
  friend class SessionLoop;  // the request loop, http_session_loop.cc

  struct Listener {
    int family = 4;
    bool tls = false;
    uint16_t port = 0;
    platform::Socket socket;
    ThreadControl tcb;
    std::unique_ptr<platform::TlsContext> tls_context;
    std::atomic<uint64_t> taken_by_sessions{0};  // connections session threads accepted
  };

  // MapSessionView, for the sweep (map lock held).
  bool ServesLink(int session, uint64_t link_key) override;
  int FindBoundSession(const platform::IpAddress& address, int map_slot,
                       uint64_t link_key) override;

  bool CreateTlsContext(Listener& listener);
  bool OpenListener(Listener& listener);
  void ListenLoop(Listener& listener);
  // Admits one accepted connection. `own`: the slot of a thread above the
  // pool whose connection just ended (reserved, not active), which takes
  // the connection itself. True when `own` did.
  bool AcceptOne(Listener& listener, platform::Socket socket, const platform::Endpoint& peer,
                 HttpSessionSlot* own = nullptr);
  // A session thread whose connection ended takes a connection its
  // listener has queued: a pooled thread after its slot is freed (`own`
  // null), a thread above the pool on its own slot, still reserved, to
  // serve it there instead of ending (true when it does; false leaves the
  // slot reserved, its connection gone).
  bool TakeQueuedConnection(bool ipv4, HttpSessionSlot* own);
  // Every pooled slot is taken, each by a connection of less than
  // kShortConnectionMs (a look without the lock).
  bool PoolBusyWithShortConnections() const;
  // After a pause: session threads took connections off this listener
  // meanwhile.
  bool PoolKeepsTaking(const Listener& l);
  // AllocateSession that also moves `*socket` (when given) into the slot it
  // reserves, under the same hold of the session lock.
  // `own`: the caller's reserved slot, taken for the connection.
  int AllocateSession(const platform::Endpoint& peer, int max_per_address,
                      platform::Socket* socket, HttpSessionSlot* own = nullptr);
  // Frees a reserved or finished slot and closes what connection it holds
  // (session lock taken inside).
  void FreeSlot(HttpSessionSlot& slot);
  // Hands a reserved slot to its thread; false when no thread could run.
  bool StartSessionThread(HttpSessionSlot& slot);
  // The kept-alive set of pooled slots (0) or of the others (1): a thread
  // only takes connections of its own kind, so a pooled thread parks on a
  // pooled slot and a fresh thread's stack lands on a slot that keeps one.
  KeptAliveSet& kept_alive(bool pooled) { return *kept_alive_[pooled ? 0 : 1]; }
  // The slot's kept-alive connection goes into the set, and this thread
  // watches the set until it claims a ready connection (maybe the same
  // one), which it returns with its buffer and stack moved over. The same
  // slot when it turned ready while being handed in, or when the set
  // refused it (`*refused`: the thread goes on serving it without the set).
  HttpSessionSlot* ServeNextReady(HttpSessionSlot& slot, bool pooled, bool* refused);
  // Takes a connection out of the set; null when another thread did.
  static HttpSessionSlot* Claim(HttpSessionSlot& slot);
  // Once a second (at once while stopping): a connection of the set that is
  // closing, or whose head wait is over, so its session can end.
  HttpSessionSlot* ClaimOverdue(bool pooled);
  // Body of a session thread; ends when the slot's thread ends.
  void SessionThread(HttpSessionSlot& slot);
  bool TlsHandshake(HttpSessionSlot& slot);
  // Closes the slot's connection and frees the slot. A pooled slot whose
  // buffer is kept parks before it is freed.
  void CloseConnection(HttpSessionSlot& slot, bool park);
  // Closes the slot's connection and what it served; the slot turns
  // inactive and stays reserved (session lock taken inside).
  void DropConnection(HttpSessionSlot& slot);

  // http_session_loop.cc: the request loop (requests, ranges, transfer).
  // True when the connection went on to wait in the kept-alive set (it is
  // not closed then). `resumed`: claimed from the set, between requests;
  // `may_hand_over`: it may go (back) into the set.
  bool ServeConnection(HttpSessionSlot& slot, RequestRoom& room, bool resumed,
                       bool may_hand_over);

  // Writes a line to config/wlog.txt when the log level reaches
  // `threshold` (through the memory log unless in debug mode).
  void LogF(int threshold, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool LogOn(int threshold) const;

  WL_IPFireWall* const firewall_;
  HttpNetRecords* const records_;
  std::function<void()> keep_awake_;
  HttpServiceConfig config_;

  WL_HttpMapTable map_table_;
  MemoryLink memory_link_;
  WL_Log log_;
  WL_MemLog mem_log_;
  bool mem_log_attached_ = false;
  WL_MemXPool pool_;
  bool records_started_ = false;

  Listener listeners_[2];  // IPv4, IPv6
  WL_Lock session_lock_;
  std::unique_ptr<HttpSessionSlot[]> slots_;
  int session_count_ = 0;
  std::unique_ptr<KeptAliveSet> kept_alive_[2];  // pooled slots, the others
  std::atomic<int64_t> kept_alive_scan_[2] = {0, 0};  // tick of the last scan
  // Session threads alive (pooled or not); the stop waits for 0.
  std::atomic<int> live_threads_{0};
  std::atomic<uint8_t> stopping_{0};
  std::atomic<bool> running_{false};
  std::atomic<uint8_t> awake_asked_{0};

  std::atomic<uint64_t> accepted_[2] = {0, 0};
  std::atomic<uint64_t> refused_no_session_{0};
  std::atomic<uint64_t> read_errors_{0};
  std::atomic<int64_t> last_accept_time_{0};
  std::atomic<int> internal_error_{0};
  std::atomic<int> last_system_error_{0};
  WL_Atomic64 bytes_sent_;
};

}  // namespace orvel::http

#endif  // ORVEL_HTTP_HTTP_SERVICE_H_
