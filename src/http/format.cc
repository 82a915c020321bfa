// FormatText and AssignFormat: one vsnprintf into a stack buffer; a second
// pass only for a text longer than it.
#include "http/format.h"

#include <cstdarg>
#include <cstdio>

namespace orvel::http {
namespace {

void AssignFormatV(std::string* out, const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof(small), format, args);
  if (length > 0 && static_cast<size_t>(length) < sizeof(small)) {
    out->assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    out->resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(out->data(), out->size(), format, again);
    out->resize(static_cast<size_t>(length));
  } else {
    out->clear();
  }
  va_end(again);
}

}  // namespace

std::string FormatText(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AssignFormatV(&text, format, args);
  va_end(args);
  return text;
}

void AssignFormat(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AssignFormatV(out, format, args);
  va_end(args);
}

}  // namespace orvel::http
