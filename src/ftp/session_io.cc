// Replies and log lines of one FTP session.
#include "ftp/session_io.h"

#include <cstdarg>
#include <cstdio>

#include "core/log_escape.h"
#include "core/log_level.h"
#include "ftp/control_tls.h"

namespace orvel::ftp {
namespace {

// Traffic lines for longer texts are not written.
constexpr size_t kMaxTrafficText = 2000;

// Formats into a 512-byte stack buffer first, using a copy of the list because vsnprintf consumes
// it and the original is needed for a second pass. A negative result gives an empty string. When
// the text does not fit, n is its full length: for n = 700 a 701-byte string leaves room for the
// terminator, the original list formats into it, and the resize drops the terminator again.
std::string VStrPrintf(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Replies and received command lines share this prefix, which carries the slot index and the
// session number.
std::string TrafficPrefix(const SessionSlot& slot) {
  return StrPrintf("Ftp response [%d:%u]: ", slot.index, slot.session_number.load());
}

// A reply is the server's own lines, which keep their line ends; a path or
// name it quotes is escaped.
void LogReply(const FtpShared& shared, SessionSlot& slot, std::string_view text) {
  // Nothing is logged below the traffic level or for texts of 2000 bytes or more; the reply itself
  // is still sent.
  if (!LogAt(shared.log_level(), kLogTraffic) || text.size() >= kMaxTrafficText) return;
  std::string line = TrafficPrefix(slot) + LogEscapedLines(text);
  // Makes sure the log line ends in CR LF, since SessionLog writes the text exactly as given.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  SessionLog(shared, slot, line);
}

}  // namespace

std::string StrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VStrPrintf(format, args);
  va_end(args);
  return s;
}

void SessionLog(const FtpShared& shared, SessionSlot& slot, std::string_view line) {
  // The slot's memory log takes the line first; only when it is absent or its Write returns false
  // does the line go to the main log, stamped with the time, and with no main log either it is
  // dropped.
  if (slot.mem_log != nullptr && slot.mem_log->Write(line)) return;
  if (shared.main_log != nullptr) shared.main_log->Write(line, WL_Log::kWithTime | WL_Log::kLimit);
}

void SessionLogF(const FtpShared& shared, SessionSlot& slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VStrPrintf(format, args);
  va_end(args);
  SessionLog(shared, slot, s);
}

void LogCommandLine(const FtpShared& shared, SessionSlot& slot, std::string_view line) {
  if (!LogAt(shared.log_level(), kLogTraffic) || line.size() >= kMaxTrafficText) return;
  // A bare LF or CR inside the line must not begin a line of its own.
  std::string text = TrafficPrefix(slot);
  AppendLogEscaped(line, &text);
  text += "\r\n";
  SessionLog(shared, slot, text);
}

bool Reply(const FtpShared& shared, SessionSlot& slot, std::string_view text) {
  LogReply(shared, slot, text);
  // The TLS path is taken only when a TLS connection exists and the handshake state is exactly
  // 100; during a handshake or after a failure the text goes on the plain socket.
  if (slot.tls.control_on() && slot.tls_state.load(std::memory_order_acquire) == kTlsDone) {
    // Any result but the full length, a negative one included, kills the session.
    if (ControlTlsWrite(slot, text) != static_cast<int64_t>(text.size())) {
      slot.Kill();
      return false;
    }
    return true;
  }
  bool would_block = false;
  int64_t sent = slot.control.Send(text, &would_block);
  // Only a send that failed because the socket would block is tried again, once, after waiting for
  // the socket to become writable with the argument 100.
  if (sent < 0 && would_block) {
    slot.control.WaitWritable(100);
    sent = slot.control.Send(text, &would_block);
  }
  // A partial send fails as well: with 40 of 60 bytes sent the session is killed, because the
  // remaining bytes are never sent.
  if (sent != static_cast<int64_t>(text.size())) {
    slot.Kill();
    return false;
  }
  return true;
}

bool VReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, va_list args) {
  return Reply(shared, slot, VStrPrintf(format, args));
}

bool ReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = VReplyF(shared, slot, format, args);
  va_end(args);
  return ok;
}

}  // namespace orvel::ftp
