// TLS on the data channel of an FTP session: the server handshake on a
// freshly opened data connection (made from the family's TLS context, so the
// client may resume its control connection's session), and the write-all,
// read-once and read-full-block operations with their retry rules.
#ifndef ORVEL_FTP_DATA_DATA_TLS_H_
#define ORVEL_FTP_DATA_DATA_TLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ftp/commands/command_context.h"
#include "ftp/data/data_state.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/tls_file_sender.h"

namespace orvel::ftp {

// A server TLS connection on the data socket `fd`, from the family's
// context: it sends no session tickets of its own (the client resumes the
// control connection's session, and an uploading client would never read
// them) and, under TLS_RequireReuse, may resume only the control
// connection's session. Null, with the reason in `*error`, on failure.
std::unique_ptr<platform::TlsConnection> MakeDataTls(FamilyView& family, const SessionSlot& slot,
                                                    int fd, std::string* error);

// Worker, once the data connection stands and the session's data
// protection is on: logs "[TLS-SSL data] Ipv%d  in tls-ssl data connection
// i=%d [%u]\r\n", makes a server TLS connection on `socket` from the
// family's context and runs the handshake, waiting up to 120 ms for the
// socket each time the layer asks, at most 65 seconds in all. The kill flag,
// the worker's stop request, a server stop or input on the control
// connection end it early; then `*aborted` (may be null) is set true.
// Success: `*out` holds the connection, the data TLS state is 1. Failure:
// the reason and "[TLS-SSL data] Ipv%d data connection failed, i=%d
// [%u]\r\n" are logged (Log_Level above 9), nothing is kept, and the
// caller closes the socket and answers "460 Connect aborted!\r\n" (aborted)
// or "425 Connect failed\r\n". A connection the daemon accepted early
// (`accepted_early`) brings its TLS connection in `*out` with the handshake
// begun, finished or failed; it goes on from there.
bool StartDataTls(WorkerContext& ctx, platform::Socket& socket,
                  std::unique_ptr<platform::TlsConnection>* out, bool* aborted = nullptr);

// The operations below work on the session's data TLS connection
// (`slot.data_state.tls`; -1 when there is none). `*closed` (may be null)
// is set true when the peer closed the TLS connection cleanly. Each one
// leaves the data TLS state at kDataTlsWantsWrite or kDataTlsWantsRead when
// the layer stopped waiting to write or to read, else kDataTlsReady: the
// caller's next readiness wait follows it (DataTlsWaitsToRead/ToWrite).

// Writes the whole block. A result that asks to read or write first is
// retried up to three times in a row, then the bytes written so far are
// returned. A clean close or another error returns the bytes written so
// far, or -1 when none.
int64_t DataTlsWriteAll(WorkerContext& ctx, const void* data, size_t len, bool* closed);

// Reads what the layer gives, up to `len` bytes, with the same retry rule:
// bytes read, 0 when nothing came (closed or still waiting), -1 on an error
// with nothing read.
int64_t DataTlsReadOnce(WorkerContext& ctx, void* buffer, size_t len, bool* closed);

// Uploads: reads until `len` bytes are in, waiting up to 20 ms for the data
// socket whenever the layer asks, at most 16000 such retries. Returns the
// bytes read (a clean close returns what came before it), or -1 on an error
// with nothing read.
int64_t DataTlsReadFullBlock(WorkerContext& ctx, void* buffer, size_t len, bool* closed);

// Downloads without a speed limit: sends bytes [offset, offset + count) of
// the file through `sender` as far as the socket takes them now (see
// platform::TlsFileSender::Send, whose results this returns). When nothing
// could go, `*would_block` is set and the data TLS state says what to wait
// for (kDataTlsWantsWrite or kDataTlsWantsRead); else it is kDataTlsReady.
int64_t DataTlsSendFile(WorkerContext& ctx, platform::TlsFileSender& sender, int64_t offset,
                        size_t count, bool* would_block);

// The layer said it must read before it can go on (data TLS state 3): the
// next wait is for readability even when writing.
bool DataTlsWaitsToRead(const SessionSlot& slot);
bool DataTlsWaitsToWrite(const SessionSlot& slot);

// Up to five attempts to close the data TLS connection cleanly, yielding
// between them. The object stays (the data reset frees it). True when the
// close finished or there is no connection.
bool DataTlsShutdown(SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_DATA_TLS_H_
