// Client text on its way into a log: control bytes are written as \xHH, so
// a client can neither end a log line early nor put terminal controls or
// forged lines into the file.
#ifndef ORVEL_CORE_LOG_ESCAPE_H_
#define ORVEL_CORE_LOG_ESCAPE_H_

#include <string>
#include <string_view>

namespace orvel {

// `text` with every byte below 0x20 and 0x7F written as "\xHH" (two
// upper-case hex digits) and every "\" as "\x5C", so an escaped text reads
// back unambiguously. With `keep_crlf` a "\r\n" pair stays as it is (a
// multi-line text such as a request head keeps its lines; a lone "\r" or
// "\n" is still escaped). Other bytes, UTF-8 included, pass unchanged.
std::string EscapeForLog(std::string_view text, bool keep_crlf = false);

}  // namespace orvel

#endif  // ORVEL_CORE_LOG_ESCAPE_H_
