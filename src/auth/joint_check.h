// The check values that authenticate every line of a joint transfer on its
// data connection, shared by the server's request loop and the client. A
// line is "text|check\r\n"; the check covers the text before the bar and
// is made from the two session keys of JKEY (the client's and the
// server's), so a line from another session or a changed line is refused.
#ifndef ORVEL_AUTH_JOINT_CHECK_H_
#define ORVEL_AUTH_JOINT_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::auth {

inline constexpr size_t kJointCheckChars = 60;

// SHA-256 over the client key in lower-case hexadecimal without leading
// zeros, `text`, and the server key likewise; the 64 hexadecimal digits
// with the first replaced by '2', cut to 60 characters.
std::string JointCheckValue(uint64_t client_key, uint64_t server_key, std::string_view text);

// "text|check\r\n".
std::string JointSignedLine(uint64_t client_key, uint64_t server_key, std::string_view text);

// Splits a received line (without its CR LF) at its last bar. The check part
// loses surrounding blanks. False when there is no bar.
bool SplitJointLine(std::string_view line, std::string_view* text, std::string_view* check);

// The check part is at least 60 characters and its first 60 equal the check
// value of `text` without regard to ASCII case.
bool JointCheckMatches(uint64_t client_key, uint64_t server_key, std::string_view text,
                       std::string_view check);

}  // namespace orvel::auth

#endif  // ORVEL_AUTH_JOINT_CHECK_H_
