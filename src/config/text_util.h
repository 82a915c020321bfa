// Small text helpers of the configuration readers: ASCII case-insensitive
// comparison, the way the files' names and keys compare.
#ifndef ORVEL_CONFIG_TEXT_UTIL_H_
#define ORVEL_CONFIG_TEXT_UTIL_H_

#include <string_view>

namespace orvel {

char AsciiLower(char c);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace orvel

#endif  // ORVEL_CONFIG_TEXT_UTIL_H_
