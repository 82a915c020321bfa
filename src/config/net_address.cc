// HostAddress: construction, parsing through the platform's address texts,
// and the proxy link text form.
#include "config/net_address.h"

#include <cstdio>
#include <cstring>

#include "platform/net_text.h"

namespace orvel {

// The bytes land in bytes[0..3] in the order given, and bytes[4..15] stay zero from the default,
// so equal IPv4 values compare equal under the defaulted operator==.
HostAddress HostAddress::Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  HostAddress h;
  h.family = 4;
  h.bytes[0] = a;
  h.bytes[1] = b;
  h.bytes[2] = c;
  h.bytes[3] = d;
  return h;
}

// The top byte comes first: 0x0A000001 gives bytes 10, 0, 0, 1.
HostAddress HostAddress::FromIpv4HostOrder(uint32_t v) {
  return Ipv4(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
}

HostAddress HostAddress::Ipv6(const std::array<uint8_t, 16>& bytes) {
  HostAddress h;
  h.family = 6;
  h.bytes = bytes;
  return h;
}

HostAddress HostAddress::FromNet(const platform::NetAddress& address) {
  HostAddress h;
  // The family is copied as given and is not checked against 0, 4 or 6.
  h.family = address.family;
  std::memcpy(h.bytes.data(), address.bytes, sizeof(address.bytes));
  return h;
}

// IPv4 is tried before IPv6, and `out` is written only when one of the two succeeds.
bool ParseHostAddress(std::string_view text, HostAddress* out) {
  uint32_t v4;
  if (platform::TextToIpv4(text, &v4)) {
    *out = HostAddress::FromIpv4HostOrder(v4);
    return true;
  }
  std::array<uint8_t, 16> v6;
  if (platform::TextToIpv6(text, &v6)) {
    *out = HostAddress::Ipv6(v6);
    return true;
  }
  return false;
}

std::string FormatLinkAddress(const HostAddress& a) {
  char buf[64];
  const auto& b = a.bytes;
  if (a.family == 4) {
    std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  if (a.family == 6) {
    unsigned g[8];
    // Each group joins two bytes with the even-indexed one high, so 0x0d, 0xb8 give 0xdb8, which
    // prints as "db8" because %x drops leading zeros.
    for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];
    std::snprintf(buf, sizeof(buf), "[%x:%x:%x:%x:%x:%x:%x:%x]", g[0], g[1], g[2], g[3], g[4], g[5],
                  g[6], g[7]);
    return buf;
  }
  // Any other family, 0 included, gives the empty text.
  return std::string();
}

}  // namespace orvel
