// Client text on its way into a log: control bytes and the backslash are
// written as escapes, so whatever a client sends stays inside the one log
// line that quotes it and cannot start a forged line of its own.
#ifndef ORVEL_CORE_LOG_ESCAPE_H_
#define ORVEL_CORE_LOG_ESCAPE_H_

#include <string>
#include <string_view>

namespace orvel {

// Appends `text` to `*out` with CR, LF and TAB written as \r, \n and \t, the
// other control bytes (0x00-0x1F, 0x7F) as \xHH with two lowercase hex
// digits, and a backslash as \\ (so an escape in the log always means one
// byte of the client's, never text the client typed to look like one).
// Every other byte stays as it is: UTF-8 names remain readable.
void AppendLogEscaped(std::string_view text, std::string* out);

// The escaped copy of `text`.
std::string LogEscaped(std::string_view text);

// For a text made of whole lines of the server's own that may quote client
// text (a reply, a multi-line reply): every "\r\n" stays a line end, and
// everything else is escaped as above, a CR or LF on its own among it.
std::string LogEscapedLines(std::string_view text);

}  // namespace orvel

#endif  // ORVEL_CORE_LOG_ESCAPE_H_
