// HTTP requests of the share service, the socket-free part: the limits of
// reading a head, the head buffer, splitting a head into lines, the request
// line (GET only), the Range header (one range) and the Connection header.
//
// What a session thread's request loop does with these pieces (after the
// TLS handshake; `n` is the request number on the connection, from 0):
//  1. n > 0 (a follow-up): reset the per-request state, close the previous
//     file, step 2, log "Http thread[%d %u]: ipv%d in keep alive mode
//     loop]\r\n" (level >= 10).
//  2. Until HeadBuffer::state() is no longer kIncomplete: stop when the
//     slot is closing; wait up to kHeadWaitMs for input; read at most
//     room() bytes and Append them (TLS: a read that wants more is retried
//     up to kTlsReadRetries times). A read error or a closed connection
//     ends the connection ("Http ssl: read data closed by remote [i=%d
//     ipv%d unicode=%u]\r\n" for TLS). Without input, once more than
//     HeadTimeoutSeconds(n > 0) passed since the wait began (the accept, or
//     the end of the previous response: bytes that trickle in do not move
//     it), log "Http :
//     receive http head timeout [i=%d ipv%d unicode=%u]\r\n" (TLS: "Http
//     ssl: read http data timeout [i=%d ipv%d unicode=%u]\r\n"; level >=
//     10), shut the socket down and, when n == 0, RecordFailure the client
//     in the HTTP firewall. A clock set back makes the wait begin now.
//     kTooLarge (16,383 bytes and no blank line) is a bad request.
//  3. PeekHead() (DropHead() once the request is done); at level >= 100 log each of HeadLogLines(head) as "Http
//     [%d:%u] head: %s\r\n"; count the request.
//  4. SplitHeadLines; failure logs "Http : spilit http head failed [i=%d
//     ipv%d unicode=%u]\r\n" and is a bad request.
//  5. ParseRequestLine(lines[0]): kBad is a bad request; kNoPath closes
//     without a reply (a firewall failure only when n == 0); kRoot sends
//     kCommandOkHead (http_response.h) and closes.
//  6. MemoryLink::TryTake(path without its "/") gives memory mode
//     (kMemoryModeBytes, no file, octet-stream); otherwise ParseLinkPath
//     and WL_HttpMapTable::FindForRequest must both succeed, else bad
//     request. With Iprecord_Enable record the client in the long-time or
//     short-time map list (HttpNetRecords) as MapServe::long_time says.
//  7. ParseRange(lines, size): kBad is a bad request.
//  8. keep-alive wanted = memory mode || !WantsClose(lines).
//  9. PlanResponse (http_response.h) gives the head, the first byte, the
//     length and whether the connection stays open.
// 10. With Iprecord_Enable and without Record_Loginip record the client in
//     its family's visitor list. Before the head of request 0, ResetTries
//     the client in the HTTP firewall. Seek the file to the first byte (a
//     failing seek closes). Send the head whole (a short send closes);
//     after a 416 or 400 head close.
//     At level >= 100 log "Http [%d:%u mode:%d] response:%s\r\n%s" with
//     "(memory mode)" or "(disk mode)" and the head.
// 11. Send `length` bytes in reads of kTransferChunkBytes (memory mode: one
//     zeroed buffer sent over and over). A short read logs "Http [%d:%u]
//     file read error [%I64d:%I64d] %s (Check your disk mode:%d)\r\n",
//     counts a read error and closes. Wait up to kSendWaitMs for
//     writability; with no progress for SendTimeoutSeconds(...) call
//     WL_HttpMapTable::TouchAfterSendTimeout and close ("Http [%d:%u] data
//     send time out , disconnect\r\n", level >= 101). OverSpeedLimit before
//     each send decides the kThrottleWaits x kThrottleWaitMs pauses. Each
//     sent piece is added to the session, the service's WL_Atomic64 total
//     and the progress time.
// 12. All sent: a plan with keep_alive (Http_KeepAlive still on) goes back
//     to step 1 with n + 1. Otherwise, for a file: a plain client that
//     asked for the close has what it sent beyond the request read away
//     (no wait) and is closed at once; any other gets time to close first
//     (once kLingerWaitMs for up to kLingerSmallBytes, else twice
//     kLingerLongWaitMs; what it sends meanwhile is read away, so the
//     close is never a reset). Shut TLS down (up to kTlsShutdownTries),
//     close, log "Http [%d:%u] end of file [%I64d]\r\n" (level >= 100).
//     A body of up to kSmallWholeBytes with its head (plain, no speed
//     limit) is read first and sent with the head in one send.
// A bad request RecordFailures the client in the HTTP firewall, sends
// kBadRequestHead and closes.
#ifndef ORVEL_HTTP_HTTP_REQUEST_H_
#define ORVEL_HTTP_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::http {

