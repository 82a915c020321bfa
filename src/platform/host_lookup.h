// Host names to addresses: literal IPv4/IPv6 texts directly, other names
// through the system resolver (hosts file, DNS), for the clients that
// connect by name.
#ifndef ORVEL_PLATFORM_HOST_LOOKUP_H_
#define ORVEL_PLATFORM_HOST_LOOKUP_H_

#include <string_view>
#include <vector>

#include "platform/endpoint.h"

namespace orvel::platform {

// The TCP addresses of `host` (a literal address text or a name), with
// their port set to 0, in the resolver's order; `family` 4 or 6 keeps only
// that family, 0 takes both. False, with `out` left empty, when nothing was
// found. Blocking; thread-safe.
bool LookupHost(std::string_view host, int family, std::vector<Endpoint>* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_HOST_LOOKUP_H_
