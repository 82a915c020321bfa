// Replies and log lines of one FTP session. A reply goes out at once when
// the control connection takes it; what the connection cannot take waits in
// the slot's reply queue, and the daemon thread sends it on once the socket
// has room, so no thread ever waits for a client to read. Session log lines
// go to the slot's memory log, else the main log; client text in the
// traffic lines is escaped.
#ifndef ORVEL_FTP_SESSION_SESSION_IO_H_
#define ORVEL_FTP_SESSION_SESSION_IO_H_

#include <cstdarg>
#include <string>
#include <string_view>

#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

// Sends `text` on the control connection (through the session's TLS
// connection once its handshake is done), or queues what the connection
// cannot take now, always behind replies that wait already. False (and the
// kill flag set) when the connection failed or the session's replies would
// wait beyond the queue's bound. Logged with Log_Level above 99.
bool Reply(const FtpShared& shared, SessionSlot& slot, std::string_view text);

// Reply for a text that carries a secret: the traffic log gets the text with
// every `secret` replaced by "****".
bool ReplyWithSecret(const FtpShared& shared, SessionSlot& slot, std::string_view text,
                     std::string_view secret);

// printf-style Reply; VReplyF takes the argument list of a caller's own
// printf-style function.
bool VReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, va_list args);
bool ReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Daemon thread: sends on what waits in the slot's reply queue, as far as
// the connection takes it. False (and the kill flag set) when the
// connection failed.
bool FlushReplies(SessionSlot& slot);

// Writes a session log line (the text carries its own "\r\n").
void SessionLog(const FtpShared& shared, SessionSlot& slot, std::string_view line);
void SessionLogF(const FtpShared& shared, SessionSlot& slot, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs a received command line (without its CR LF) as a traffic line, its
// control bytes escaped so that it stays one log line.
void LogCommandLine(const FtpShared& shared, SessionSlot& slot, std::string_view line);

// printf into a std::string.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What a look at the control connection during a data wait or transfer
// found.
enum class ControlInput {
  kNone,   // nothing waiting
  kInput,  // a command (or the end of the stream) is waiting
  kError,  // the control connection failed
};
// Looks without waiting.
ControlInput CheckControl(const SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_SESSION_IO_H_
