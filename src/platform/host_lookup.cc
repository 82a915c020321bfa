// Host lookup on getaddrinfo(); literal addresses never reach the resolver.
#include "platform/host_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "platform/net_sockaddr.h"

namespace orvel::platform {

bool LookupHost(std::string_view host, int family, std::vector<Endpoint>* out) {
  out->clear();
  if (family != 0 && family != 4 && family != 6) return false;
  Endpoint literal;
  if (ParseIp(host, &literal)) {
    if (family != 0 && literal.family != family) return false;
    out->push_back(literal);
    return true;
  }
  // The resolver takes a NUL-terminated name; one with a NUL inside is no
  // name at all.
  if (host.empty() || host.size() > 253 || host.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = family == 0 ? AF_UNSPEC : SystemFamily(family);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Endpoint a;
    if (!FromSockaddr(ai->ai_addr, ai->ai_addrlen, &a)) continue;
    a.port = 0;
    bool seen = false;
    for (const Endpoint& b : *out) seen = seen || (b.SameHost(a) && b.scope_id == a.scope_id);
    if (!seen) out->push_back(a);
  }
  ::freeaddrinfo(list);
  return !out->empty();
}

}  // namespace orvel::platform
