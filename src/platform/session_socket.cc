// Time-outs in milliseconds and calls that never wait, for blocking
// connection sockets.
#include "platform/session_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace orvel::platform {
namespace {

// A zero or negative `ms` leaves both fields zero, which the system takes as no time-out; 1500 ms
// becomes 1 s and 500000 µs. An invalid socket is refused before setsockopt is called.
bool SetTimeout(Socket& socket, int name, int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  }
  return socket.valid() && ::setsockopt(socket.fd(), SOL_SOCKET, name, &tv, sizeof(tv)) == 0;
}

// Counts pass through unchanged. On failure only `*would_block` is set, and the socket's own last
// error is left as it was.
int64_t Result(ssize_t n, bool* would_block) {
  if (n >= 0) return n;
  if (would_block != nullptr) *would_block = errno == EAGAIN || errno == EWOULDBLOCK;
  return -1;
}

}  // namespace

bool SetReceiveTimeoutMs(Socket& socket, int ms) { return SetTimeout(socket, SO_RCVTIMEO, ms); }
bool SetSendTimeoutMs(Socket& socket, int ms) { return SetTimeout(socket, SO_SNDTIMEO, ms); }

int64_t SendNoWait(Socket& socket, const void* data, size_t len, bool* would_block, bool more) {
  if (would_block != nullptr) *would_block = false;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t n = ::send(socket.fd(), data, len, flags);
    // EINTR is retried with the same arguments; every other result goes through Result.
    if (n >= 0 || errno != EINTR) return Result(n, would_block);
  }
}

int64_t RecvNoWait(Socket& socket, void* buffer, size_t len, bool* would_block) {
  if (would_block != nullptr) *would_block = false;
  for (;;) {
    ssize_t n = ::recv(socket.fd(), buffer, len, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return Result(n, would_block);
  }
}

}  // namespace orvel::platform
