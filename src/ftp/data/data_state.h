// The data side of one FTP session: the data mode and port chosen by PORT,
// EPRT, PASV and EPSV, the passive listener, the TLS layer of the data
// channel, the open transfer file with its buffer and counters, and the
// transfer flags (restart offset, binary type, skip-150).
#ifndef ORVEL_FTP_DATA_DATA_STATE_H_
#define ORVEL_FTP_DATA_DATA_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/file_handle.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "services/port_mapper.h"

namespace orvel {
class WL_MemXPool;
}

namespace orvel::ftp {

// Data modes.
inline constexpr int kDataModeActive = 0;
inline constexpr int kDataModePassive = 1;
inline constexpr int kDataModeFixed = -1;

// Size of a transfer block taken from the FTP memory pool.
inline constexpr size_t kTransferBlockBytes = 0x80000;

// DataState::tls_state: no TLS, handshake done, the layer waits to write,
// the layer waits to read.
inline constexpr uint16_t kDataTlsNone = 0;
inline constexpr uint16_t kDataTlsReady = 1;
inline constexpr uint16_t kDataTlsWantsWrite = 2;
inline constexpr uint16_t kDataTlsWantsRead = 3;

// Ownership: the daemon thread changes these fields only while no command
// of the session is delegated (mode commands, NOOP, ABOR, REST, TYPE); the
// session's worker while one is. The data socket itself is the slot's
// `data` member, so that a session close can cut it off from another
// thread. `data_time` and the byte counters are read by other threads
// (status texts).
struct DataState {
  int mode = kDataModeActive;
  uint16_t port = 0;  // active: the client's; passive: ours; fixed: the fixed port

  platform::Socket listener;  // passive listener until a client is accepted
  // The router's forwarding of the passive port (IPv4), while the listener
  // and its data connection last.
  services::PortMapping port_mapping;

  bool protect = false;  // the data channel uses TLS (PROT, CONS)
  std::unique_ptr<platform::TlsConnection> tls;  // the data connection's TLS layer
  uint16_t tls_state = kDataTlsNone;  // kDataTls... above
  // The daemon accepted the protected passive connection before the data
  // command came and began its handshake in `tls` (early_data_tls.h); the
  // command's worker takes both over.
  bool accepted_early = false;

  int64_t restart_offset = 0;
  bool skip_150 = false;
  bool modc = false;                  // PASV and EPSV answer the fixed data port (MODC)
  bool upload = false;                // the open data connection carries an upload
  bool empty_at_start = false;        // STOR: the file is emptied once its data connection is up
  bool binary_type = false;           // TYPE I
  std::atomic<int64_t> data_time{0};  // last data progress, seconds since 1970

  // The current transfer.
  platform::FileHandle file;
  int64_t file_offset = 0;    // next byte of `file` to send (downloads)
  uint8_t* buffer = nullptr;  // kTransferBlockBytes from `buffer_pool`
  WL_MemXPool* buffer_pool = nullptr;
  int64_t fill = 0;                        // bytes in the buffer
  int64_t sent = 0;                        // bytes of the buffer sent or received
  std::atomic<int64_t> transfer_bytes{0};  // bytes moved by the current transfer
  int64_t transfer_start = 0;              // seconds since 1970
  std::atomic<int64_t> session_bytes{0};   // bytes downloaded by the session in total
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_DATA_STATE_H_
