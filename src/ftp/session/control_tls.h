// TLS on FTP control connections: the family's server context made at
// start, the non-blocking handshake driven by the daemon thread (with its
// 40-second limit), reading commands and writing replies through TLS, and
// freeing a session's TLS objects when it closes.
#ifndef ORVEL_FTP_SESSION_CONTROL_TLS_H_
#define ORVEL_FTP_SESSION_CONTROL_TLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "ftp/session/session_slot.h"
#include "platform/tls.h"

namespace orvel::ftp {

class FamilyView;

// The server context of the FTP families, from TLS_certificatefile,
// TLS_privatekeyfile, TLS_privatekeypass and TLS_NoRenegotiation. Null on
// failure with the reason in `*error`.
std::unique_ptr<platform::TlsContext> CreateFtpTlsContext(const Settings& settings,
                                                          std::string* error);

// Daemon thread, maintenance pass: moves every running handshake of the
// family on (three steps each), finishes it, or ends the session on an
// error, a socket error or 40 seconds without success.
void DriveHandshakes(FamilyView& family);

// Daemon thread, read pass: input arrived on a slot whose handshake runs.
void NudgeHandshake(FamilyView& family, SessionSlot& slot);

// Daemon thread: reads commands through the session's TLS connection into
// `buffer` until `size` bytes are in or the layer has no more (three
// attempts when it must wait). Returns the bytes read, 0 when nothing came
// yet, -1 on an error with nothing read; `*closed` is set when the peer
// closed (cleanly or not) so that the session ends.
int64_t ControlTlsRead(SessionSlot& slot, char* buffer, size_t size, bool* closed);

// Decrypted command bytes wait inside the TLS layer (a socket wait does not
// see them).
bool ControlTlsPending(const SessionSlot& slot);

// Writes reply bytes through the session's TLS connection without waiting:
// the count the layer took (none when the socket is full), or -1 when the
// connection failed. `*wants_read` is set when the layer can go on only
// after reading. A rest must be offered again beginning with the same
// bytes, from wherever they are then: the layer may hold them encrypted
// already (partial writes and moving buffers are on in the context).
int64_t ControlTlsWrite(SessionSlot& slot, std::string_view text, bool* wants_read);


}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_CONTROL_TLS_H_
