// MSG_PEEK receives for the transfer loops' control connection watch.
#include "platform/socket_peek.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvel::platform {

int64_t PeekSocket(const Socket& socket, void* buffer, size_t len) {
  if (!socket.valid()) return -1;
  for (;;) {
    ssize_t n = ::recv(socket.fd(), buffer, len, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

}  // namespace orvel::platform
