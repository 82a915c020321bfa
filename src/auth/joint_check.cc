/*
 * Builds and checks the 60-character values that sign each joint-transfer line with the two JKEY
 * session keys. JointCheckValue is the core: JointSignedLine appends it after a bar. On the
 * receiving side, SplitJointLine separates the text from the check, and JointCheckMatches then
 * recomputes the value from the same keys and text.
 */
#include "auth/joint_check.h"

#include <cstdio>

#include "core/digest.h"

namespace orvel::auth {
namespace {

std::string HexKey(uint64_t key) {
  char text[24];
  // There is no zero padding, so a key of 0 gives "0" and 0xfeed gives "feed".
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(key));
  return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string JointCheckValue(uint64_t client_key, uint64_t server_key, std::string_view text) {
  std::string input = HexKey(client_key);
  input.append(text);
  input += HexKey(server_key);
  std::string digest = Sha256Hex(input);
  // The first digit is overwritten, so only 59 digits of the digest reach the check; the cut to 60
  // then drops the last four.
  digest[0] = '2';
  digest.resize(kJointCheckChars);
  return digest;
}

std::string JointSignedLine(uint64_t client_key, uint64_t server_key, std::string_view text) {
  std::string line(text);
  line += '|';
  line += JointCheckValue(client_key, server_key, text);
  line += "\r\n";
  return line;
}

bool SplitJointLine(std::string_view line, std::string_view* text, std::string_view* check) {
  // The last bar is taken, so any bars inside the text stay part of the text.
  size_t bar = line.rfind('|');
  if (bar == std::string_view::npos) return false;
  *text = line.substr(0, bar);
  *check = TrimBlanks(line.substr(bar + 1));
  return true;
}

bool JointCheckMatches(uint64_t client_key, uint64_t server_key, std::string_view text,
                       std::string_view check) {
  // Only the first 60 characters count; anything after them is ignored, and only the received side
  // is lowered because the computed value is already lower case.
  if (check.size() < kJointCheckChars) return false;
  std::string expected = JointCheckValue(client_key, server_key, text);
  for (size_t i = 0; i < kJointCheckChars; ++i) {
    if (Lower(check[i]) != expected[i]) return false;
  }
  return true;
}

}  // namespace orvel::auth
