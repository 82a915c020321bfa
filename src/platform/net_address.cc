// Network addresses: text forms through inet_ntop/inet_pton (input copied into
// a bounded, terminated buffer first) and the address tests.
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace orvel::platform {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the IPv4 address fills
// bytes 12 to 15.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Any family other than 6 is measured as four bytes.
size_t AddressSize(int family) { return family == 6 ? 16 : 4; }

}  // namespace

NetAddress NetAddress::FromIpv4(uint32_t host_order, uint16_t port) {
  NetAddress a;
  a.family = 4;
  // Most significant byte first, so 0xC0A80114 gives bytes 192, 168, 1, 20.
  a.bytes[0] = static_cast<uint8_t>(host_order >> 24);
  a.bytes[1] = static_cast<uint8_t>(host_order >> 16);
  a.bytes[2] = static_cast<uint8_t>(host_order >> 8);
  a.bytes[3] = static_cast<uint8_t>(host_order);
  a.port = port;
  return a;
}

NetAddress NetAddress::Any(int family, uint16_t port) {
  NetAddress a;
  // Any family other than 6 becomes 4.
  a.family = family == 6 ? 6 : 4;
  a.port = port;
  return a;
}

NetAddress NetAddress::Loopback(int family, uint16_t port) {
  if (family == 6) {
    NetAddress a = Any(6, port);
    // ::1 is fifteen zero bytes followed by a 1.
    a.bytes[15] = 1;
    return a;
  }
  // 0x7f000001 is 127.0.0.1.
  return FromIpv4(0x7f000001u, port);
}

uint32_t NetAddress::Ipv4HostOrder() const {
  if (family != 4) return 0;
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

std::string NetAddress::ToText() const {
  char buf[INET6_ADDRSTRLEN] = {};
  int af = family == 6 ? AF_INET6 : AF_INET;
  // A family other than 6 is formatted as IPv4. A failing inet_ntop gives an empty text.
  if (::inet_ntop(af, bytes, buf, sizeof(buf)) == nullptr) return std::string();
  return std::string(buf);
}

std::string NetAddress::ToTextWithPort() const {
  std::string text = ToText();
  // The brackets keep the port's colon apart from the colons of the IPv6 text.
  if (family == 6) text = "[" + text + "]";
  return text + ":" + std::to_string(port);
}

bool NetAddress::IsLoopback() const {
  if (family == 4) return bytes[0] == 127;
  // Byte 12 is the first octet of the embedded IPv4 address.
  if (IsIpv4Mapped()) return bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

bool NetAddress::IsAny() const {
  for (size_t i = 0; i < AddressSize(family); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool NetAddress::IsIpv4Mapped() const {
  return family == 6 && std::memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

NetAddress NetAddress::Unmapped() const {
  if (!IsIpv4Mapped()) return *this;
  NetAddress a;
  a.family = 4;
  std::memcpy(a.bytes, bytes + 12, 4);
  a.port = port;
  return a;
}

bool NetAddress::SameHost(const NetAddress& other) const {
  // IPv4 compares only four bytes, so stray bytes after them never matter.
  return family == other.family && std::memcmp(bytes, other.bytes, AddressSize(family)) == 0;
}

bool operator==(const NetAddress& a, const NetAddress& b) {
  return a.SameHost(b) && a.port == b.port;
}

bool ParseIp(std::string_view text, NetAddress* out) {
  char buf[INET6_ADDRSTRLEN];
  // The text must leave room for the terminator. An embedded zero is refused, since inet_pton
  // would stop there and could accept a mere prefix.
  if (text.empty() || text.size() >= sizeof(buf) || text.find('\0') != std::string_view::npos) {
    return false;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  NetAddress a;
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
