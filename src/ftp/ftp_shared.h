// What the FTP service gets from the server object, by concern:
// configuration and tables (FtpConfig), locks (FtpGuards), server-wide
// figures (FtpStats), and the services and administration state the
// commands reach (FtpServices, with the door to the background services,
// ServerHooks). Handed over by reference so the FTP code builds and tests
// without the whole server.
#ifndef ORVEL_FTP_FTP_SHARED_H_
#define ORVEL_FTP_FTP_SHARED_H_

#include "ftp/shared_config.h"
#include "ftp/shared_guards.h"
#include "ftp/shared_services.h"
#include "ftp/shared_stats.h"

namespace orvel::ftp {

// Everything here outlives the FTP service. The server fills one FtpShared;
// code that needs only one concern takes that part (an FtpShared converts to
// each), the session engine and the commands get the whole through their
// family and context.
struct FtpShared : FtpConfig, FtpGuards, FtpStats, FtpServices {};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_FTP_SHARED_H_
