// One HTTP session slot: a client connection from accept to close, the
// thread that serves it (pooled for the first slots, fresh for the others)
// and what status listings read about it.
#ifndef ORVEL_HTTP_HTTP_SESSION_H_
#define ORVEL_HTTP_HTTP_SESSION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/wait_mutex.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "platform/endpoint.h"
#include "platform/file_handle.h"
#include "platform/ip_address.h"
#include "platform/socket.h"
#include "platform/kept_thread_stack.h"
#include "platform/tls.h"

namespace orvel::http {

// Steps of a session, for status listings.
enum SessionStep : uint8_t {
  kStepIdle = 0,
  kStepReadingHead = 2,
  kStepHeadParsed = 3,
  kStepAnswerChosen = 4,
  kStepHeadSent = 10,
  kStepReadingFile = 11,
  kStepFileRead = 12,
  kStepWaitingToSend = 15,
  kStepSending = 16,
  kStepThrottled = 17,
  kStepThrottledWait = 18,
};

// Where a connection stands with the kept-alive set (`waiting`).
// Input arrives at any moment, and its report goes to whichever watcher
// waits; a report that cannot claim the connection leaves a mark instead, so
// its thread finds the input before the connection goes into the set.
enum KeptAliveState : uint8_t {
  kNotWaiting = 0,           // a thread serves it
  kWaiting = 1,              // in the set: the first thread to claim it serves it
  kHandingIn = 2,            // its thread is handing it in: not to be claimed yet
  kReadyWhileHandingIn = 3,  // a report came meanwhile: its thread goes on
  kReadyWhileServed = 4,     // a report came while a thread served it
};

// What a session thread keeps from request to request, whichever connection
// it serves: the head's lines, the response plan and the path keep their
// room, so a request allocates nothing.
struct RequestRoom {
  HeadLines lines;
  ResponsePlan plan;
  std::string path;
};

// Ownership: the listener thread writes the connection fields while the
// slot is reserved (not yet active), under the service's session lock; from
// `active` on the slot's thread owns them until it frees the slot, again
// under the session lock. While the connection waits in the kept-alive set
// (`waiting`) no thread owns them; the thread that claims it does. Fields
// other threads read while the slot is active (sweep, status, stop) are
// atomics, or guarded by the session lock (`client`, `socket` for a
// shutdown from the stop).
struct HttpSessionSlot {
  bool is_ipv4 = true;
  std::atomic<uint8_t> closing{0};
  std::atomic<uint8_t> step{kStepIdle};
  std::atomic<uint32_t> requests{0};  // requests served on this connection
  int index = 0;
  std::atomic<uint32_t> connection_number{0};  // never 0 once used
  size_t head_bytes = 0;
  std::atomic<int> served_map{-1};  // map slot, -1 when none
  std::atomic<int64_t> connect_time{0};
  std::atomic<int64_t> connect_tick{0};  // monotonic ms of the accept
  // Seconds since 1970 the wait for the current head began: the accept, or
  // the end of the previous response. Bytes that trickle in do not move it.
  std::atomic<int64_t> head_since{0};
  // A kept-alive connection waits for its next head and has sent none of
  // it yet: when slots run short it gives its slot back.
  std::atomic<uint8_t> idle_kept_alive{0};
  std::atomic<int64_t> idle_tick{0};  // monotonic ms when it began to wait so
  // Such a connection handed to the service's kept-alive set (kWaiting): no
  // thread serves it until one claims it when it turns ready.
  std::atomic<uint8_t> waiting{kNotWaiting};
  bool in_kept_alive_set = false;  // the connection was added to the set
  std::atomic<int64_t> last_activity{0};
  std::atomic<int64_t> bytes_sent{0};
  std::atomic<int> last_code{0};          // status code of the last response head
  std::atomic<uint32_t> thread_id{0};     // of the thread serving the slot
  platform::Socket socket;  // closed under the session lock
  // The served file: maybe the map item's kept descriptor, shared with
  // other sessions, so it is read at offsets only.
  std::shared_ptr<platform::FileHandle> file;
  std::unique_ptr<platform::TlsConnection> tls;
  // 512 KiB from the service pool, kept while the thread lives: it goes
  // with the thread to the connection it serves.
  uint8_t* buffer = nullptr;
  std::atomic<uint64_t> link_key{0};  // of the served map
  platform::IpAddress client;         // guarded by the session lock
  platform::Endpoint peer;            // address and port, as accepted
  bool tls_listener = false;          // accepted on an HTTPS listener
  std::atomic<uint8_t> active{0};
  std::atomic<uint8_t> reserved{0};
  std::atomic<uint8_t> parked{0};   // a pooled thread waits on `wake`
  std::atomic<uint8_t> pooled{0};   // a pooled thread belongs to the slot
  std::atomic<uint8_t> thread_started{0};  // a fresh thread runs
  std::string_view mime_type;  // of the current response (static), up to 35 characters
  HeadBuffer head;
  std::unique_ptr<WL_WaitMutex> wake;  // pooled slots only
  // Slots above the pool: each connection gets a fresh thread, started on
  // this stack the slot keeps. A thread that hands its connection to the
  // kept-alive set takes its stack along and leaves it with the connection
  // it serves next, so the thread that frees a slot is the last one started
  // on the slot's stack (the next start joins it).
  std::unique_ptr<platform::KeptThreadStack> stack;
};

}  // namespace orvel::http

#endif  // ORVEL_HTTP_HTTP_SESSION_H_
