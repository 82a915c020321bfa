// The data connection of an FTP session: the mode commands (PORT, EPRT, PASV,
// EPSV), opening the connection when a listing or transfer starts (with TLS
// when the data channel is protected), reading and writing on it, and the
// reset of all data state.
#ifndef ORVEL_FTP_DATA_CONNECTION_H_
#define ORVEL_FTP_DATA_CONNECTION_H_

#include <cstddef>
#include <cstdint>

#include "ftp/command_worker.h"
#include "ftp/interpreter.h"

namespace orvel::ftp {

// Mode commands (interpreter part; PASV and EPSV then delegate).
void CmdPort(CommandContext& ctx);
void CmdEprt(CommandContext& ctx);
void CmdPasv(CommandContext& ctx);
void CmdEpsv(CommandContext& ctx);
// Worker part of PASV and EPSV: makes the passive listener and answers.
void WorkerPassive(WorkerContext& ctx);

// True when a listing or transfer may start: a usable data mode and port
// (else the caller answers "500 Socket not ready\r\n").
bool DataReady(const SessionSlot& slot);

// Worker, after the 150 line: opens the data connection (accept, connect or
// fixed port), then the TLS layer when the channel is protected. On failure
// it has answered ("460 Connect aborted!\r\n" or "425 Connect failed\r\n")
// and returns false.
bool OpenDataConnection(WorkerContext& ctx);

// Sends all of `data` on the open data connection (through TLS when on).
// Returns the bytes sent; fewer than `len` means the connection failed or
// was closed.
int64_t DataSendAll(WorkerContext& ctx, const void* data, size_t len);

// Reads what is available, at most `len` bytes, waiting up to `wait_ms`.
// Returns bytes read, 0 on an orderly close, -1 on error, -2 on time-out.
int64_t DataRecv(WorkerContext& ctx, void* buffer, size_t len, int wait_ms);

// Closes the data connection and its TLS layer, the passive listener and
// the transfer file, and clears the restart offset where the rules say so.
// Safe to call from the daemon thread while no command is delegated.
void ResetDataState(SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_CONNECTION_H_
