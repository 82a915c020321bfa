// The TLS part of one FTP session's control connection: the TLS connection
// made by AUTH and the time its handshake began. The handshake state itself
// is the slot's `tls_state`; the data channel's TLS lives in the data state.
#ifndef ORVEL_FTP_SESSION_SESSION_TLS_H_
#define ORVEL_FTP_SESSION_SESSION_TLS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tls.h"

namespace orvel::ftp {

// Handshake states of `SessionSlot::tls_state`.
inline constexpr uint16_t kTlsNone = 0;
inline constexpr uint16_t kTlsHandshakeStart = 1;  // 1..99: handshake running
inline constexpr uint16_t kTlsDone = 100;
inline constexpr uint16_t kTlsFailed = 65535;

// Who touches it: the daemon thread while no command is delegated (AUTH,
// the handshake, reading commands); replies from either thread, always
// under the lock of the slot's reply queue (the daemon also sends waiting
// replies while a command is delegated, and the worker never reads through
// it); and the session close once both have let go.
struct SessionTls {
  // Made by AUTH; from then on control TLS is on for the rest of the
  // session (it cannot be turned off again).
  std::unique_ptr<platform::TlsConnection> control;
  int64_t handshake_start = 0;  // seconds since 1970
  // With TLS_RequireReuse: the session id context given to this control
  // connection alone, so that a data connection can resume its session and
  // no other (empty otherwise).
  std::string reuse_context;
  // A protected data connection resumed this connection's session: the next
  // reply carries a fresh session ticket. A TLS 1.3 client spends a ticket
  // on every resumption (it marks the session as used), so without a new
  // one its next data connection could not resume; the data connections
  // themselves send none (see data_tls.cc). Set by the worker, taken by
  // whoever writes the next reply, under the reply queue's lock.
  std::atomic<bool> ticket_wanted{false};

  bool control_on() const { return control != nullptr; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_SESSION_TLS_H_