// Reading a head.
inline constexpr size_t kMaxHeadBytes = 16383;
inline constexpr int64_t kHeadTimeoutSeconds = 65;
inline constexpr int64_t kFollowUpHeadTimeoutSeconds = 70;
inline constexpr int kHeadWaitMs = 200;
inline constexpr int kTlsReadRetries = 3;
// Requests on one connection: keep-alive is offered to numbers 0 ... 49.
inline constexpr int kMaxRequestsPerConnection = 50;

// The request line and its path.
inline constexpr size_t kMinRequestLineBytes = 4;
inline constexpr size_t kMaxRequestLineBytes = 1000;
inline constexpr size_t kMinRequestPathBytes = 7;
inline constexpr size_t kMaxRequestPathBytes = 999;

// Header lines looked at: shortest Range and Connection lines, and the
// value lengths a Range may have.
inline constexpr size_t kMinRangeLineBytes = 12;
inline constexpr size_t kMinConnectionLineBytes = 16;
inline constexpr size_t kMinRangeValueChars = 6;
inline constexpr size_t kMaxRangeValueChars = 199;

// Sending.
inline constexpr size_t kTransferChunkBytes = 524288;
// A file body this small leaves together with its head in one send.
inline constexpr size_t kSmallWholeBytes = 16384;
inline constexpr int kSendWaitMs = 310;
inline constexpr int64_t kTransferModeSeconds = 60;
inline constexpr int64_t kMinSpeedLimit = 100000;  // lower limits are off
inline constexpr int kThrottleWaits = 3;
inline constexpr int kThrottleWaitMs = 166;
inline constexpr int64_t kLingerSmallBytes = 52428800;
inline constexpr int kLingerWaitMs = 300;
inline constexpr int kLingerLongWaitMs = 320;
inline constexpr int kTlsShutdownTries = 5;

// The time a head may take: 65 seconds, 70 for a follow-up request.
inline int64_t HeadTimeoutSeconds(bool follow_up) {
  return follow_up ? kFollowUpHeadTimeoutSeconds : kHeadTimeoutSeconds;
}
// The send time-out of a map item: the service's plus 60 s per transfer
// mode.
inline int64_t SendTimeoutSeconds(int64_t base_seconds, int transfer_mode) {
  return base_seconds + kTransferModeSeconds * transfer_mode;
}
// The average rate since the head went out, bytes / (seconds + 1), is above
// a speed limit that is in force (kMinSpeedLimit or more).
inline bool OverSpeedLimit(int64_t bytes_sent, int64_t seconds, int64_t limit) {
  if (limit < kMinSpeedLimit || seconds < 0) return false;
  return bytes_sent / (seconds + 1) > limit;
}

// The bytes of one request head as they arrive. Bytes after the blank line
// stay for the next head, so a client that sends its next request early
// does not lose it. Not thread-safe: one session thread owns it.
class HeadBuffer {
 public:
  enum class State {
    kIncomplete,  // no blank line yet, room left
    kComplete,    // a blank line ("\r\n\r\n") has arrived
    kTooLarge,    // kMaxHeadBytes held and no blank line
  };

