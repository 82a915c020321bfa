// Address classes of client addresses: below 1 is the local network, 1 and
// above the Internet. Admission, login, share links and status texts use it.
#ifndef ORVEL_PROTECT_ADDRESS_CLASS_H_
#define ORVEL_PROTECT_ADDRESS_CLASS_H_

#include "platform/endpoint.h"

namespace orvel {

// Class of an IPv4 address given in host byte order.
int Ipv4AddressClass(uint32_t host_order);
// Class of an IPv6 address (16 bytes, network order).
int Ipv6AddressClass(const uint8_t bytes[16]);
// Class of either family.
int AddressClass(const platform::Endpoint& address);

inline bool IsLocalNetwork(const platform::Endpoint& address) { return AddressClass(address) < 1; }

}  // namespace orvel

#endif  // ORVEL_PROTECT_ADDRESS_CLASS_H_
