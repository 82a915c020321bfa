// IP addresses: text forms through inet_ntop/inet_pton (input copied into a
// bounded, terminated buffer first) and the address tests.
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace orvel::platform {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address, ::ffff:0:0/96.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

size_t AddressSize(int family) { return family == 6 ? 16 : 4; }

}  // namespace

IpAddress IpAddress::FromIpv4(uint32_t host_order) {
  IpAddress a;
  a.family = 4;
  // Most significant byte first: 0xC0A80114 becomes bytes 192, 168, 1, 20, the network order kept
  // in `bytes`.
  a.bytes[0] = static_cast<uint8_t>(host_order >> 24);
  a.bytes[1] = static_cast<uint8_t>(host_order >> 16);
  a.bytes[2] = static_cast<uint8_t>(host_order >> 8);
  a.bytes[3] = static_cast<uint8_t>(host_order);
  return a;
}

IpAddress IpAddress::FromIpv6(const Ipv6Bytes& bytes) {
  IpAddress a;
  a.family = 6;
  std::memcpy(a.bytes, bytes.data(), sizeof(a.bytes));
  return a;
}

IpAddress IpAddress::Any(int family) {
  IpAddress a;
  a.family = family == 6 ? 6 : 4;
  return a;
}

IpAddress IpAddress::Loopback(int family) {
  if (family == 6) {
    IpAddress a = Any(6);
    a.bytes[15] = 1;
    return a;
  }
  return FromIpv4(0x7f000001u);
}

uint32_t IpAddress::Ipv4HostOrder() const {
  if (family == 6) return 0;
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

Ipv6Bytes IpAddress::Bytes16() const {
  Ipv6Bytes b{};
  // Only the family's bytes are copied and the rest stay zero, so stray bytes after an IPv4
  // address never show.
  std::memcpy(b.data(), bytes, AddressSize(family));
  return b;
}

std::string IpAddress::ToText() const {
  // INET6_ADDRSTRLEN fits the longest text of either family; a failed conversion gives an empty
  // string.
  char buf[INET6_ADDRSTRLEN] = {};
  int af = family == 6 ? AF_INET6 : AF_INET;
  if (::inet_ntop(af, bytes, buf, sizeof(buf)) == nullptr) return std::string();
  return std::string(buf);
}

bool IpAddress::IsLoopback() const {
  if (family != 6) return bytes[0] == 127;
  if (IsIpv4Mapped()) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

bool IpAddress::IsAny() const {
  for (size_t i = 0; i < AddressSize(family); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool IpAddress::IsIpv4Mapped() const {
  return family == 6 && std::memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

IpAddress IpAddress::Unmapped() const {
  if (!IsIpv4Mapped()) return *this;
  IpAddress a;
  a.family = 4;
  std::memcpy(a.bytes, bytes + 12, 4);
  return a;
}

bool IpAddress::SameHost(const IpAddress& other) const {
  // Any family other than 6 counts as IPv4 here, and only four bytes are compared for it.
  return is_ipv6() == other.is_ipv6() && std::memcmp(bytes, other.bytes, AddressSize(family)) == 0;
}

bool operator==(const IpAddress& a, const IpAddress& b) { return a.SameHost(b); }

bool ParseIp(std::string_view text, IpAddress* out) {
  char buf[INET6_ADDRSTRLEN];
  // The text plus its terminator must fit the buffer, and an embedded NUL is refused since
  // inet_pton would stop there and accept only the part before it.
  if (text.empty() || text.size() >= sizeof(buf) || text.find('\0') != std::string_view::npos) {
    return false;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress a;
  if (text.find(':') == std::string_view::npos) {
    if (::inet_pton(AF_INET, buf, a.bytes) != 1) return false;
    a.family = 4;
  } else {
    if (::inet_pton(AF_INET6, buf, a.bytes) != 1) return false;
    a.family = 6;
  }
  *out = a;
  return true;
}

}  // namespace orvel::platform
