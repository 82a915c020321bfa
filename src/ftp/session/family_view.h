// What the commands, the workers and a session's I/O need of their FTP
// family: its shared state, its slots and counters, its TLS context and the
// two wake-ups, without its listeners and threads. FtpFamily is the one
// implementation; everything below the family's own loops sees only this,
// so the command code never reaches back into the family's machinery.
#ifndef ORVEL_FTP_SESSION_FAMILY_VIEW_H_
#define ORVEL_FTP_SESSION_FAMILY_VIEW_H_

#include "ftp/ftp_shared.h"
#include "ftp/session/session_slot.h"
#include "platform/tls.h"

namespace orvel::ftp {

// Thread safety: as FtpFamily's (the slots follow session_slot.h).
class FamilyView {
 public:
  virtual ~FamilyView() = default;

  virtual int family() const = 0;  // 4 or 6
  virtual FtpShared& shared() = 0;
  virtual SessionSlot& slot(int i) = 0;
  virtual int used_slots() const = 0;
  virtual int pool_size() const = 0;
  virtual FtpCounters& counters() = 0;
  // The family's TLS server context, or null.
  virtual const platform::TlsContext* tls_context() const = 0;
  // The family offers TLS: its Ftpssl_ setting is above 0 and the context
  // exists.
  virtual bool TlsOffered() const = 0;
  // Called by a worker after each command: the daemon thread looks at the
  // slot again at once (its input may hold the next line already).
  virtual void WorkerDone(SessionSlot& slot) = 0;
  // Any thread: the daemon thread builds its socket wait anew.
  virtual void WakeDaemon() = 0;
  // Status figures: sessions in use, and whether the family's listen and
  // daemon threads run.
  virtual int sessions_in_use() const { return 0; }
  virtual bool listen_running() const { return false; }
  virtual bool daemon_running() const { return false; }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_FAMILY_VIEW_H_
