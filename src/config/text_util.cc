// ASCII case folding and mark substitution for configuration texts.
#include "config/text_util.h"

namespace orvel {

// Only 'A' to 'Z' are folded; every other byte, including UTF-8 multibyte sequences, is compared
// unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Skipping past the inserted text keeps a replacement that contains `what` from being matched
    // again, e.g. ReplaceAll("aa", "a", "aa") yields "aaaa".
    pos += with.size();
  }
  return text;
}

}  // namespace orvel
