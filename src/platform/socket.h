// Sockets: an owning TCP/UDP socket with the options, binds, accepts,
// connects, sends, receives and readiness waits the FTP and HTTP services use.
// Sends never raise SIGPIPE; a broken connection comes back as an error.
#ifndef ORVEL_PLATFORM_SOCKET_H_
#define ORVEL_PLATFORM_SOCKET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/endpoint.h"
#include "platform/file_handle.h"

namespace orvel::platform {

// Outcome of a readiness wait on one socket.
enum class WaitResult {
  kReady,    // the wait condition holds
  kTimeout,  // nothing happened within the time limit
  kFailed,   // the socket reported an error (or hang-up while waiting to write),
             // or the wait itself failed
};

// Outcome of starting a connection.
enum class ConnectStatus {
  kConnected,   // connected at once (typical for loopback and UDP)
  kInProgress,  // non-blocking connect under way: wait writable, then FinishConnect
  kFailed,      // refused or impossible; see last_error()
};

// The system's range of local ports, the one it picks from for port 0
// (net.ipv4.ip_local_port_range, which holds for IPv6 as well), with the
// ports it keeps out of that choice (net.ipv4.ip_local_reserved_ports).
struct LocalPortRange {
  uint16_t low = 32768;
  uint16_t high = 60999;
  std::vector<std::pair<uint16_t, uint16_t>> reserved;  // inclusive ranges

  bool Reserved(uint16_t port) const;
};

// Reads the two texts as the system writes them: "low<TAB>high" and a
// comma-separated list of ports and "a-b" ranges (may be empty). Returns
// false, leaving `out` alone, when the range is unusable.
bool ParseLocalPortRange(std::string_view range_text, std::string_view reserved_text,
                         LocalPortRange* out);
// The system's range, read once; the defaults above when it cannot be read.
const LocalPortRange& SystemLocalPortRange();

// One socket descriptor; closed when destroyed. Move-only.
//
// Thread safety: one thread uses a socket at a time, with two exceptions.
// ShutdownBoth/ShutdownWrite may be called by another thread while the
// owner is blocked in a wait, send or receive on it (that is how sessions
// are cut off); they record no error for that reason. And one thread may
// send (and wait to send) while another waits on the socket or receives
// from it: an FTP session's waiting replies go out from the daemon thread
// while its worker watches the control connection. The object must stay
// alive and unmoved while another thread may use it.
class Socket {
 public:
  Socket() = default;
  // Takes ownership of `fd` (-1 for none).
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new blocking stream or datagram socket of `family` (4 or 6); invalid,
  // with last_error() set, on failure. Descriptors are close-on-exec.
  static Socket CreateTcp(int family);
  static Socket CreateUdp(int family);

  bool valid() const { return fd_ >= 0; }
  // The descriptor, for the TLS layer (SSL_set_fd); -1 when closed.
  int fd() const { return fd_; }
  // errno of the last failed call on this socket (0 when none failed).
  int last_error() const { return last_error_; }
  // Gives up ownership: returns the descriptor and leaves this invalid.
  int Release();
  void Close();

  // Options. Each returns false (with last_error()) when the system refuses.
  bool SetNonBlocking(bool on = true);
  bool SetNoDelay(bool on = true);    // TCP_NODELAY: no send coalescing
  bool SetOobInline(bool on = true);  // SO_OOBINLINE: urgent data read in line
  bool SetSendBuffer(int bytes);
  bool SetReceiveBuffer(int bytes);
  bool SetV6Only(bool on = true);  // IPV6_V6ONLY, before Bind on IPv6 sockets
  bool SetReuseAddr(bool on = true);
  // SO_SNDTIMEO: a blocking send gives up after `seconds` (0: never) and
  // reports would-block.
  bool SetSendTimeout(int seconds);

