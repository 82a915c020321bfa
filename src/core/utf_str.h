// UTF-8 checks for names on their way to and from the file system, and
// WL_UtfStr, the bounded name buffer that each such call goes through.
// Names pass to the system as they are; what is checked is that they are
// well-formed UTF-8 and not longer than the server ever hands over.
#ifndef ORVEL_CORE_UTF_STR_H_
#define ORVEL_CORE_UTF_STR_H_

#include <cstddef>
#include <string_view>

namespace orvel {

class WL_MMemXPool;

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF. The empty text is valid.
bool IsValidUtf8(std::string_view text);

// Holds the result of one conversion: up to 320 bytes in an inline buffer,
// longer ones up to 8192 bytes in an overflow buffer (from the global pool
// when one is given, else the heap), which is reused by later conversions.
// The result stays valid until the next conversion or the object's end.
// Not thread-safe: one thread per object (they live on the stack).
class WL_UtfStr {
 public:
  static constexpr size_t kInlineBytes = 320;
  static constexpr size_t kMaxBytes = 8192;

  explicit WL_UtfStr(WL_MMemXPool* pool = nullptr) : pool_(pool) {}
  virtual ~WL_UtfStr();
  WL_UtfStr(const WL_UtfStr&) = delete;
  WL_UtfStr& operator=(const WL_UtfStr&) = delete;

  // A name for a file-system call: a zero-terminated copy of `name`, or
  // nullptr when it is not valid UTF-8, holds a zero byte, or is longer
  // than 8192 bytes.
  const char* ToSystem(std::string_view name) { return Convert(name); }
  // A name read from the file system, checked the same way before the
  // program uses it as UTF-8 text.
  const char* FromSystem(std::string_view name) { return Convert(name); }

  // The last result (empty after a failed conversion).
  std::string_view view() const { return std::string_view(result_ ? result_ : "", size_); }
  size_t size() const { return size_; }

 private:
  const char* Convert(std::string_view name);
  void FreeOverflow();

  WL_MMemXPool* pool_;
  char inline_[kInlineBytes + 1] = {};
  char* overflow_ = nullptr;
  const char* result_ = nullptr;
  size_t size_ = 0;
};

}  // namespace orvel

#endif  // ORVEL_CORE_UTF_STR_H_
