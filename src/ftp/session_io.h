// Replies and log lines of one FTP session: a reply is one non-blocking send
// (retried once when the socket would block); a short write kills the
// session. Session log lines go to the slot's memory log, else the main log;
// client text in the traffic lines is escaped.
#ifndef ORVEL_FTP_SESSION_IO_H_
#define ORVEL_FTP_SESSION_IO_H_

#include <cstdarg>
#include <string>
#include <string_view>

#include "ftp/ftp_shared.h"
#include "ftp/session_slot.h"

namespace orvel::ftp {

// Sends `text` on the control connection (through the session's TLS
// connection once its handshake is done). False (and the kill flag set) when
// it could not be written whole. Logged with Log_Level above 99.
bool Reply(const FtpShared& shared, SessionSlot& slot, std::string_view text);

// printf-style Reply; VReplyF takes the argument list of a caller's own
// printf-style function.
bool VReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, va_list args);
bool ReplyF(const FtpShared& shared, SessionSlot& slot, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a session log line (the text carries its own "\r\n").
void SessionLog(const FtpShared& shared, SessionSlot& slot, std::string_view line);
void SessionLogF(const FtpShared& shared, SessionSlot& slot, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs a received command line (without its CR LF) as a traffic line, its
// control bytes escaped so that it stays one log line.
void LogCommandLine(const FtpShared& shared, SessionSlot& slot, std::string_view line);

// printf into a std::string.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_IO_H_
