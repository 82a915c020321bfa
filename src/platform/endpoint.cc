// Endpoints: construction and the text form with the port.
#include "platform/endpoint.h"

namespace orvel::platform {

Endpoint Endpoint::FromIpv4(uint32_t host_order, uint16_t port) {
  return Endpoint(IpAddress::FromIpv4(host_order), port);
}

Endpoint Endpoint::Any(int family, uint16_t port) { return Endpoint(IpAddress::Any(family), port); }

Endpoint Endpoint::Loopback(int family, uint16_t port) {
  return Endpoint(IpAddress::Loopback(family), port);
}

// IPv6 text is bracketed so the port's colon stands apart from the address's colons: ::1 with port
// 80 gives "[::1]:80".
std::string Endpoint::ToTextWithPort() const {
  std::string text = ToText();
  if (is_ipv6()) text = "[" + text + "]";
  return text + ":" + std::to_string(port);
}

Endpoint Endpoint::Unmapped() const {
  if (!IsIpv4Mapped()) return *this;
  // Keeps the port; the new endpoint's scope_id is 0.
  return Endpoint(IpAddress::Unmapped(), port);
}

// scope_id is not compared.
bool operator==(const Endpoint& a, const Endpoint& b) { return a.SameHost(b) && a.port == b.port; }

bool ParseIp(std::string_view text, Endpoint* out) {
  IpAddress address;
  if (!ParseIp(text, &address)) return false;
  *out = Endpoint(address);
  return true;
}

}  // namespace orvel::platform
