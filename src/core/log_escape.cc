// Escaping of client text for the logs.
#include "core/log_escape.h"

namespace orvel {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscape(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\r':
      out->append("\\r");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\\':
      out->append("\\\\");
      return;
    default:
      out->append("\\x");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      return;
  }
}

}  // namespace

void AppendLogEscaped(std::string_view text, std::string* out) {
  out->reserve(out->size() + text.size());
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsControl(c) && c != '\\') continue;
    out->append(text.substr(plain_from, i - plain_from));
    AppendEscape(c, out);
    plain_from = i + 1;
  }
  out->append(text.substr(plain_from));
}

std::string LogEscaped(std::string_view text) {
  std::string out;
  AppendLogEscaped(text, &out);
  return out;
}

std::string LogEscapedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    size_t end = text.find("\r\n");
    if (end == std::string_view::npos) break;
    AppendLogEscaped(text.substr(0, end), &out);
    out.append("\r\n");
    text.remove_prefix(end + 2);
  }
  AppendLogEscaped(text, &out);
  return out;
}

}  // namespace orvel
