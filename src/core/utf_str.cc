// UTF-8 validation (RFC 3629) and the bounded copies made by WL_UtfStr.
#include "core/utf_str.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/mem_pool.h"

namespace orvel {

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    uint32_t min;
    // The lead byte sets the length, its payload bits and the least code point that length may
    // hold; 0xC0 and 0xC1 are left out because they only start overlong forms. Example: E0 80 AF
    // builds 0x2F, below 0x800, and fails at the range check.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;  // continuation byte, 0xC0/0xC1 or 0xF5..0xFF as a lead
    }
    // Checked before any p[i + k] read, so a sequence cut off at the end fails without reading
    // past n.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

WL_UtfStr::~WL_UtfStr() { FreeOverflow(); }

void WL_UtfStr::FreeOverflow() {
  if (overflow_ == nullptr) return;
  if (pool_ != nullptr) {
    pool_->Release(overflow_);
  } else {
    std::free(overflow_);
  }
  overflow_ = nullptr;
}

const char* WL_UtfStr::Convert(std::string_view name) {
  result_ = nullptr;
  size_ = 0;
  // A zero byte is valid UTF-8 but would end the terminated copy early, so it is refused here;
  // each refusal leaves result_ null and size_ 0, making view() empty.
  if (name.size() > kMaxBytes || name.find('\0') != std::string_view::npos || !IsValidUtf8(name)) {
    return nullptr;
  }
  char* out = inline_;
  if (name.size() > kInlineBytes) {
    if (overflow_ == nullptr) {
      // Sized for the longest allowed name, so one allocation serves every later long conversion
      // until the object ends.
      overflow_ = static_cast<char*>(pool_ != nullptr ? pool_->Allocate(kMaxBytes + 1)
                                                      : std::malloc(kMaxBytes + 1));
      if (overflow_ == nullptr) return nullptr;
    }
    out = overflow_;
  }
  // An empty view's data() may be null, which memcpy must not get.
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  result_ = out;
  size_ = name.size();
  return result_;
}

}  // namespace orvel
