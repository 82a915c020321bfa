// One FTP session slot: the control connection, login state, receive buffer,
// delegation state and time stamps of one session, plus the control block of
// the slot's command worker. A family's table has 64 of them, reused one
// session after another.
#ifndef ORVEL_FTP_SESSION_SESSION_SLOT_H_
#define ORVEL_FTP_SESSION_SESSION_SLOT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "config/accounts.h"
#include "core/mem_log.h"
#include "core/thread_control.h"
#include "core/wait_mutex.h"
#include "ftp/commands/protect_state.h"
#include "ftp/data/data_state.h"
#include "ftp/data/listing_state.h"
#include "ftp/session/reply_queue.h"
#include "ftp/session/session_tls.h"
#include "platform/endpoint.h"
#include "platform/socket.h"
#include "vfs/vfs.h"

namespace orvel::ftp {

inline constexpr int kSlotsPerFamily = 64;
inline constexpr int kReceiveBufferBytes = 1300;
inline constexpr int kMaxArgumentBytes = static_cast<int>(vfs::kMaxPathArgumentBytes);
inline constexpr int kMaxUserName = 64;
inline constexpr int kMaxPasswordText = 128;
inline constexpr int kCodeUnknown = 131;
inline constexpr int kAccountKindNone = 10;

// Slot states.
inline constexpr int kSlotIdle = 0;
inline constexpr int kSlotOpen = 1;
inline constexpr int kSlotClosing = 2;

// What a slot's command worker has been handed.
enum class DelegateKind : int {
  kNone = 0,
  kListing = 1,
  kDownload = 2,
  kUpload = 3,
  kHash = 4,
  kBoard = 5,
  kCommand = 6,  // a worker handler of the command table
};

// Who may touch what:
//  - the listen thread writes a slot only while it is not in use;
//  - while in use, the family's daemon thread owns the input and command
//    state as long as `delegated_kind` is 0, the worker while it is not;
//  - `in_use`, `state` and the reset of `delegated_kind` at close change
//    under the server's slot lock; `delegated_kind` otherwise under the
//    delegation lock;
//  - replies go out from both threads through `replies`, under its own
//    lock; the daemon sends waiting replies of every live session, also
//    while a command is delegated;
//  - atomics are polled by other threads without a lock.
struct SessionSlot {
  // Command worker.
  ThreadControl worker;
  std::atomic<uint8_t> pooled{0};
  std::atomic<uint8_t> pooled_stop_request{0};
  std::atomic<uint8_t> pooled_waiting{0};  // a pooled worker waits for 1034
  std::atomic<uint32_t> pooled_thread_id{0};

  // Life.
  std::atomic<uint8_t> kill{0};
  std::atomic<uint8_t> in_use{0};
  std::atomic<int> state{kSlotIdle};
  std::atomic<DelegateKind> delegated_kind{DelegateKind::kNone};

  // Client.
  int family = 4;
  bool local_network = false;
  platform::Endpoint client;
  platform::Endpoint local;  // our end of the control connection

  // Identity.
  int index = 0;
  std::atomic<uint32_t> session_number{0};
  uint64_t session_nonce = 0;

  // Login (written by the daemon thread before login and by the worker
  // during a delegated password check; the flags are polled by both).
  std::atomic<uint8_t> user_given{0};
  std::atomic<uint8_t> logged_in{0};
  std::atomic<uint8_t> admin{0};
  int backup_mode = 0;
  int account_kind = kAccountKindNone;
  int access_level = 0;
  int upload_right = 0;
  int speed_limit = 0;
  std::string user_name;
  std::string password_text;
  std::string response_code;
  std::string backup_folder;
  uint64_t client_random = 0;
  std::string web_token;
  // Share links: the last short-time link this session made (removed
  // automatically by the rules of the map settings) and whether its links
  // carry a protect code (the HTTP command).
  std::string last_link;
  bool http_protect = false;
  bool simple_list_mode = false;
  bool file_time_output = false;
  // A standard session's RNFR path, waiting for its RNTO.
  std::string rename_from;
  // Command protection (CINT, NEXP and the proofs of protected commands).
  CommandProtectState protect;
  // Joint transfers: the keys of the last JKEY (the client's is 0 until
  // then), whether the client asked for block checksums (never cleared in
  // the session), and while a RETM or STOM runs its code and real folder.
  uint64_t joint_client_key = 0;
  uint64_t joint_server_key = 0;
  bool joint_checksums = false;
  int joint_code = 0;
  vfs::RealPath joint_base;
  // The fixed data port: the key of the session's wait entry (empty when
  // it has none) and whether the service stays silent on identification
  // (RESP 0). The interpreter and the worker use them in turn.
  std::string fixed_key;
  bool fixed_response_off = false;
  // The two-family visitor lists put the other family first on each call.
  bool visitor_ipv6_first = false;

  // Input.
  char receive_buffer[kReceiveBufferBytes + 1] = {};
  int fill = 0;
  // Also read by the session lists of other sessions' workers.
  std::atomic<uint32_t> commands_counted{0};
  std::atomic<int> current_code{kCodeUnknown};
  std::string argument;

  // Times, seconds since 1970.
  std::atomic<int64_t> connect_time{0};
  std::atomic<int64_t> last_command_time{0};
  std::atomic<int64_t> last_keepalive_time{0};

  // Connections.
  platform::Socket control;
  // Replies the control connection could not take yet (session_io.cc); it
  // has its own lock, since the daemon thread and the worker both reply.
  ReplyQueue replies;
  platform::Socket data;
  // Data mode, listener, data TLS, transfer file and counters
  // (data_connection.h, transfer.h).
  DataState data_state;

  // TLS on the control connection: 0 none, 1..99 handshake running, 100
  // done, 65535 failed.
  std::atomic<uint16_t> tls_state{0};
  // The control connection's TLS object (session_tls.h).
  SessionTls tls;

  // File system view.
  std::string current_dir = "/";
  // Special-listing key of the next LIST or NLST (listing_state.h).
  ListingState listing;

  // Per-slot log and wait object, made at start for the used slots.
  std::unique_ptr<WL_MemLog> mem_log;
  std::unique_ptr<WL_WaitMutex> wait;

  bool InTlsHandshake() const {
    uint16_t s = tls_state.load(std::memory_order_acquire);
    return s >= 1 && s <= 99;
  }
  bool Killed() const { return kill.load(std::memory_order_acquire) != 0; }
  void Kill() { kill.store(1, std::memory_order_release); }
  // The session or its worker is ending: loops stop at their next check.
  bool Ending() const { return Killed() || worker.StopRequested(); }
  // A proxy link account (it only uses the proxy link commands).
  bool IsProxy() const { return account_kind == kAccountProxy; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_SESSION_SLOT_H_
