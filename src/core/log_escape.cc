// Escaping of control bytes in client text for the logs.
#include "core/log_escape.h"

namespace orvel {

std::string EscapeForLog(std::string_view text, bool keep_crlf) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A CR is kept only when an LF follows: the pair is copied and both bytes are skipped, so
    // "\r\n\r" keeps its pair and escapes the last CR.
    if (keep_crlf && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      continue;
    }
    // Escaping the backslash makes a literal "\x0A" from the client come out as "\x5Cx0A".
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orvel
