// File transfers: RETR in both views, STOR, APPE and STOU in the backup
// view, the commands around them (REST, TYPE, ABOR), the worker's file
// preparation and the download and upload loops on the data connection.
#ifndef ORVEL_FTP_DATA_TRANSFER_H_
#define ORVEL_FTP_DATA_TRANSFER_H_

#include <string_view>

#include "ftp/commands/command_context.h"

namespace orvel::ftp {

// Interpreter part (daemon thread): the checks, then delegation (kind 6).
void CmdRetr(CommandContext& ctx);
void CmdStore(CommandContext& ctx);  // STOR, APPE, STOU (by the row's code)
void CmdRest(CommandContext& ctx);
void CmdType(CommandContext& ctx);
void CmdAbor(CommandContext& ctx);
// RETM and STOM (joint transfers of the current folder).
void CmdRetm(CommandContext& ctx);
void CmdStom(CommandContext& ctx);

// Worker preparation under kind 6: resolves and opens the file, then hands
// the worker the data kind (2 download, 3 upload).
void WorkerRetr(WorkerContext& ctx);
void WorkerStore(WorkerContext& ctx);  // STOR, APPE, STOU
// RETM and STOM: the joint folder, then kind 2 or 3 with the slot's joint
// code set, which runs the joint request loop instead of a file loop.
void WorkerJoint(WorkerContext& ctx);

// Data kinds 2 and 3: the 150 line, the data connection, the transfer loop
// and its final answer, then the data state reset.
void RunDownload(WorkerContext& ctx);
void RunUpload(WorkerContext& ctx);

// The upload name rule of STOR and APPE (and with `unique` that of STOU):
// a plain name passes the name check; a path begins with "/", its folder
// part (through the last "/") is at most 2000 bytes and passes the path
// check, and its last component passes the name check and does not begin
// with a line feed or carriage return. STOU takes plain names only.
bool UploadNameOk(std::string_view argument, bool unique);

// Handles input that arrived on the control connection during a transfer:
// a NOOP line is taken from the socket and answered ("200 Command
// OK(%u)\r\n") and true returned; for anything else (or when NOOP is not
// allowed here: buffered command text, Transnoop_Disable, an encrypted
// control connection) the input stays for the interpreter and false comes
// back, so the caller aborts the transfer.
bool AnswerNoopDuringTransfer(WorkerContext& ctx);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_TRANSFER_H_
