// The response heads of the share service, written exactly as clients have
// always received them, and the choice of head for a parsed request: 200
// or 206, keep-alive or close, or 416.
#ifndef ORVEL_HTTP_HTTP_RESPONSE_H_
#define ORVEL_HTTP_HTTP_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_request.h"

namespace orvel::http {

inline constexpr std::string_view kBadRequestHead = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view kCommandOkHead =
    "HTTP/1.1 200 Command OK\r\nAccept-Charset: utf-8\r\nContent-length: 0\r\n"
    "Server: Orveld/3.xx(Windows)\r\nAllow: GET\r\nConnection: close\r\n\r\n";
// Content-Type of items without a type and of the memory link.
inline constexpr std::string_view kDefaultContentType = "application/octet-stream";
// The "max" of every Keep-Alive header.
inline constexpr int kKeepAliveMax = kMaxRequestsPerConnection;

// The 200 head of a whole file; an empty `mime_type` is sent as
// kDefaultContentType. `shake_code` is Code_Shake. The Write forms put the
// head in `*out` in place of what it held (no allocation once it has room).
std::string FullResponseHead(std::string_view mime_type, int64_t size, bool keep_alive,
                             uint64_t shake_code);
void WriteFullResponseHead(std::string* out, std::string_view mime_type, int64_t size,
                           bool keep_alive, uint64_t shake_code);
// The 206 head of `length` bytes from `first` of a file of `size` bytes.
std::string RangeResponseHead(std::string_view mime_type, int64_t first, int64_t length,
                              int64_t size, bool keep_alive, uint64_t shake_code);
void WriteRangeResponseHead(std::string* out, std::string_view mime_type, int64_t first,
                            int64_t length, int64_t size, bool keep_alive, uint64_t shake_code);
// The 416 head naming the file size.
std::string NotSatisfiableHead(int64_t size);

// A keep-alive head is sent when Http_KeepAlive is on, the request number
// (from 0) is below kMaxRequestsPerConnection and the client did not ask
// to close.
bool UseKeepAlive(bool keep_alive_setting, int request_number, bool wanted);

struct ResponsePlan {
  std::string head;
  int64_t first = 0;        // where the body starts in the file
  int64_t length = 0;       // body bytes to send (0 after a 416)
  bool keep_alive = false;  // a keep-alive head was chosen: the loop may read the next request
  bool close_after_head = false;  // 400 or 416: nothing follows the head
};

// The status code of a response head ("HTTP/1.1 206 ..." gives 206); 0
// when the head has none.
int StatusCodeOfHead(std::string_view head);

// The head for a request whose range is `range`: kBad gives the bad-request
// head (the loop also counts a failure in the HTTP firewall), kUnsatisfiable
// the 416 head, both closing after the head; otherwise the 206 or 200 head,
// in its keep-alive form when UseKeepAlive says so.
ResponsePlan PlanResponse(const ByteRange& range, std::string_view mime_type, int64_t size,
                          bool keep_alive_setting, int request_number, bool keep_alive_wanted,
                          uint64_t shake_code);
// The same into `*plan`, whose head string is reused: a session keeps one
// plan for all its requests.
void PlanResponse(const ByteRange& range, std::string_view mime_type, int64_t size,
                  bool keep_alive_setting, int request_number, bool keep_alive_wanted,
                  uint64_t shake_code, ResponsePlan* plan);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_HTTP_RESPONSE_H_
