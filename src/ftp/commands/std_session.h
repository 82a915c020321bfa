// Whether a session gets the standard (RFC 959/3659) forms of the commands:
// Ftp_StdClients is on and the session is not an extended client's (those
// keep the dialect's formats, whatever the setting).
#ifndef ORVEL_FTP_COMMANDS_STD_SESSION_H_
#define ORVEL_FTP_COMMANDS_STD_SESSION_H_

#include "config/settings.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

inline bool StandardSession(const Settings& settings, const SessionSlot& slot) {
  return settings.ftp_stdclients && !slot.simple_list_mode;
}

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_STD_SESSION_H_
