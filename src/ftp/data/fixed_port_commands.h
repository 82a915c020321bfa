// The session side of the fixed data port: CONN and CONS (register and get
// a token), RESP (whether the service answers the identification line),
// MODC (PASV and EPSV answer the fixed port), CCHK (connection check,
// skip-150), taking the identified connection when a listing or transfer
// opens its data connection, and the release of the session's wait entry.
#ifndef ORVEL_FTP_DATA_FIXED_PORT_COMMANDS_H_
#define ORVEL_FTP_DATA_FIXED_PORT_COMMANDS_H_

#include <cstdint>

#include "ftp/commands/command_context.h"
#include "ftp/data/fixed_port_table.h"

namespace orvel::ftp {

void CmdConn(CommandContext& ctx);  // CONN and CONS
void WorkerConn(WorkerContext& ctx);
void CmdResp(CommandContext& ctx);
void CmdModc(CommandContext& ctx);
void CmdCchk(CommandContext& ctx);

// The family's fixed data port, 0 when the service does not run for it.
uint16_t FixedDataPort(const FtpServices& services, int family);

// Removes the session's wait entry and clears its fixed-port key.
void ReleaseFixedEntry(FtpServices& services, SessionSlot& slot);

// What the session's registration looks like to a data command.
FixedReadiness FixedEntryReadiness(const FtpServices& services, const SessionSlot& slot);

// Worker, data mode fixed: waits up to 65 seconds for the identified
// connection of the session's entry, watching the control connection.
enum class FixedOpen { kConnected, kAborted, kFailed, kEnded };
FixedOpen TakeFixedConnection(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_FIXED_PORT_COMMANDS_H_
