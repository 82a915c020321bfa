// The daemon's early accept and handshake of a protected passive data
// connection.
#include "ftp/data/early_data_tls.h"

#include <memory>
#include <string>

#include "ftp/data/data_tls.h"
#include "platform/socket_poll.h"

namespace orvel::ftp {
namespace {

// The daemon may touch the data state: the slot is open and no command is
// delegated (the worker owns the data state while one is).
bool DaemonOwnsData(FamilyView& family, const SessionSlot& slot) {
  const DataState& ds = slot.data_state;
  return slot.in_use.load(std::memory_order_acquire) && !slot.Killed() &&
         slot.state.load() == kSlotOpen && slot.delegated_kind.load() == DelegateKind::kNone &&
         slot.tls_state.load(std::memory_order_acquire) == kTlsDone &&
         family.tls_context() != nullptr && ds.protect && ds.mode == kDataModePassive;
}

void Step(SessionSlot& slot) {
  DataState& ds = slot.data_state;
  switch (ds.tls->HandshakeStep()) {
    case platform::TlsStatus::kOk:
      ds.tls_state = kDataTlsReady;
      return;
    case platform::TlsStatus::kWantRead:
      ds.tls_state = kDataTlsWantsRead;
      return;
    case platform::TlsStatus::kWantWrite:
      ds.tls_state = kDataTlsWantsWrite;
      return;
    default:
      // Kept failed for the worker, which logs and answers it.
      ds.tls_state = kDataTlsNone;
      return;
  }
}

void Accept(FamilyView& family, SessionSlot& slot) {
  DataState& ds = slot.data_state;
  for (;;) {
    platform::Endpoint peer;
    bool would_block = false;
    platform::Socket accepted = ds.listener.Accept(&peer, &would_block);
    if (!accepted.valid()) return;
    if (!peer.SameHost(slot.client)) continue;  // `accepted` closes here
    ds.listener.Close();
    accepted.SetNonBlocking();
    slot.data = std::move(accepted);
    ds.accepted_early = true;
    ds.tls_state = kDataTlsNone;
    std::string error;
    // Without a TLS connection the worker makes one, and logs why it can't.
    ds.tls = MakeDataTls(family, slot, slot.data.fd(), &error);
    if (ds.tls != nullptr) Step(slot);
    return;
  }
}

}  // namespace

int EarlyDataSocket(FamilyView& family, const SessionSlot& slot, unsigned* events) {
  if (!DaemonOwnsData(family, slot)) return -1;
  const DataState& ds = slot.data_state;
  if (!ds.accepted_early) {
    if (!ds.listener.valid() || slot.data.valid()) return -1;
    *events = platform::kPollRead;
    return ds.listener.fd();
  }
  if (ds.tls == nullptr || !slot.data.valid()) return -1;
  if (ds.tls_state == kDataTlsWantsRead) {
    *events = platform::kPollRead;
  } else if (ds.tls_state == kDataTlsWantsWrite) {
    *events = platform::kPollWrite;
  } else {
    return -1;  // done or failed: the worker goes on
  }
  return slot.data.fd();
}

void EarlyDataStep(FamilyView& family, SessionSlot& slot, int fd) {
  unsigned events = 0;
  if (fd < 0 || EarlyDataSocket(family, slot, &events) != fd) return;
  if (slot.data_state.accepted_early) {
    Step(slot);
  } else {
    Accept(family, slot);
  }
}

}  // namespace orvel::ftp
