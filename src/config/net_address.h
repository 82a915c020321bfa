// The address value the configuration layer needs for the proxy links: a
// family and 16 address bytes (network order), with the text forms of the
// proxy link replies.
#ifndef ORVEL_CONFIG_NET_ADDRESS_H_
#define ORVEL_CONFIG_NET_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net_address.h"

namespace orvel {

// A plain value; copy freely. `family` 0 means "no address".
struct HostAddress {
  int family = 0;                   // 0, 4 or 6
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 in bytes[0..3]

  static HostAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // From a host-order 32-bit value (a << 24 | b << 16 | c << 8 | d).
  static HostAddress FromIpv4HostOrder(uint32_t host_order);
  static HostAddress Ipv6(const std::array<uint8_t, 16>& bytes);
  static HostAddress FromNet(const platform::NetAddress& address);

  bool empty() const { return family == 0; }
  friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// Reads a dotted IPv4 text or an IPv6 text (no brackets, zone or port).
// False, `out` untouched, for anything else.
bool ParseHostAddress(std::string_view text, HostAddress* out);

// "%u.%u.%u.%u" for IPv4, "[%x:%x:%x:%x:%x:%x:%x:%x]" for IPv6 (each group
// in full, no "::" shortening); empty for no address.
std::string FormatLinkAddress(const HostAddress& address);

}  // namespace orvel

#endif  // ORVEL_CONFIG_NET_ADDRESS_H_
