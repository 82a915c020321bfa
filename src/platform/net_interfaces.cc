// The computer's own addresses through getifaddrs(), a connected datagram
// socket (connect sends no packet for UDP) and the host lookup.
#include "platform/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

#include "platform/host_lookup.h"
#include "platform/net_sockaddr.h"
#include "platform/socket.h"

namespace orvel::platform {
namespace {

void AddOnce(std::vector<Endpoint>* list, const Endpoint& a) {
  for (const Endpoint& have : *list) {
    if (have.SameHost(a)) return;
  }
  list->push_back(a);
}

socklen_t SockaddrLength(const sockaddr* sa) {
  return sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

std::vector<Endpoint> LocalAddresses(int family, bool include_loopback) {
  std::vector<Endpoint> out;
  int af = SystemFamily(family);
  if (af == AF_UNSPEC) return out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != af) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    Endpoint a;
    if (!FromSockaddr(i->ifa_addr, SockaddrLength(i->ifa_addr), &a)) continue;
    if (!include_loopback && ((i->ifa_flags & IFF_LOOPBACK) != 0 || a.IsLoopback())) continue;
    a.port = 0;
    AddOnce(&out, a);
  }
  return out;
}

bool SourceAddressFor(const Endpoint& remote, Endpoint* source) {
  Socket probe = Socket::CreateUdp(remote.family);
  if (!probe.valid()) return false;
  Endpoint target = remote;
  // Any port routes the same; 0 is refused by connect for datagrams.
  if (target.port == 0) target.port = 9;
  if (probe.StartConnect(target) != ConnectStatus::kConnected) return false;
  Endpoint local;
  if (!probe.LocalAddress(&local) || local.IsAny()) return false;
  local.port = 0;
  *source = local;
  return true;
}

std::vector<Endpoint> ResolveHost(const std::string& host, int family, uint16_t port) {
  std::vector<Endpoint> out;
  // LookupHost reads 0 as both families; here the caller names exactly one.
  if (family != 4 && family != 6) return out;
  std::vector<Endpoint> found;
  if (!LookupHost(host, family, &found)) return out;
  for (Endpoint a : found) {
    a.port = port;
    // LookupHost keeps a link-local address once per scope; here each
    // address counts once whatever its scope.
    AddOnce(&out, a);
  }
  return out;
}

}  // namespace orvel::platform
