// The fixed data port's bookkeeping, socket-free apart from the sockets it
// holds: the wait-session table of one family (one entry per session slot:
// a session that registered with CONN or CONS and waits for its client's
// data connection), the identification line a client sends on that
// connection, and the token and key a registration hands out.
#ifndef ORVEL_FTP_DATA_FIXED_PORT_TABLE_H_
#define ORVEL_FTP_DATA_FIXED_PORT_TABLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lock.h"
#include "core/wait_mutex.h"
#include "platform/endpoint.h"
#include "platform/socket.h"

namespace orvel::ftp {

inline constexpr int kFixedPortEntries = 64;
// The session key: the lower-case hexadecimal MD5 digest of value and token.
inline constexpr size_t kFixedKeyChars = 32;
// "%08x %32s\r\n": slot index, blank, key, line end.
inline constexpr size_t kIdentLineBytes = 43;

// Entry states.
inline constexpr int kFixedFree = 0;
inline constexpr int kFixedWaiting = 1;    // waiting for the client's connection
inline constexpr int kFixedConnected = 2;  // the identified connection waits here

// The identification line as the service reads it: the 43 bytes received.
// `line_ok` is false when the last two bytes were not CR LF; the text is then
// the whole 43 bytes (for the log), else the 41 before them.
struct IdentLine {
  bool line_ok = false;
  bool parsed = false;  // "%08x %33s" gave both fields
  uint32_t index = 0;
  std::string key;   // up to 33 characters, as received
  std::string text;  // for the log
};
IdentLine ParseIdentLine(std::string_view received);

// "%I64x" as the C library reads it: white space, an optional sign, an
// optional 0x, at least one hexadecimal digit (a value too large saturates).
// False when no digit is there.
bool ScanHex64(std::string_view text, uint64_t* out);

// The session key of a registration: MD5 of "%I64x%I64x" (value, token) as
// 32 lower-case hexadecimal characters.
std::string FixedPortKey(uint64_t value, uint64_t token);

// A registration token: random bits (secure generator) in the shape the
// clients know, with neither half below 100.
uint64_t FixedPortToken(int slot_index, int64_t now, int64_t tick_ms, uint32_t server_counter);

// What the worker found when it looked for its connection.
enum class TakeResult {
  kTaken,     // the socket is the caller's now; the entry is free
  kWaiting,   // still waiting for the client
  kInactive,  // no active entry: the wait fails
  kWrongKey,  // a connection of another key: closed, the entry freed
};

// What a data command finds in fixed mode.
enum class FixedReadiness {
  kReady,     // an active entry with the session's key
  kTimedOut,  // the entry of this key was dropped by the time-out sweep
  kInactive,  // the session registered, but its entry is gone
  kNone,      // the session has no registration
};

// One family's wait-session table.
//
// Thread safety: every member takes the table's lock (the family's lock);
// the interpreter, the workers and the listener thread call them freely.
class FixedPortTable {
 public:
  struct Timeout {
    int index;
    platform::Endpoint client;
  };

  // Fills entry `index` (a socket of the previous entry is closed), state
  // waiting, time `now`. False when the index is out of range or the key is
  // not exactly 32 characters.
  bool Add(int index, const platform::Endpoint& client, std::string_view key, bool protect,
           bool response, uint16_t key_number, WL_WaitMutex* wake, int64_t now);
  // Frees entry `index` and closes its socket. True when the entry was
  // still waiting (pending connections of its address may be orphans now).
  // `key_number` and `was_active` (may be null) tell what was there.
  bool Remove(int index, uint16_t* key_number = nullptr, bool* was_active = nullptr);

  bool IsActiveWithKey(int index, std::string_view key) const;
  bool IsActive(int index) const;
  bool IsConnected(int index) const;
  FixedReadiness Readiness(int index, std::string_view key) const;

  // Waiting entries (state 1) of `client`.
  int WaitingFor(const platform::Endpoint& client) const;
  // Entries in use, waiting or connected.
  int ActiveCount() const;

  // The identification of a pending connection: entry `index` must be
  // active and waiting for `client`, and its key must equal the first 32
  // characters of `key` ignoring ASCII case. Then `respond` gets the answer
  // when the entry wants one ("234 %04x\r\n" protected, "200 %04x\r\n"),
  // and unless `failed` (the line was bad or the answer could not be sent)
  // the socket moves into the entry, which becomes connected, and its wake
  // object is released. True when the socket was taken.
  bool Identify(int index, const platform::Endpoint& client, std::string_view key, bool failed,
                platform::Socket* socket, int64_t now,
                const std::function<bool(std::string_view)>& respond);

  // The worker's look at its entry (key compared exactly).
  TakeResult Take(int index, std::string_view key, platform::Socket* out);

  // Connected entries whose connection was not taken within `wait_seconds`
  // (or whose time lies in the future) are closed and freed; the sessions
  // learn of it on their next data command.
  std::vector<Timeout> SweepConnected(int64_t now, int64_t wait_seconds);

  // Frees every entry (service stop).
  void Clear();

 private:
  struct Entry {
    bool active = false;
    bool protect = false;
    bool response = false;
    int state = kFixedFree;
    uint16_t key_number = 0;
    platform::Endpoint client;
    platform::Socket socket;
    int64_t time = 0;
    std::string key;
    WL_WaitMutex* wake = nullptr;
    // The key of the registration the sweep dropped (until the next change).
    std::string timed_out_key;
  };
  static bool InRange(int index) { return index >= 0 && index < kFixedPortEntries; }
  static void Free(Entry& e);

  mutable WL_Lock lock_;
  Entry entries_[kFixedPortEntries];  // guarded by lock_
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_FIXED_PORT_TABLE_H_
