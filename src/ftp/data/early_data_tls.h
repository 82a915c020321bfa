// The daemon thread's head start on a protected passive data connection.
//
// Some clients (curl among them) connect to the passive port and begin the
// TLS handshake on it at once after the PASV or EPSV answer, before they
// send the transfer command, and then wait for that handshake before they
// read anything more on the control connection: every reply in between
// (TYPE, SIZE, ...) sat unread until a timer of the client's ran out, for
// up to a few hundred milliseconds per transfer. So while no command of the
// session is delegated, the daemon accepts such a connection (from the
// control connection's peer only, the listener closing as the worker's
// accept closes it) and runs its handshake as the socket allows, one
// non-blocking step at a time. The transfer command's worker takes the
// socket and the TLS connection over (`DataState::accepted_early`) and
// goes on from where the handshake stands, with its own checks, limits and
// log lines. A failed early handshake is kept as it is and reported by the
// worker when the command comes.
#ifndef ORVEL_FTP_DATA_EARLY_DATA_TLS_H_
#define ORVEL_FTP_DATA_EARLY_DATA_TLS_H_

#include "ftp/session/family_view.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {

// The socket the daemon waits on for the slot's early start and the poll
// events (platform::kPollRead/kPollWrite): the passive listener until a
// connection comes, then the data socket while its handshake waits for the
// socket. -1 when there is nothing to wait for (no protected passive mode,
// a command delegated, the handshake over or failed).
int EarlyDataSocket(FamilyView& family, const SessionSlot& slot, unsigned* events);

// The socket `fd` (what EarlyDataSocket named before the wait) has become
// ready: accepts the client's connection, or takes a handshake step.
// Nothing happens when the slot has moved on since (a command delegated, a
// new mode).
void EarlyDataStep(FamilyView& family, SessionSlot& slot, int fd);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_EARLY_DATA_TLS_H_
