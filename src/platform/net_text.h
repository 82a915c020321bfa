// Address texts: IPv6 addresses written and read as inet_ntop/inet_pton do,
// and dotted IPv4 addresses read into host byte order.
#ifndef ORVEL_PLATFORM_NET_TEXT_H_
#define ORVEL_PLATFORM_NET_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::platform {

// The standard text of a 16-byte IPv6 address (network byte order).
std::string Ipv6ToText(const std::array<uint8_t, 16>& bytes);

// Reads an IPv6 address text into 16 bytes in network order. False (and
// `bytes` untouched) when the text is not an IPv6 address.
bool TextToIpv6(std::string_view text, std::array<uint8_t, 16>* bytes);

// Reads a dotted IPv4 address ("a.b.c.d", four decimal parts) into host byte
// order. False (and `host_order` untouched) when the text is not one.
bool TextToIpv4(std::string_view text, uint32_t* host_order);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_NET_TEXT_H_
