// Conversion between Endpoint and the system's socket address structures.
// Internal to the platform layer: it includes system headers, so only
// src/platform/*.cc files may include it.
#ifndef ORVEL_PLATFORM_NET_SOCKADDR_H_
#define ORVEL_PLATFORM_NET_SOCKADDR_H_

#include <sys/socket.h>

#include "platform/endpoint.h"

namespace orvel::platform {

// AF_INET or AF_INET6 for family 4 or 6; AF_UNSPEC otherwise.
int SystemFamily(int family);

// Fills `storage` from `address`; returns the length to hand to the system.
socklen_t ToSockaddr(const Endpoint& address, sockaddr_storage* storage);

// Reads an AF_INET or AF_INET6 address; false for any other kind.
bool FromSockaddr(const sockaddr* sa, socklen_t length, Endpoint* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_NET_SOCKADDR_H_
