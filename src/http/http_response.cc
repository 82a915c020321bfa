// Formatting of the 200, 206 and 416 heads, and the choice between them.
#include "http/http_response.h"

#include <charconv>
#include <cinttypes>

#include "http/format.h"

namespace orvel::http {
namespace {

std::string_view ContentType(std::string_view mime_type) {
  return mime_type.empty() ? kDefaultContentType : mime_type;
}

// The heads are put together piece by piece rather than through a printf
// format: they are written for every request, and the digits are all that
// changes in them.
template <class Number>
void AppendNumber(std::string* out, Number value, int base = 10) {
  // 24 characters hold any 64-bit value, at most 20 digits and a sign in base 10 or 16 digits in
  // base 16; to_chars writes no terminator, so append stops at result.ptr.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value, base);
  out->append(digits, result.ptr);
}

// The Connection lines (keep-alive with its Keep-Alive line) and the
// shake code line that end every file head.
void AppendEnd(std::string* out, bool keep_alive, uint64_t shake_code) {
  // Keep-alive names a 65-second timeout and a max of kKeepAliveMax requests; otherwise the head
  // asks the client to close.
  if (keep_alive) {
    out->append("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=65,max=");
    AppendNumber(out, static_cast<int64_t>(kKeepAliveMax));
  } else {
    out->append("\r\nConnection: close");
  }
  out->append("\r\nOrvel-Shakecode: ");
  // Lower-case hex without a prefix: 0xabc is sent as abc, 0 as 0.
  AppendNumber(out, shake_code, 16);
  out->append("\r\n\r\n");
}

}  // namespace

void WriteFullResponseHead(std::string* out, std::string_view mime_type, int64_t size,
                           bool keep_alive, uint64_t shake_code) {
  // assign replaces whatever the string held, so a reused string keeps its capacity and gets a
  // whole new head.
  out->assign("HTTP/1.1 200 OK\r\nContent-Type: ");
  out->append(ContentType(mime_type));
  out->append("\r\nContent-Length: ");
  AppendNumber(out, size);
  AppendEnd(out, keep_alive, shake_code);
}

std::string FullResponseHead(std::string_view mime_type, int64_t size, bool keep_alive,
                             uint64_t shake_code) {
  std::string head;
  WriteFullResponseHead(&head, mime_type, size, keep_alive, shake_code);
  return head;
}

void WriteRangeResponseHead(std::string* out, std::string_view mime_type, int64_t first,
                            int64_t length, int64_t size, bool keep_alive, uint64_t shake_code) {
  out->assign("HTTP/1.1 206 OK\r\nContent-Type: ");
  out->append(ContentType(mime_type));
  out->append("\r\nContent-Length: ");
  AppendNumber(out, length);
  out->append("\r\nContent-Range: bytes ");
  AppendNumber(out, first);
  out->push_back('-');
  // Content-Range names the last byte, inclusive: first 50 and length 50 give 50-99.
  AppendNumber(out, first + length - 1);
  out->push_back('/');
  AppendNumber(out, size);
  AppendEnd(out, keep_alive, shake_code);
}

std::string RangeResponseHead(std::string_view mime_type, int64_t first, int64_t length,
                              int64_t size, bool keep_alive, uint64_t shake_code) {
  std::string head;
  WriteRangeResponseHead(&head, mime_type, first, length, size, keep_alive, shake_code);
  return head;
}

std::string NotSatisfiableHead(int64_t size) {
  return FormatText(
      "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: 0\r\nContent-Range: bytes */%" PRId64 "\r\nConnection: close\r\n\r\n",
      size);
}

// request_number counts from 0, so with the maximum of 50 the numbers 0 to 49 get keep-alive and
// the 51st request closes.
bool UseKeepAlive(bool keep_alive_setting, int request_number, bool wanted) {
  return keep_alive_setting && request_number < kMaxRequestsPerConnection && wanted;
}

void PlanResponse(const ByteRange& range, std::string_view mime_type, int64_t size,
                  bool keep_alive_setting, int request_number, bool keep_alive_wanted,
                  uint64_t shake_code, ResponsePlan* plan) {
  // Every field is reset first because the plan is reused across a session's requests: a 400 or
  // 416 must not carry the previous request's body position or keep-alive.
  plan->first = 0;
  plan->length = 0;
  plan->keep_alive = false;
  plan->close_after_head = false;
  if (range.kind == RangeKind::kBad) {
    plan->head.assign(kBadRequestHead);
    plan->close_after_head = true;
    return;
  }
  if (range.kind == RangeKind::kUnsatisfiable) {
    plan->head = NotSatisfiableHead(size);
    plan->close_after_head = true;
    return;
  }
  // Keep-alive is decided only for 200 and 206; a 400 or 416 has already returned with it false.
  plan->keep_alive = UseKeepAlive(keep_alive_setting, request_number, keep_alive_wanted);
  if (range.kind == RangeKind::kRange) {
    plan->first = range.start;
    plan->length = range.length;
    WriteRangeResponseHead(&plan->head, mime_type, range.start, range.length, size,
                           plan->keep_alive, shake_code);
  } else {
    // A whole file starts at 0 and runs its full size.
    plan->length = size;
    WriteFullResponseHead(&plan->head, mime_type, size, plan->keep_alive, shake_code);
  }
}

ResponsePlan PlanResponse(const ByteRange& range, std::string_view mime_type, int64_t size,
                          bool keep_alive_setting, int request_number, bool keep_alive_wanted,
                          uint64_t shake_code) {
  ResponsePlan plan;
  PlanResponse(range, mime_type, size, keep_alive_setting, request_number, keep_alive_wanted,
               shake_code, &plan);
  return plan;
}

// The code is the three characters after the first space, all digits: a head cut short, as in
// "HTTP/1.1 20", or with a non-digit, as in "2x0", gives 0. What follows the third digit is not
// checked.
int StatusCodeOfHead(std::string_view head) {
  const size_t blank = head.find(' ');
  if (blank == std::string_view::npos || head.size() < blank + 4) return 0;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

}  // namespace orvel::http
