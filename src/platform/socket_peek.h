// Looking at received bytes without taking them: a command worker that
// watches the control connection during a transfer peeks at it to tell a
// NOOP (which it answers) from any other command (which it leaves in place
// for the command interpreter).
#ifndef ORVEL_PLATFORM_SOCKET_PEEK_H_
#define ORVEL_PLATFORM_SOCKET_PEEK_H_

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace orvel::platform {

// Copies up to `len` received bytes of `socket` into `buffer` without
// removing them and without waiting: the count copied, 0 when the peer
// closed its side, -1 on error or when nothing is waiting.
int64_t PeekSocket(const Socket& socket, void* buffer, size_t len);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SOCKET_PEEK_H_
