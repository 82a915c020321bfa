// C-style scanning of numbers and words from configuration values.
#include "config/c_scan.h"

#include <limits>

namespace orvel {

// Exactly the six C-locale white space characters, checked directly so the result never depends on
// the current locale.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void CScanner::SkipSpace() {
  while (pos_ < text_.size() && IsCSpace(text_[pos_])) ++pos_;
}

bool CScanner::Literal(char c) {
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

// Scans from a local cursor `p`. A sign with no digits after it returns false without moving pos_
// past the sign.
bool CScanner::Digits(bool* negative, uint64_t* magnitude, bool* overflow) {
  SkipSpace();
  size_t p = pos_;
  *negative = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
    *negative = text_[p] == '-';
    ++p;
  }
  size_t first_digit = p;
  uint64_t value = 0;
  *overflow = false;
  while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
    unsigned d = static_cast<unsigned>(text_[p] - '0');
    // The test guarantees value*10+d stays within uint64. For example, with value
    // 1844674407370955161, d=5 fits and gives the maximum, while d=6 overflows. After an overflow
    // the digits are still consumed, but the value no longer changes.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      *overflow = true;
    } else {
      value = value * 10 + d;
    }
    ++p;
  }
  // No digit after the optional sign: the field is missing and pos_ stays after the skipped white
  // space.
  if (p == first_digit) return false;
  pos_ = p;
  *magnitude = value;
  return true;
}

namespace {

// strtoll: saturates at the int64 limits.
int64_t SignedFrom(bool negative, uint64_t magnitude, bool overflow) {
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (overflow || magnitude > kMaxPos + 1) return std::numeric_limits<int64_t>::min();
    // A magnitude of exactly 2^63 maps straight to INT64_MIN, because negating it as int64 would
    // overflow.
    return magnitude == kMaxPos + 1 ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(magnitude);
  }
  if (overflow || magnitude > kMaxPos) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

// strtoull: saturates at the uint64 maximum, then negates for a minus sign.
uint64_t UnsignedFrom(bool negative, uint64_t magnitude, bool overflow) {
  if (overflow) return std::numeric_limits<uint64_t>::max();
  // Unsigned subtraction wraps modulo 2^64, so "-1" gives UINT64_MAX.
  return negative ? static_cast<uint64_t>(0) - magnitude : magnitude;
}

}  // namespace

bool CScanner::Int32(int32_t* out) {
  bool neg, ovf;
  uint64_t mag;
  if (!Digits(&neg, &mag, &ovf)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(SignedFrom(neg, mag, ovf)));
  return true;
}

bool CScanner::Uint32(uint32_t* out) {
  bool neg, ovf;
  uint64_t mag;
  if (!Digits(&neg, &mag, &ovf)) return false;
  *out = static_cast<uint32_t>(UnsignedFrom(neg, mag, ovf));
  return true;
}

bool CScanner::Int64(int64_t* out) {
  bool neg, ovf;
  uint64_t mag;
  if (!Digits(&neg, &mag, &ovf)) return false;
  *out = SignedFrom(neg, mag, ovf);
  return true;
}

bool CScanner::Int64Fitting(int64_t* out) {
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  bool neg, ovf;
  uint64_t mag;
  // Refuses any overflow or any magnitude of 2^63 or more, so -2^63 is refused too. Every accepted
  // magnitude can be negated without overflow.
  if (!Digits(&neg, &mag, &ovf) || ovf || mag > kMaxPos) return false;
  *out = neg ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
  return true;
}

bool CScanner::Uint64(uint64_t* out) {
  bool neg, ovf;
  uint64_t mag;
  if (!Digits(&neg, &mag, &ovf)) return false;
  *out = UnsignedFrom(neg, mag, ovf);
  return true;
}

bool CScanner::Word(size_t max_chars, std::string* out) {
  SkipSpace();
  size_t p = pos_;
  while (p < text_.size() && p - pos_ < max_chars && !IsCSpace(text_[p])) ++p;
  if (p == pos_) return false;
  out->assign(text_.substr(pos_, p - pos_));
  pos_ = p;
  return true;
}

// Each helper scans from the start of `text` with a new scanner; anything after the number is
// ignored.
bool ScanInt32(std::string_view text, int32_t* out) { return CScanner(text).Int32(out); }
bool ScanUint32(std::string_view text, uint32_t* out) { return CScanner(text).Uint32(out); }
bool ScanInt64(std::string_view text, int64_t* out) { return CScanner(text).Int64(out); }
bool ScanInt64Fitting(std::string_view text, int64_t* out) {
  return CScanner(text).Int64Fitting(out);
}
bool ScanUint64(std::string_view text, uint64_t* out) { return CScanner(text).Uint64(out); }

}  // namespace orvel
