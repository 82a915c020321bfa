// Number and word scanning with the rules of the C library's scanf family, as
// the configuration formats and a few command arguments were defined by them:
// leading white space skipped, optional sign, decimal digits, junk after the
// number ignored, nothing scanned -> the field counts as missing.
#ifndef ORVEL_CONFIG_C_SCAN_H_
#define ORVEL_CONFIG_C_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// True for the characters isspace() accepts in the C locale.
bool IsCSpace(char c);

// Walks a text the way one scanf format walks its input. Each conversion
// skips leading white space first (as every numeric and "%s" conversion
// does); a failed conversion leaves the position where the number began, and
// the caller stops, as scanf stops at the first failed conversion.
//
// Values overflowing their type behave as glibc's: "%d" and "%u" convert
// through a 64-bit long (saturating there) and keep the low 32 bits; "%lld"
// and "%llu" saturate. "%u" and "%llu" accept a minus sign and negate the
// value modulo 2^N. Not thread-safe; a plain value over a string_view that the
// caller keeps alive.
class CScanner {
 public:
  explicit CScanner(std::string_view text) : text_(text) {}

  bool Int32(int32_t* out);    // "%d"
  bool Uint32(uint32_t* out);  // "%u"
  bool Int64(int64_t* out);    // "%lld" / "%I64d"
  bool Uint64(uint64_t* out);  // "%llu" / "%I64u"
  // "%I64d" for values clients send (offsets, counts): false instead of a
  // saturated value when the number does not fit, so that a huge offset is
  // refused rather than taken as the largest one. -2^63 is refused too.
  bool Int64Fitting(int64_t* out);
  // "%Ns": skips white space, then takes up to `max_chars` characters that
  // are not white space. False when none is there.
  bool Word(size_t max_chars, std::string* out);
  // A literal character of the format: must be the very next character.
  bool Literal(char c);
  // White space in the format: skips any amount, including none.
  void SkipSpace();

  std::string_view rest() const { return text_.substr(pos_); }

 private:
  // Collects [sign]digits after white space; false when no digit is there.
  bool Digits(bool* negative, uint64_t* magnitude, bool* overflow);

  std::string_view text_;
  size_t pos_ = 0;
};

// Single-field helpers: the whole of `text` scanned with one conversion.
bool ScanInt32(std::string_view text, int32_t* out);
bool ScanUint32(std::string_view text, uint32_t* out);
bool ScanInt64(std::string_view text, int64_t* out);
bool ScanUint64(std::string_view text, uint64_t* out);
bool ScanInt64Fitting(std::string_view text, int64_t* out);

}  // namespace orvel

#endif  // ORVEL_CONFIG_C_SCAN_H_
