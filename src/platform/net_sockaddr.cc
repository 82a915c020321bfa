// Conversion between Endpoint and sockaddr_in / sockaddr_in6.
#include "platform/net_sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace orvel::platform {

int SystemFamily(int family) {
  if (family == 4) return AF_INET;
  if (family == 6) return AF_INET6;
  return AF_UNSPEC;
}

socklen_t ToSockaddr(const Endpoint& address, sockaddr_storage* storage) {
  // Zeroing first leaves flow info, padding and every other unused field at 0.
  std::memset(storage, 0, sizeof(*storage));
  // Any family other than 6 is written as IPv4.
  if (address.family == 6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(address.port);
    std::memcpy(&sin6->sin6_addr, address.bytes, 16);
    sin6->sin6_scope_id = address.scope_id;
    return sizeof(sockaddr_in6);
  }
  auto* sin = reinterpret_cast<sockaddr_in*>(storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(address.port);
  std::memcpy(&sin->sin_addr, address.bytes, 4);
  return sizeof(sockaddr_in);
}

bool FromSockaddr(const sockaddr* sa, socklen_t length, Endpoint* out) {
  if (sa == nullptr) return false;
  Endpoint a;
  // The length must cover the whole structure before it is read. Copying into a local struct
  // avoids reading a misaligned sockaddr in place.
  if (sa->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof(sin));
    a.family = 4;
    std::memcpy(a.bytes, &sin.sin_addr, 4);
    a.port = ntohs(sin.sin_port);
  } else if (sa->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, sa, sizeof(sin6));
    a.family = 6;
    std::memcpy(a.bytes, &sin6.sin6_addr, 16);
    a.port = ntohs(sin6.sin6_port);
    a.scope_id = sin6.sin6_scope_id;
  } else {
    // Other families, or a length too short for the family, return false and leave `out`
    // untouched.
    return false;
  }
  *out = a;
  return true;
}

}  // namespace orvel::platform
