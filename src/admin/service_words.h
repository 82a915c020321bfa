// Service layer codes as the owner reads them: "not installed" rather than
// a bare number, on the command line and in the window alike.
#ifndef ORVEL_ADMIN_SERVICE_WORDS_H_
#define ORVEL_ADMIN_SERVICE_WORDS_H_

#include <string>

namespace orvel::admin {

// Words for a code the service layer returns ("not installed", "already
// running", ...); another small code is the system's errno and reads as
// the system's text for it.
std::string ServiceErrorWords(int code);

// Exit codes of `orvelcfg service status`, as init scripts expect them.
inline constexpr int kStatusExitRunning = 0;
inline constexpr int kStatusExitStopped = 3;
inline constexpr int kStatusExitUnknown = 4;  // not installed, or no answer

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_SERVICE_WORDS_H_
