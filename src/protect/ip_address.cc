// Building, reading and writing the address keys of the firewall and the
// connection records.
#include "protect/ip_address.h"

#include <cstdio>
#include <cstring>

#include "platform/net_address.h"
#include "platform/net_text.h"

namespace orvel {

IpAddress IpAddress::FromIpv4(uint32_t host_order) {
  IpAddress address;
  // The native bytes of the host-order value are copied, so ipv4() reads back the same number; the
  // other 12 key bytes stay zero, keeping == exact.
  std::memcpy(address.key.data(), &host_order, sizeof(host_order));
  return address;
}

IpAddress IpAddress::FromIpv6(const Ipv6Bytes& bytes) {
  IpAddress address;
  address.is_ipv6 = true;
  address.key = bytes;
  return address;
}

IpAddress IpAddress::FromNet(const platform::NetAddress& address) {
  // Every family other than 6 is read as IPv4.
  if (address.family != 6) return FromIpv4(address.Ipv4HostOrder());
  Ipv6Bytes bytes;
  std::memcpy(bytes.data(), address.bytes, bytes.size());
  return FromIpv6(bytes);
}

uint32_t IpAddress::ipv4() const {
  uint32_t host_order = 0;
  std::memcpy(&host_order, key.data(), sizeof(host_order));
  return host_order;
}

std::string FormatIpv4(uint32_t host_order) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", (host_order >> 24) & 0xffu,
                (host_order >> 16) & 0xffu, (host_order >> 8) & 0xffu, host_order & 0xffu);
  return std::string(buf);
}

std::string FormatIpv6(const Ipv6Bytes& bytes) { return platform::Ipv6ToText(bytes); }

std::string FormatIpAddress(const IpAddress& address) {
  return address.is_ipv6 ? FormatIpv6(address.key) : FormatIpv4(address.ipv4());
}

bool ParseIpAddress(std::string_view text, IpAddress* out) {
  uint32_t v4 = 0;
  if (platform::TextToIpv4(text, &v4)) {
    *out = IpAddress::FromIpv4(v4);
    return true;
  }
  // Parsed into a local so that `out` is written only on success.
  Ipv6Bytes v6{};
  if (platform::TextToIpv6(text, &v6)) {
    *out = IpAddress::FromIpv6(v6);
    return true;
  }
  return false;
}

}  // namespace orvel
