// Network addresses: one value type for IPv4 and IPv6 endpoints (address
// bytes in network order plus a port), with the text forms and the few
// tests the servers make on client addresses.
#ifndef ORVEL_PLATFORM_NET_ADDRESS_H_
#define ORVEL_PLATFORM_NET_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::platform {

// An IPv4 or IPv6 address with a port. A plain value; copy freely.
//
// `bytes` holds the address in network byte order: an IPv4 address in the
// first four bytes (a.b.c.d as bytes[0..3], the rest zero), an IPv6 address
// in all sixteen. `scope_id` is the interface index of an IPv6 link-local
// address as the system reported it (0 otherwise); connecting back to a
// link-local peer needs it. Address comparisons ignore port and scope.
struct NetAddress {
  int family = 4;  // 4 or 6
  uint8_t bytes[16] = {};
  uint16_t port = 0;
  uint32_t scope_id = 0;

  // The IPv4 address from a 32-bit value in host byte order (a << 24 | ...).
  static NetAddress FromIpv4(uint32_t host_order, uint16_t port = 0);
  // The wildcard address of `family` (0.0.0.0 or ::).
  static NetAddress Any(int family, uint16_t port = 0);
  // 127.0.0.1 or ::1.
  static NetAddress Loopback(int family, uint16_t port = 0);

  // The IPv4 address as a host-order value; 0 for IPv6.
  uint32_t Ipv4HostOrder() const;

  // "a.b.c.d" for IPv4, the inet_ntop form for IPv6 ("::1", "fe80::1").
  std::string ToText() const;
  // ToText() with the port: "a.b.c.d:port" or "[v6]:port".
  std::string ToTextWithPort() const;

  // 127.0.0.0/8, or ::1. An IPv4-mapped 127.x address counts too.
  bool IsLoopback() const;
  // 0.0.0.0 or ::.
  bool IsAny() const;
  // ::ffff:a.b.c.d.
  bool IsIpv4Mapped() const;
  // For an IPv4-mapped address the plain IPv4 address (same port); any other
  // address comes back unchanged.
  NetAddress Unmapped() const;

  // Same family and address bytes; port and scope are ignored.
  bool SameHost(const NetAddress& other) const;
};

// Same host and same port.
bool operator==(const NetAddress& a, const NetAddress& b);
inline bool operator!=(const NetAddress& a, const NetAddress& b) { return !(a == b); }

// Reads an address text: dotted IPv4 ("a.b.c.d", four decimal parts) or an
// IPv6 text as inet_pton accepts it (no brackets, no zone, no port). The port
// of `out` is set to 0. False, with `out` untouched, for anything else.
bool ParseIp(std::string_view text, NetAddress* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_NET_ADDRESS_H_
