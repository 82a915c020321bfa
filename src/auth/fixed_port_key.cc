// The fixed data port's session key and identification line.
#include "auth/fixed_port_key.h"

#include <cinttypes>
#include <cstdio>

#include "core/digest.h"

namespace orvel::auth {

std::string FixedPortSessionKey(uint64_t value, uint64_t token) {
  char text[40];
  // Both values are written in lower-case hex without leading zeros, back to back; 40 bytes hold
  // the longest case of 32 digits.
  std::snprintf(text, sizeof(text), "%" PRIx64 "%" PRIx64, value, token);
  return Md5Hex(text);
}

std::string FixedPortIdentLine(uint32_t slot_index, const std::string& key) {
  char line[64];
  int n = std::snprintf(line, sizeof(line), "%08x %s\r\n", slot_index, key.c_str());
  // An snprintf error or a truncation yields an empty string; with a 32-character key the line is
  // 43 bytes.
  return std::string(line, n > 0 && n < static_cast<int>(sizeof(line)) ? static_cast<size_t>(n) : 0);
}

}  // namespace orvel::auth