  // Bytes that may still be appended.
  size_t room() const { return kMaxHeadBytes - data_.size(); }
  size_t size() const { return data_.size(); }
  // Appends up to room() bytes of `bytes`; returns how many were taken.
  size_t Append(std::string_view bytes);
  State state() const;
  // With kComplete: the head before its blank line (lines still joined by
  // CRLF). It stays in the buffer, and the view valid, until DropHead() or
  // the next Append(); empty otherwise.
  std::string_view PeekHead() const;
  // Removes the head PeekHead() shows with its blank line; what followed
  // it stays for the next head.
  void DropHead();
  // PeekHead() copied, then DropHead().
  std::string TakeHead();
  void Clear() { data_.clear(); }

 private:
  // Holds at most kMaxHeadBytes; its room is made once, so a kept-alive
  // connection reads its heads without allocating.
  std::string data_;
};

// The lines of one head. Most lines are views into the head (which must
// outlive them); a line continued on the next ones is joined in storage of
// its own. Reused from request to request, it keeps its room.
class HeadLines {
 public:
  const std::vector<std::string_view>& lines() const { return lines_; }
  size_t size() const { return lines_.size(); }
  std::string_view operator[](size_t i) const { return lines_[i]; }

 private:
  friend bool SplitHeadLines(std::string_view head, HeadLines* out);
  std::vector<std::string_view> lines_;
  std::deque<std::string> joined_;  // element addresses stay put as it grows
};

// Splits a head at CRLF; a line beginning with a blank (space or tab)
// continues the line before it. False for an empty head or a first line
// that begins with a blank.
bool SplitHeadLines(std::string_view head, HeadLines* out);

// A log line of the head dump holds at most this many characters of the
// client's text.
inline constexpr size_t kHeadLogLineChars = 900;
// The head's lines for the log: split at CRLF (the blank line that ends the
// head dropped), each escaped by AppendLogEscaped, so a bare CR or LF stays
// inside its line; a line longer than `max_chars` once escaped is cut and
// ends in "...".
std::vector<std::string> HeadLogLines(std::string_view head, size_t max_chars);

enum class RequestKind {
  kBad,     // answered with the bad-request head
  kNoPath,  // no blank after the path: closed without a reply
  kRoot,    // "/": answered with the command-ok head
  kTarget,  // a path for the memory link or a share link
};

struct RequestLine {
  RequestKind kind = RequestKind::kBad;
  std::string_view path;  // kTarget: the path, leading "/" included (a view into the line)
};

// The request line: 4 to 1000 bytes, "GET" in any case, blanks, then a
// path beginning with "/" that runs to the next blank; a kTarget path is
// 7 to 999 bytes. Any other method is kBad.
RequestLine ParseRequestLine(std::string_view line);

enum class RangeKind {
  kNone,           // no usable Range header: the whole file
  kRange,          // a satisfiable range: 206
  kUnsatisfiable,  // starts at or beyond the end: 416
  kBad,            // malformed, several ranges, or out of bounds: 400
};

struct ByteRange {
  RangeKind kind = RangeKind::kNone;
  int64_t start = 0;
  int64_t length = 0;
};

// The Range of a request for a file of `size` bytes, from the first header
// line (after the request line) of 12 bytes or more that begins with
// "Range:" (any case). A value shorter than 6 or longer than 199 characters
// counts as none. Otherwise it must hold "bytes=" (any case) and then one
// range:
//  - "-N": the last N bytes (N below 0 counts as 0; not a number: the
//    whole file);
//  - "A-B" or "A-": from A (missing, not a number or negative: 0) to B (at
//    most size - 1; missing or not a number: size - 1).
// A number that does not fit in 64 bits counts as not a number.
// A "," or no "-" is kBad, and so is a range with a negative length, more
// bytes than the file, or no bytes at all before the end of the file
// ("bytes=10-9"); a start at or beyond the end is kUnsatisfiable.
ByteRange ParseRange(const std::vector<std::string_view>& lines, int64_t size);

// The client asks to close: the first header line of 16 bytes or more
// beginning with "Connection:" (any case) has a value (after blanks) longer
// than 4 characters that begins with "close" (any case).
bool WantsClose(const std::vector<std::string_view>& lines);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_HTTP_REQUEST_H_
