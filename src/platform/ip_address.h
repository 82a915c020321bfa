// IP addresses: one value type for IPv4 and IPv6 host addresses (bytes in
// network order), its text forms and the few tests the servers make on
// client addresses. An address with a port is a `platform::Endpoint`.
#ifndef ORVEL_PLATFORM_IP_ADDRESS_H_
#define ORVEL_PLATFORM_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::platform {

using Ipv6Bytes = std::array<uint8_t, 16>;

// An IPv4 or IPv6 address. A plain value; copy freely.
//
// `bytes` holds the address in network byte order: an IPv4 address in the
// first four bytes (a.b.c.d as bytes[0..3], the rest zero), an IPv6 address
// in all sixteen. A default address is 0.0.0.0.
struct IpAddress {
  int family = 4;  // 4 or 6
  uint8_t bytes[16] = {};

  // The IPv4 address of a 32-bit value in host byte order (a << 24 | ...).
  static IpAddress FromIpv4(uint32_t host_order);
  static IpAddress FromIpv6(const Ipv6Bytes& bytes);
  // The wildcard address of `family` (0.0.0.0 or ::).
  static IpAddress Any(int family);
  // 127.0.0.1 or ::1.
  static IpAddress Loopback(int family);

  bool is_ipv4() const { return family != 6; }
  bool is_ipv6() const { return family == 6; }

  // The IPv4 address as a host-order value (for range comparisons); 0 for
  // IPv6.
  uint32_t Ipv4HostOrder() const;
  // The sixteen bytes as they are kept (IPv4: four bytes, then zeros).
  Ipv6Bytes Bytes16() const;

  // "a.b.c.d" for IPv4, the inet_ntop form for IPv6 ("::1", "fe80::1").
  std::string ToText() const;

  // 127.0.0.0/8, or ::1. An IPv4-mapped 127.x address counts too.
  bool IsLoopback() const;
  // 0.0.0.0 or ::.
  bool IsAny() const;
  // ::ffff:a.b.c.d.
  bool IsIpv4Mapped() const;
  // For an IPv4-mapped address the plain IPv4 address; any other address
  // comes back unchanged.
  IpAddress Unmapped() const;

  // Same family and address bytes (for IPv4 only the first four count).
  bool SameHost(const IpAddress& other) const;
};

// SameHost.
bool operator==(const IpAddress& a, const IpAddress& b);

// Reads an address text: dotted IPv4 ("a.b.c.d", four decimal parts) or an
// IPv6 text as inet_pton accepts it (no brackets, no zone, no port). False,
// with `out` untouched, for anything else.
bool ParseIp(std::string_view text, IpAddress* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_IP_ADDRESS_H_
