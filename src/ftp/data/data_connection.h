// The data connection of an FTP session: the mode commands (PORT, EPRT,
// PASV, EPSV), opening the connection when a listing or transfer starts (with
// TLS when the data channel is protected), reading and writing on it, and the
// reset of all data state.
#ifndef ORVEL_FTP_DATA_DATA_CONNECTION_H_
#define ORVEL_FTP_DATA_DATA_CONNECTION_H_

#include <cstddef>
#include <cstdint>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Mode commands (interpreter part; PASV and EPSV then delegate).
void CmdPort(CommandContext& ctx);
void CmdEprt(CommandContext& ctx);
void CmdPasv(CommandContext& ctx);
void CmdEpsv(CommandContext& ctx);
// Worker part of PASV and EPSV: makes the passive listener and answers.
void WorkerPassive(WorkerContext& ctx);

// True when a listing or transfer may start: a usable data mode and port
// (else the caller answers "500 Socket not ready\r\n"): active or passive
// with a port of 1024 or above, passive with its listener.
bool DataReady(const SessionSlot& slot);
// The interpreter's readiness check of a listing or transfer: nullptr when
// it may start, else the answer to give. `usual` is the command's answer
// for a data mode without a port or listener, and for fixed mode without a
// registration; in fixed mode a registration the time-out sweep dropped
// answers "425 Connect failed\r\n" and one otherwise gone "550 Check
// failed\r\n" (the registration is released then).
const char* DataNotReadyAnswer(CommandContext& ctx, const char* usual);

// Worker, at the start of a listing or transfer: the 150 line ("150 start
// pasv or fixed connect %d [%s]\r\n" or "150 start port connect %d
// [%s]\r\n"), or nothing when the skip-150 flag is set (the flag is then
// cleared). False when the line could not be written (the session is
// being killed).
bool SendStartLine(WorkerContext& ctx);

// Worker, after the 150 line: opens the data connection (accept, connect or
// fixed port), then the TLS layer when the channel is protected. On failure
// it has answered ("460 Connect aborted!\r\n" or "425 Connect failed\r\n"),
// closed the data socket and returns false.
bool OpenDataConnection(WorkerContext& ctx);

// Sends all of `data` on the open data connection (through TLS when on).
// Returns the bytes sent; fewer than `len` means the connection failed or
// was closed, the session is ending, or nothing moved for
// Timeout_Ftpdatasndtimeout seconds. It does not watch the control
// connection: loops that must, send block by block and look in between.
int64_t DataSendAll(WorkerContext& ctx, const void* data, size_t len);

// Reads what is available, at most `len` bytes, waiting up to `wait_ms`.
// Returns bytes read, 0 on an orderly close, -1 on error, -2 on time-out.
int64_t DataRecv(WorkerContext& ctx, void* buffer, size_t len, int wait_ms);

// Closes the data connection and its TLS layer, the passive listener and
// the transfer file, and returns the transfer buffer to its pool. The data
// mode and port stay. Safe to call from the daemon thread while no command
// is delegated.
void ResetDataState(SessionSlot& slot);

// Session end: ResetDataState, then the data fields a new session starts
// with (active mode, port 0, no flags, no offset).
void EndSessionDataState(SessionSlot& slot);

// Worker, after every listing or transfer: the fixed data port's
// registration ends, and in fixed mode the data protection flag is cleared.
void FinishDataCommand(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_DATA_CONNECTION_H_
