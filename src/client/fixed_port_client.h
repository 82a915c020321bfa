// The client's side of the fixed data port: the server's grant of a
// registration ("222 port slot token" in hexadecimal) and the service's
// confirmation of an identified connection.
#ifndef ORVEL_CLIENT_FIXED_PORT_CLIENT_H_
#define ORVEL_CLIENT_FIXED_PORT_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/fixed_port_key.h"

namespace orvel {

struct FixedPortGrant {
  uint16_t port = 0;
  uint32_t slot = 0;
  uint64_t token = 0;
};

// "222 %x %x %llx"; false for anything else (a port of 0 included).
bool ParseFixedPortGrant(std::string_view line, FixedPortGrant* out);

// "200 %04x\r\n", or "234 %04x\r\n" for a protected registration.
inline constexpr size_t kFixedPortAnswerBytes = 10;
// True when `answer` is the confirmation of the registration of `value`.
bool FixedPortAnswerMatches(std::string_view answer, uint64_t value, bool protect);

using auth::FixedPortIdentLine;
using auth::FixedPortSessionKey;

}  // namespace orvel

#endif  // ORVEL_CLIENT_FIXED_PORT_CLIENT_H_