  bool Bind(const Endpoint& local);
  // Binds `local` with the port `first_port`, then the following ports, at
  // most `attempts` tries and never past 65535. The bound port, or 0 when
  // none could be bound.
  uint16_t BindFirstFree(const Endpoint& local, uint16_t first_port, int attempts);
  // Binds `local` with ports drawn at random from `range` (its reserved
  // ports left out), at most `attempts` tries. The bound port, or 0 when
  // none could be bound. Unlike port 0, which the system only gives out
  // when no socket at all, not even one waiting out TIME_WAIT, holds it,
  // this takes a port again whose earlier connections wait out TIME_WAIT
  // when they and this socket have SO_REUSEADDR: a server that opens
  // listener after listener (passive data ports) would otherwise make the
  // system search ever longer through its own closed connections.
  uint16_t BindRandomPort(const Endpoint& local, const LocalPortRange& range, int attempts);
  bool Listen(int backlog);

  // Takes one pending connection. The new socket is blocking and
  // close-on-exec; `peer` (may be null) gets its address. Invalid when none
  // was taken: `*would_block` (may be null) is then true when the listener
  // is non-blocking and no connection is waiting, false on a real error.
  // Connections that died while queued are skipped.
  Socket Accept(Endpoint* peer, bool* would_block = nullptr);

  // Starts connecting to `remote`. On a blocking socket this waits as the
  // system does; use a non-blocking socket for kInProgress.
  ConnectStatus StartConnect(const Endpoint& remote);
  // After kInProgress and a ready (or failed) WaitWritable: true when the
  // connection stands, else false with last_error() (e.g. ECONNREFUSED).
  bool FinishConnect();
  // Connects within `timeout_ms` milliseconds whatever the blocking mode,
  // which is left as it was. On timeout last_error() is ETIMEDOUT.
  bool Connect(const Endpoint& remote, int timeout_ms);

  // Sends once (MSG_NOSIGNAL): the bytes sent, possibly fewer than asked,
  // or -1. With -1, `*would_block` (may be null) tells whether the socket
  // merely had no room (EAGAIN, also after a send time-out). With `more`
  // (MSG_MORE) the system may hold the bytes back until the next send that
  // goes without it, so a head and its body leave in one segment.
  int64_t Send(const void* data, size_t len, bool* would_block = nullptr, bool more = false);
  int64_t Send(std::string_view data, bool* would_block = nullptr) {
    return Send(data.data(), data.size(), would_block);
  }
  // Receives once: bytes received, 0 when the peer closed its side, -1 on
  // error with `*would_block` as for Send.
  int64_t Recv(void* buffer, size_t len, bool* would_block = nullptr);
  // Bytes waiting to be received, -1 on error.
  int64_t BytesAvailable();
  // Sends up to `count` bytes of `file` from `offset` (the file position is
  // not used or moved) without copying through user memory: bytes sent, 0
  // at the end of the file, -1 with `*would_block` as for Send.
  int64_t SendFile(const FileHandle& file, int64_t offset, size_t count,
                   bool* would_block = nullptr);

  // Shut down both directions, or only sending (the peer then reads the end
  // of the stream). Safe from another thread; see the class comment.
  bool ShutdownBoth();
  bool ShutdownWrite();

  bool LocalAddress(Endpoint* out) const;
  bool PeerAddress(Endpoint* out) const;

  // Wait up to `timeout_ms` (negative: no limit) for data or the end of the
  // stream, or for room to send (for a connecting socket: the outcome).
  WaitResult WaitReadable(int timeout_ms) const;
  WaitResult WaitWritable(int timeout_ms) const;

 private:
  bool Fail() const;
  int64_t FailCount(bool* would_block) const;
  bool SetIntOption(int level, int name, int value);

  int fd_ = -1;
  // Atomic because a sending and a receiving thread may both record one.
  mutable std::atomic<int> last_error_{0};
};

// Makes the process ignore SIGPIPE. Socket's own sends need no help, but
// code that writes to a socket through another library (the TLS layer)
// does; the server calls this once at start.
void IgnoreBrokenPipeSignal();

// The system's text for an errno value, for log lines.
std::string SystemErrorText(int code);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SOCKET_H_
