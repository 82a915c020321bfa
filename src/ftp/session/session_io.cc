// Replies and log lines of one FTP session.
#include "ftp/session/session_io.h"

#include <cstdarg>
#include <cstdio>

#include "core/log_escape.h"
#include "core/log_level.h"
#include "ftp/session/control_tls.h"
#include "ftp/session/family_view.h"
#include "platform/clock.h"

namespace orvel::ftp {
namespace {

// Traffic lines for longer texts are not written.
constexpr size_t kMaxTrafficText = 2000;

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

std::string TrafficPrefix(const SessionSlot& slot) {
  return StrPrintf("Ftp response [%d:%u]: ", slot.index, slot.session_number.load());
}

// A reply is the server's own lines, which keep their line ends; a path or
// name it quotes is escaped.
void LogReply(const FtpShared& shared, SessionSlot& slot, std::string_view text) {
  if (!LogAt(shared.log_level(), kLogTraffic) || text.size() >= kMaxTrafficText) return;
  std::string line = TrafficPrefix(slot) + LogEscapedLines(text);
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  SessionLog(shared, slot, line);
}

// The slot's control connection as the reply queue writes to it: plain
// until the TLS handshake is done, through TLS from then on. The handshake
// does not start while replies wait (control_tls.cc), so bytes queued in
// plain text never go out through TLS.
class ControlSink : public ReplySink {
 public:
  explicit ControlSink(SessionSlot& slot) : slot_(slot) {}

  int64_t Take(std::string_view bytes, bool* wants_read) override {
    if (slot_.tls.control_on() && slot_.tls_state.load(std::memory_order_acquire) == kTlsDone) {
      return ControlTlsWrite(slot_, bytes, wants_read);
    }
    bool would_block = false;
    int64_t sent = slot_.control.Send(bytes, &would_block);
    if (sent < 0) return would_block ? 0 : -1;
    return sent;
  }

 private:
  SessionSlot& slot_;
};

}  // namespace

// Sends without logging (Reply and ReplyWithSecret log first).
bool SendReply(const FtpShared& shared, SessionSlot& slot, std::string_view text);

std::string StrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VStrPrintf(format, args);
  va_end(args);
  return s;
}

void SessionLog(const FtpShared& shared, SessionSlot& slot, std::string_view line) {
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

bool ReplyWithSecret(const FtpShared& shared, SessionSlot& slot, std::string_view text,
                     std::string_view secret) {
  if (LogAt(shared.log_level(), kLogTraffic)) {
    std::string masked(text);
    if (!secret.empty()) {
      for (size_t at = masked.find(secret); at != std::string::npos;
           at = masked.find(secret, at + 4)) {
        masked.replace(at, secret.size(), "****");
      }
    }
    LogReply(shared, slot, masked);
  }
  return SendReply(shared, slot, text);
}

bool Reply(const FtpShared& shared, SessionSlot& slot, std::string_view text) {
  LogReply(shared, slot, text);
  return SendReply(shared, slot, text);
}

bool SendReply(const FtpShared& shared, SessionSlot& slot, std::string_view text) {
  ControlSink sink(slot);
  switch (slot.replies.Send(text, platform::Now(), sink)) {
    case ReplyQueue::Result::kSent:
    case ReplyQueue::Result::kAppended:
      return true;
    case ReplyQueue::Result::kQueued: {
      // The daemon thread adds the socket to its wait; it may be asleep in
      // a wait that does not have it yet.
      FamilyView* family = shared.families[slot.family == 6 ? 1 : 0];
      if (family != nullptr) family->WakeDaemon();
      return true;
    }
    case ReplyQueue::Result::kOverflow:
      if (LogAt(shared.log_level(), kLogKills)) {
        SessionLogF(shared, slot, "Ftp [%d %u]: replies not read, killed\r\n", slot.index,
                    slot.session_number.load());
      }
      break;
    case ReplyQueue::Result::kFailed:
      break;
  }
  slot.Kill();
  return false;
}

bool FlushReplies(SessionSlot& slot) {
  ControlSink sink(slot);
  if (slot.replies.Flush(platform::Now(), sink) != ReplyQueue::Result::kFailed) return true;
  slot.Kill();
  return false;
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

ControlInput CheckControl(const SessionSlot& slot) {
  switch (slot.control.WaitReadable(0)) {
    case platform::WaitResult::kReady:
      return ControlInput::kInput;
    case platform::WaitResult::kFailed:
      return ControlInput::kError;
    case platform::WaitResult::kTimeout:
      break;
  }
  return ControlInput::kNone;
}

}  // namespace orvel::ftp
