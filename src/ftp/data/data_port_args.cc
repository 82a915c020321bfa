// Argument scanning of PORT, EPRT and EPSV, and the data port start values.
#include "ftp/data/data_port_args.h"

#include <cstddef>

#include "config/text_util.h"

namespace orvel::ftp {
namespace {

constexpr uint64_t kNumberCap = uint64_t{1} << 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One number the way "%u" reads it: blanks, an optional sign, at least one
// digit. A negative number wraps as an unsigned one does, so it is "large".
// Values are capped well above anything a rule accepts.
bool ScanUnsigned(std::string_view s, size_t* pos, uint64_t* value) {
  size_t i = *pos;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !IsDigit(s[i])) return false;
  uint64_t v = 0;
  while (i < s.size() && IsDigit(s[i])) {
    if (v < kNumberCap) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    ++i;
  }
  *value = (negative && v != 0) ? kNumberCap : v;
  *pos = i;
  return true;
}

// The leading decimal digits at `pos` as atoi reads them after a digit
// check (no blanks or sign: the caller has seen a digit there).
uint64_t DigitsAt(std::string_view s, size_t pos) {
  uint64_t v = 0;
  for (size_t i = pos; i < s.size() && IsDigit(s[i]); ++i) {
    if (v < kNumberCap) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  return v;
}

uint16_t StartPort(int data_basic, int slot_index, int64_t tick_ms) {
  int64_t tick = tick_ms < 0 ? -tick_ms : tick_ms;
  int64_t start =
      static_cast<int64_t>(data_basic) + 5 * static_cast<int64_t>(slot_index) + tick % 200;
  return static_cast<uint16_t>(start & 0xFFFF);
}

}  // namespace

PortArgument ParsePortArgument(std::string_view argument, uint16_t* port) {
  uint64_t numbers[6] = {};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= argument.size() || argument[pos] != ',') return PortArgument::kBadParameter;
      ++pos;
    }
    if (!ScanUnsigned(argument, &pos, &numbers[i])) return PortArgument::kBadParameter;
  }
  if (numbers[4] > 255 || numbers[5] > 255) return PortArgument::kBadParameter;
  uint64_t p = numbers[4] * 256 + numbers[5];
  if (p < 1024 || p == 65535) return PortArgument::kOutOfRange;
  *port = static_cast<uint16_t>(p);
  return PortArgument::kOk;
}

bool ParseEprtArgument(std::string_view argument, uint16_t* port) {
  size_t first = argument.find('|');
  if (first == std::string_view::npos || first + 1 >= argument.size() ||
      !IsDigit(argument[first + 1])) {
    return false;
  }
  uint64_t protocol = DigitsAt(argument, first + 1);
  if (protocol < 1 || protocol > 3) return false;
  size_t second = argument.find('|', first + 2);
  if (second == std::string_view::npos) return false;
  size_t third = argument.find('|', second + 1);
  if (third == std::string_view::npos || third + 1 >= argument.size() ||
      !IsDigit(argument[third + 1])) {
    return false;
  }
  uint64_t p = DigitsAt(argument, third + 1);
  if (p < 1024 || p > 65534) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

bool EpsvArgumentAccepted(std::string_view argument, int family) {
  if (argument.empty()) return true;
  for (size_t i = 0; i + 3 <= argument.size(); ++i) {
    if (EqualsIgnoreCase(argument.substr(i, 3), "ALL")) return true;
  }
  // "%d": blanks, an optional sign, digits.
  size_t i = 0;
  while (i < argument.size() && IsBlank(argument[i])) ++i;
  bool negative = false;
  if (i < argument.size() && (argument[i] == '+' || argument[i] == '-'))
    negative = argument[i++] == '-';
  if (i >= argument.size() || !IsDigit(argument[i]) || negative) return false;
  return DigitsAt(argument, i) == static_cast<uint64_t>(family == 6 ? 2 : 1);
}

uint16_t PassiveStartPort(int data_basic, int slot_index, int64_t tick_ms) {
  if (data_basic <= 1024) return 0;
  uint16_t start = StartPort(data_basic, slot_index, tick_ms);
  if (start > 65399) start = 65400;
  return start < 1025 ? 0 : start;
}

uint16_t ActiveStartPort(int data_basic, int slot_index, int64_t tick_ms) {
  if (data_basic <= 1024) return 0;
  int64_t tick = tick_ms < 0 ? -tick_ms : tick_ms;
  int64_t start =
      static_cast<int64_t>(data_basic) + 5 * static_cast<int64_t>(slot_index) + tick % 200;
  if (start > 65400) start = 65400;
  return static_cast<uint16_t>(start);
}

}  // namespace orvel::ftp
