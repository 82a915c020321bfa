// Control-connection TLS: context, handshake driver, TLS reads and writes,
// and the release of a session's TLS objects.
#include "ftp/session/control_tls.h"

#include "core/log_level.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

constexpr int kHandshakeSteps = 3;
constexpr int64_t kHandshakeLimitSeconds = 40;
constexpr int kReadAttempts = 3;

bool LogTls(const FtpConfig& config) { return LogAt(config.log_level(), kLogCommands); }

void HandshakeDone(FamilyView& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  if (LogTls(shared)) {
    SessionLogF(shared, slot,
                family.family() == 6 ? "[TLS-SSL] ipv6 cmd connection ok i=%d [%u]\r\n"
                                     : "[TLS-SSL] ipv4 cmd connection ok i=%d [%u]\r\n",
                slot.index, slot.session_number.load());
  }
  // The login time limit starts again from here.
  int64_t now = platform::Now();
  slot.last_command_time = now;
  slot.connect_time = now;
  slot.tls_state.store(kTlsDone, std::memory_order_release);
}

// The failed state comes first so the reaping, which leaves handshaking
// sessions alone, takes the session once it is killed.
void EndHandshake(SessionSlot& slot) {
  slot.tls_state.store(kTlsFailed, std::memory_order_release);
  slot.Kill();
}

void HandshakeFailed(FamilyView& family, SessionSlot& slot, const platform::TlsConnection& conn) {
  FtpShared& shared = family.shared();
  if (LogTls(shared)) {
    SessionLogF(shared, slot,
                family.family() == 6
                    ? "[TLS-SSL] ipv6 disconnect, bad return i=%d [%u] error=%d:%d %s\r\n"
                    : "[TLS-SSL] Ipv4 disconnect, bad return i=%d [%u] error=%d:%d %s\r\n",
                slot.index, slot.session_number.load(), conn.last_result(), conn.last_error_code(),
                conn.error_text().c_str());
  }
  EndHandshake(slot);
}

