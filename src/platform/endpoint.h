// Endpoints: an IP address with a port, as sockets are bound, connected and
// accepted.
#ifndef ORVEL_PLATFORM_ENDPOINT_H_
#define ORVEL_PLATFORM_ENDPOINT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace orvel::platform {

// An address (the IpAddress part) with a port. A plain value; copy freely.
// Where only the host matters an endpoint is passed as its IpAddress.
//
// `scope_id` is the interface index of an IPv6 link-local address as the
// system reported it (0 otherwise); connecting back to a link-local peer
// needs it. Address comparisons ignore port and scope.
struct Endpoint : IpAddress {
  uint16_t port = 0;
  uint32_t scope_id = 0;

  Endpoint() = default;
  explicit Endpoint(const IpAddress& address, uint16_t port_number = 0)
      : IpAddress(address), port(port_number) {}

  // The IPv4 endpoint of a 32-bit address in host byte order (a << 24 | ...).
  static Endpoint FromIpv4(uint32_t host_order, uint16_t port = 0);
  // The wildcard address of `family` (0.0.0.0 or ::).
  static Endpoint Any(int family, uint16_t port = 0);
  // 127.0.0.1 or ::1.
  static Endpoint Loopback(int family, uint16_t port = 0);

  const IpAddress& address() const { return *this; }

  // ToText() with the port: "a.b.c.d:port" or "[v6]:port".
  std::string ToTextWithPort() const;
  // For an IPv4-mapped address the plain IPv4 endpoint (same port); any
  // other endpoint comes back unchanged.
  Endpoint Unmapped() const;
};

// Same host and same port.
bool operator==(const Endpoint& a, const Endpoint& b);

// ParseIp for an endpoint: the address read, port and scope set to 0. False,
// with `out` untouched, when the text is not an address.
bool ParseIp(std::string_view text, Endpoint* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_ENDPOINT_H_
