// Small text helpers of the configuration readers: ASCII case-insensitive
// comparison, the way the files' names and keys compare, and the
// substitution of placeholder marks.
#ifndef ORVEL_CONFIG_TEXT_UTIL_H_
#define ORVEL_CONFIG_TEXT_UTIL_H_

#include <string>
#include <string_view>

namespace orvel {

char AsciiLower(char c);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// `text` with every occurrence of `what` replaced by `with`, left to right;
// a replacement is not searched again. `what` must not be empty.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with);

}  // namespace orvel

#endif  // ORVEL_CONFIG_TEXT_UTIL_H_
