// The computer's own addresses: those of its network adapters, the source
// address the system would pick towards a remote address, and the addresses
// a host name resolves to.
#ifndef ORVEL_PLATFORM_NET_INTERFACES_H_
#define ORVEL_PLATFORM_NET_INTERFACES_H_

#include <string>
#include <vector>

#include "platform/endpoint.h"

namespace orvel::platform {

// The addresses of `family` (4 or 6) on the adapters that are up, in the
// order the system lists them, each once, ports 0. Loopback addresses are
// left out unless `include_loopback`. Empty when none or on error.
// Thread-safe.
std::vector<Endpoint> LocalAddresses(int family, bool include_loopback = false);

// The local address the system would send from towards `remote` (its
// family decides), found by connecting a datagram socket that sends
// nothing. False when no route leads there. Thread-safe.
bool SourceAddressFor(const Endpoint& remote, Endpoint* source);

// The addresses of `family` (4 or 6) that `host` resolves to (a literal
// address gives itself), each once, in the resolver's order, with `port`.
// Blocks while the resolver works. Empty when it does not resolve.
// Thread-safe.
std::vector<Endpoint> ResolveHost(const std::string& host, int family, uint16_t port = 0);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_NET_INTERFACES_H_