// Up to three handshake steps, `wait_between` asking the socket in between
// (zero time). True when the handshake has finished or failed (the slot is
// then done or killed), false when it still runs.
bool StepHandshake(FamilyView& family, SessionSlot& slot, bool wait_between) {
  platform::TlsConnection& conn = *slot.tls.control;
  for (int i = 0; i < kHandshakeSteps; ++i) {
    platform::TlsStatus status = conn.HandshakeStep();
    if (status == platform::TlsStatus::kOk) {
      HandshakeDone(family, slot);
      return true;
    }
    if (status == platform::TlsStatus::kFailed || status == platform::TlsStatus::kClosed) {
      HandshakeFailed(family, slot, conn);
      return true;
    }
    if (wait_between) {
      if (status == platform::TlsStatus::kWantWrite) {
        slot.control.WaitWritable(0);
      } else {
        slot.control.WaitReadable(0);
      }
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<platform::TlsContext> CreateFtpTlsContext(const Settings& settings,
                                                          std::string* error) {
  if (settings.tls_certificatefile.empty() || settings.tls_privatekeyfile.empty()) {
    if (error != nullptr) *error = "no certificate or private key file";
    return nullptr;
  }
  platform::TlsContextOptions options;
  options.certificate_file = settings.tls_certificatefile;
  options.private_key_file = settings.tls_privatekeyfile;
  options.private_key_pass = settings.tls_privatekeypass;
  options.no_renegotiation = settings.tls_norenegotiation;
  options.session_id_context = "orvel-ftp";
  return platform::TlsContext::CreateServer(options, error);
}

void DriveHandshakes(FamilyView& family) {
  FtpShared& shared = family.shared();
  const bool v6 = family.family() == 6;
  for (int i = 0; i < family.used_slots(); ++i) {
    SessionSlot& slot = family.slot(i);
    if (!slot.in_use.load(std::memory_order_acquire) || !slot.InTlsHandshake()) continue;
    if (slot.Killed() || !slot.tls.control_on()) {
      // Killed by someone else in mid-handshake: the handshake is over, so
      // the reaping may take the session.
      EndHandshake(slot);
      continue;
    }
    // While the AUTH answer still waits to go out in plain text, no TLS
    // byte may follow it; the time limit runs all the same.
    if (!slot.replies.Pending() && StepHandshake(family, slot, false)) continue;
    platform::WaitResult poll = slot.control.WaitReadable(0);
    if (poll == platform::WaitResult::kFailed) {
      if (LogTls(shared)) {
        SessionLogF(shared, slot,
                    v6 ? "[TLS-SSL] ipv6 disconnct, socket error i=%d [%u]\r\n"
                       : "[TLS-SSL] Ipv4 disconnct, socket error i=%d [%u]\r\n",
                    slot.index, slot.session_number.load());
      }
      EndHandshake(slot);
      continue;
    }
    int64_t now = platform::Now();
    if (slot.tls.handshake_start > now) {
      slot.tls.handshake_start = now;
    } else if (now - slot.tls.handshake_start >= kHandshakeLimitSeconds) {
      if (LogTls(shared)) {
        SessionLogF(shared, slot,
                    v6 ? "[TLS-SSL] ipv6 disconnct, timeout i=%d [%u]\r\n"
                       : "[TLS-SSL] Ipv4 disconnct, timeout i=%d [%u]\r\n",
                    slot.index, slot.session_number.load());
      }
      EndHandshake(slot);
    }
  }
}

void NudgeHandshake(FamilyView& family, SessionSlot& slot) {
  if (!slot.InTlsHandshake() || slot.Killed() || !slot.tls.control_on()) return;
  // The AUTH answer still waits to go out in plain text.
  if (slot.replies.Pending()) return;
  StepHandshake(family, slot, true);
}

int64_t ControlTlsRead(SessionSlot& slot, char* buffer, size_t size, bool* closed) {
  *closed = false;
  platform::TlsConnection* conn = slot.tls.control.get();
  if (conn == nullptr) return -1;
  size_t done = 0;
  int waits = 0;
  while (done < size) {
    platform::TlsStatus status;
    int64_t n = conn->Read(buffer + done, size - done, &status);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (status == platform::TlsStatus::kWantRead || status == platform::TlsStatus::kWantWrite) {
      // Nothing more has come; with bytes in hand there is no point asking
      // again.
      if (done > 0 || ++waits >= kReadAttempts) break;
      continue;
    }
    // A close notify, or the connection broke: the session ends after the
    // bytes already read are handled.
    *closed = true;
    if (status == platform::TlsStatus::kFailed && done == 0) return -1;
    break;
  }
  return static_cast<int64_t>(done);
}

bool ControlTlsPending(const SessionSlot& slot) {
  return slot.tls.control != nullptr && slot.tls_state.load() == kTlsDone &&
         slot.tls.control->Pending() > 0;
}

int64_t ControlTlsWrite(SessionSlot& slot, std::string_view text, bool* wants_read) {
  platform::TlsConnection* conn = slot.tls.control.get();
  if (conn == nullptr) return -1;
  // Goes out in front of these bytes (TLS 1.3 only; a TLS 1.2 session is
  // resumed any number of times from the server's cache).
  if (slot.tls.ticket_wanted.exchange(false)) conn->IssueSessionTicket();
  size_t done = 0;
  while (done < text.size()) {
    // Partial writes are on: each call takes at most one record.
    platform::TlsStatus status;
    int64_t n = conn->Write(text.data() + done, text.size() - done, &status);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (status == platform::TlsStatus::kWantWrite) break;
    if (status == platform::TlsStatus::kWantRead) {
      *wants_read = true;
      break;
    }
    // Broken or closed: what went before counts, and the next write meets
    // the error.
    return done > 0 ? static_cast<int64_t>(done) : -1;
  }
  return static_cast<int64_t>(done);
}


}  // namespace orvel::ftp
