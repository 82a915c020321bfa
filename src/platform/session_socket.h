// Calls for a connection socket that blocks within its own time-outs (an
// HTTP session's): the receive and send time-outs in milliseconds, and a
// send or receive that never waits even on such a socket.
#ifndef ORVEL_PLATFORM_SESSION_SOCKET_H_
#define ORVEL_PLATFORM_SESSION_SOCKET_H_

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace orvel::platform {

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds (0: never): a blocking
// receive, send or sendfile() that waited so long without moving a byte
// reports would-block. Set on a listener, they are what its accepted
// sockets start with (as TCP_NODELAY is). False when the system refuses.
bool SetReceiveTimeoutMs(Socket& socket, int ms);
bool SetSendTimeoutMs(Socket& socket, int ms);

// Socket::Send and Socket::Recv with MSG_DONTWAIT: a blocking socket takes
// or gives what it can at once, as a non-blocking one would. Results and
// `*would_block` (may be null) as there.
int64_t SendNoWait(Socket& socket, const void* data, size_t len, bool* would_block,
                   bool more = false);
int64_t RecvNoWait(Socket& socket, void* buffer, size_t len, bool* would_block);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_SESSION_SOCKET_H_
