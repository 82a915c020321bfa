// A client address as the firewall and the connection records keep it: the
// family and a 16-byte key (IPv4: the host-order 32-bit address in the first
// four bytes, the rest zero; IPv6: the 16 address bytes in network order).
#ifndef ORVEL_PROTECT_IP_ADDRESS_H_
#define ORVEL_PROTECT_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net_address.h"

namespace orvel {

using Ipv6Bytes = std::array<uint8_t, 16>;

// A plain value; copy freely.
struct IpAddress {
  bool is_ipv6 = false;
  Ipv6Bytes key{};

  static IpAddress FromIpv4(uint32_t host_order);
  static IpAddress FromIpv6(const Ipv6Bytes& bytes);
  // The host part of a socket address (its port is dropped).
  static IpAddress FromNet(const platform::NetAddress& address);

  bool is_ipv4() const { return !is_ipv6; }
  // The host-order IPv4 address held in the first four key bytes.
  uint32_t ipv4() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// "%u.%u.%u.%u" of a host-order address.
std::string FormatIpv4(uint32_t host_order);
// The standard IPv6 text (as inet_ntop writes it).
std::string FormatIpv6(const Ipv6Bytes& bytes);
// The text of either family.
std::string FormatIpAddress(const IpAddress& address);

// Reads a dotted IPv4 or an IPv6 text. False (and `out` untouched) otherwise.
bool ParseIpAddress(std::string_view text, IpAddress* out);

}  // namespace orvel

#endif  // ORVEL_PROTECT_IP_ADDRESS_H_
