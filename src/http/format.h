// printf-style formatting into a std::string, for the fixed reply, head and
// log texts of the share service (written with the formats they are given
// in, so each text stays recognisable beside its format).
#ifndef ORVEL_HTTP_FORMAT_H_
#define ORVEL_HTTP_FORMAT_H_

#include <string>

namespace orvel::http {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same text put in `*out` in place of what it held: a string kept from
// text to text (a session's response head) allocates only when it must
// grow.
void AssignFormat(std::string* out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace orvel::http

#endif  // ORVEL_HTTP_FORMAT_H_
