// A download over a passive data connection (EPSV, then RETR), for the
// command-line client and tests: the RETR goes through the connection's
// Command(), so a protected server gets its proof first.
#ifndef ORVEL_CLIENT_FTP_DOWNLOAD_H_
#define ORVEL_CLIENT_FTP_DOWNLOAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/ftp_connection.h"

namespace orvel {

// The port of an EPSV answer "229 ... (|||port|)"; false when it has none.
bool ParseEpsvPort(std::string_view line, uint16_t* port);

// Downloads `remote` into `data` (at most `max_bytes`; more fails the
// download). Returns the server's final answer (226 when the file came
// whole), or the answer that refused EPSV or RETR; code 0 with
// ftp.error() when the data connection failed or the server went silent.
FtpReply DownloadFile(FtpConnection& ftp, std::string_view remote, std::string* data,
                      size_t max_bytes);

}  // namespace orvel

#endif  // ORVEL_CLIENT_FTP_DOWNLOAD_H_
