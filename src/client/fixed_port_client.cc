// The fixed data port grant and confirmation, as the client reads them.
#include "client/fixed_port_client.h"

#include <charconv>
#include <cstdio>

namespace orvel {
namespace {

// One hexadecimal field ending in a blank or the end of the text.
bool HexField(std::string_view* text, uint64_t* out) {
  // For the last field `end` is npos, and substr takes the rest.
  size_t end = text->find(' ');
  std::string_view field = text->substr(0, end);
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), *out, 16);
  // Rejects an empty field, overflow and trailing non-hex text: "1g" parses 1 but stops before the
  // end.
  if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return false;
  // Consumes one blank only, so a double blank leaves an empty field that fails next.
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return true;
}

}  // namespace

bool ParseFixedPortGrant(std::string_view line, FixedPortGrant* out) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  if (!line.starts_with("222 ")) return false;
  line.remove_prefix(4);
  uint64_t port = 0, slot = 0, token = 0;
  if (!HexField(&line, &port) || !HexField(&line, &slot) || !HexField(&line, &token) ||
      !line.empty() || port == 0 || port > 65535 || slot > 63) {
    return false;
  }
  out->port = static_cast<uint16_t>(port);
  out->slot = static_cast<uint32_t>(slot);
  out->token = token;
  return true;
}

bool FixedPortAnswerMatches(std::string_view answer, uint64_t value, bool protect) {
  char expected[16];
  // Only the low 16 bits are formatted, so 0x12345 expects "200 2345\r\n" exactly, line end
  // included.
  std::snprintf(expected, sizeof(expected), protect ? "234 %04x\r\n" : "200 %04x\r\n",
                static_cast<unsigned>(value & 0xFFFF));
  return answer == expected;
}

}  // namespace orvel
