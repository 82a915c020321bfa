// The virtual file system's view of one FTP session: its shares, access
// level, backup folder and the link rule, copied from the slot.
#ifndef ORVEL_FTP_SESSION_SESSION_VIEW_H_
#define ORVEL_FTP_SESSION_SESSION_VIEW_H_

#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"
#include "vfs/vfs.h"

namespace orvel::ftp {

// Called by the session's worker (or the daemon thread for inline
// commands); the share table is read-only after the start.
vfs::VfsView ViewOfSession(const FtpShared& shared, const SessionSlot& slot);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_SESSION_VIEW_H_
