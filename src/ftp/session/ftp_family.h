// The FTP service of one address family: the listening socket, the listen
// thread (accept, admission, greeting, worker hand-over, reaping), the
// daemon thread (reads every control connection,
// runs the interpreter, the time limits and the reaping mark) and the
// table of 64 session slots.
#ifndef ORVEL_FTP_SESSION_FTP_FAMILY_H_
#define ORVEL_FTP_SESSION_FTP_FAMILY_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/thread_control.h"
#include "core/wait_mutex.h"
#include "ftp/ftp_shared.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_slot.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "platform/wake_event.h"

namespace orvel::ftp {

// Thread-safety: the start and stop calls come from the service main
// thread; the slots follow the ownership rules of session_slot.h.
class FtpFamily : public FamilyView {
 public:
  // `family` is 4 or 6.
  FtpFamily(int family, FtpShared* shared);
  ~FtpFamily() override;
  FtpFamily(const FtpFamily&) = delete;
  FtpFamily& operator=(const FtpFamily&) = delete;

  int family() const override { return family_; }
  int family_index() const { return family_ == 6 ? 1 : 0; }
  const char* family_name() const { return family_ == 6 ? "Ipv6" : "Ipv4"; }
  FtpShared& shared() override { return *shared_; }
  SessionSlot& slot(int i) override { return slots_[i]; }
  int used_slots() const override { return used_slots_; }
  int pool_size() const override { return pool_size_; }
  FtpCounters& counters() override { return shared_->counters[family_index()]; }

  // Makes the memory logs and wait objects of the used slots.
  bool CreateMemoryLogs();
  bool CreateWaitObjects();

  // Creates, binds and listens; on failure returns false and puts the
  // start's message in `error`.
  bool OpenListener(uint16_t port, std::string* error);

  bool StartDaemonThread();
  bool StartListenThread();


  // Stop protocol, in the server stop's order.
  void RequestThreadStop();       // stop requests of both threads
  void ShutdownListener();        // wakes accept
  void ReleaseWakeObjects();      // poller wake object and slot waits
  bool ThreadsRunning() const;
  void StopWorkers();             // stop requests, kill flags, messages
  bool WorkersAlive() const;
  void DrainAndDeleteLogs();      // memory logs into the main log
  void DeleteWaitObjects();
  void ResetAllSlots();           // closes every session
  void CloseListener();

  // Ends the session in `slot` and makes it idle.
  void CloseSession(SessionSlot& slot);

  // Asks the reaping to run soon (within `ms`).
  void ReapSoon(int64_t ms);

  // Number of slots in use, as last counted by the reaping.
  int sessions_in_use() const override { return sessions_in_use_.load(); }
  bool listen_running() const override { return listen_tcb_.IsRunning(); }
  bool daemon_running() const override { return daemon_tcb_.IsRunning(); }

  // The family's TLS server context (made at start when the family's TLS
  // setting asks for it; null when there is none). Shared read-only by the
  // family's sessions once the threads run.
  bool has_tls_context() const { return tls_context_ != nullptr; }
  const platform::TlsContext* tls_context() const override { return tls_context_.get(); }
  void SetTlsContext(std::unique_ptr<platform::TlsContext> context) {
    tls_context_ = std::move(context);
  }
  // The family offers TLS: its Ftpssl_ setting is above 0 and the context
  // exists.
  bool TlsOffered() const override {
    const Settings& s = *shared_->settings;
    return (family_ == 6 ? s.ftpssl_ipv6 : s.ftpssl_ipv4) > 0 && tls_context_ != nullptr;
  }

  // Starts or wakes the worker of `slot` (listen thread). False when no
  // worker could be had.
  bool StartWorker(SessionSlot& slot);

  // Called by a worker after each command: the daemon thread looks at the
  // slot again at once (its input may hold the next line already).
  void WorkerDone(SessionSlot& slot) override;

  // Any thread: the daemon thread builds its socket wait anew (a session's
  // replies began to wait and its socket must be watched for room).
  void WakeDaemon() override;

 private:
  void ListenLoop();
  void DaemonLoop();
  void AcceptOne(platform::Socket socket, const platform::Endpoint& peer);
  // Closes marked sessions; returns how many still wait for their worker.
  int Reap();
  // Marks killed sessions for closing; returns how many it marked.
  int ReapMark();
  void TimeLimits();
  // Sends on the waiting replies of every session (a pass that needs no
  // socket wait; killed sessions are left alone).
  void FlushAllReplies();
  void ResetForNewSession(SessionSlot& slot, platform::Socket socket,
                          const platform::Endpoint& peer);
  void RefuseAndRecord(const platform::Endpoint& peer, int kind);
  // Sessions in use (not being killed) of the client address `peer`.
  // Listen thread only.
  int SessionsOf(const platform::Endpoint& peer) const;

  const int family_;
  FtpShared* const shared_;
  int used_slots_ = 0;
  int pool_size_ = 0;
  std::unique_ptr<SessionSlot[]> slots_;
  platform::Socket listener_;
  ThreadControl listen_tcb_;
  ThreadControl daemon_tcb_;
  WL_WaitMutex poller_wake_;
  platform::WakeEvent daemon_wake_;     // wakes the daemon's socket wait
  platform::WakeEvent listen_wake_;     // wakes the listen thread to reap
  std::atomic<uint8_t> pending_lines_{0};

  // Listen-thread state.
  std::atomic<int64_t> reap_due_tick_{0};
  std::atomic<int> sessions_in_use_{0};
  uint32_t pass_counter_ = 0;
  bool first_connection_seen_ = false;
  std::unique_ptr<platform::TlsContext> tls_context_;
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SESSION_FTP_FAMILY_H_
