/*
 * Turns a service-layer result code into words for the command line and the window.
 * ServiceErrorWords tries three steps in order. First it looks for an exact match in a fixed
 * table. Next, a small positive code is read as an errno and given the C library's text for it.
 * Anything else becomes a generic message carrying the number.
 */
#include "admin/service_words.h"

#include <cstring>

#include "platform/service.h"

namespace orvel::admin {

std::string ServiceErrorWords(int code) {
  struct Entry {
    int code;
    const char* words;
  };
  // The table is searched before the errno range, so a code listed here keeps these words even if
  // its value also falls between 1 and 999.
  static constexpr Entry kWords[] = {
      {platform::kErrorServiceDoesNotExist, "not installed"},
      {platform::kErrorServiceAlreadyRunning, "already running"},
      {platform::kErrorServiceNotActive, "not running"},
      {platform::kErrorServiceExists, "already installed"},
      {platform::kErrorServiceCannotAcceptControl, "the service does not take commands now"},
      {platform::kErrorFailedServiceControllerConnect, "the service manager cannot be reached"},
      {platform::kErrorCallNotImplemented, "not supported here"},
      {platform::kErrorAccessDenied, "permission denied"},
      {platform::kErrorFileNotFound, "file not found"},
  };
  for (const Entry& entry : kWords) {
    if (entry.code == code) return entry.words;
  }
  // Below the service layer's own numbers the code is the system's errno.
  if (code > 0 && code < 1000) return std::strerror(code);
  // Reached for zero, negative codes and codes of 1000 or more that are not in the table, e.g.
  // 1234 gives "unexpected failure (code 1234)".
  return "unexpected failure (code " + std::to_string(code) + ")";
}

}  // namespace orvel::admin
