// The fixed data port's session key and identification line, shared by the
// server and the client: CONN or CONS carries a value of the client's, the
// server answers with a token, and both make the key from the two; the
// client's data connection to the fixed port begins with the slot index and
// that key.
#ifndef ORVEL_AUTH_FIXED_PORT_KEY_H_
#define ORVEL_AUTH_FIXED_PORT_KEY_H_

#include <cstdint>
#include <string>

namespace orvel::auth {

// MD5 over "%llx%llx" (value, token) as 32 lower-case hexadecimal digits.
std::string FixedPortSessionKey(uint64_t value, uint64_t token);

// "%08x %s\r\n": the 43 bytes a client sends first on the fixed port.
std::string FixedPortIdentLine(uint32_t slot_index, const std::string& key);

}  // namespace orvel::auth

#endif  // ORVEL_AUTH_FIXED_PORT_KEY_H_
