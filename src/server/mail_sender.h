// MailSender: the mail notification service. The daemon tasks decide when
// a report is due (DaemonPass); the sender thread builds it, sends it
// through WL_SmtpClient, records what it sent in config/sendmail.txt and
// retries a failed send up to five times. NMAL asks for a mail now.
#ifndef ORVEL_SERVER_MAIL_SENDER_H_
#define ORVEL_SERVER_MAIL_SENDER_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "config/settings.h"
#include "core/log.h"
#include "core/thread_control.h"
#include "server/server_service.h"
#include "services/address_watch.h"
#include "services/mail_due.h"
#include "services/mail_report.h"

namespace orvel {

// Thread safety: Start and RequestStop on the service main thread;
// DaemonPass on the housekeeping thread; MailNow on any command worker;
// the state below is guarded by `lock_`.
class MailSender : public ServerService {
 public:
  // `body_inputs` gives the ports and firewall state of the report; called
  // on the sender thread. `watch` holds the address list the mails keep in
  // config/sendmail.txt (not owned).
  MailSender(const Settings* settings, WL_Log* log, std::string base_dir,
             services::AddressWatch* watch,
             std::function<services::MailBodyInputs()> body_inputs);

  const char* name() const override { return "mail sender"; }
  // With Enable_Sendmail: reads config/sendmail.txt (the last mail time,
  // and the address list, which seeds the watch) and starts the thread.
  bool Start() override;
  void RequestStop() override;
  bool Running() const override { return tcb_.IsRunning(); }

  // NMAL: mail at the next daemon pass, and end a wait between retries.
  void MailNow();
  // The due decision of a daemon pass at `now` (nothing while mail is off):
  // refreshes the watch's list for a mail asked for or due by the timer,
  // asks the watch for a new public address only when neither made a mail
  // due, and starts the sender. The reason tells the caller what else the
  // mail brings (kAddressChanged: the long-time links may go).
  services::MailReason DaemonPass(int64_t now);
  // A report is being sent (or waits to be sent again).
  bool sending() const { return sending_.load(); }

 private:
  void Loop(const ThreadControl& tcb);
  // One report with its retries.
  void SendWithRetries();
  // Waits up to `ms`; true when the wait was ended by NMAL (consumed).
  bool WaitRetry(int64_t ms);
  std::string SendmailPath() const;
  void LogLine(int above_level, const std::string& line);

  const Settings* const settings_;
  WL_Log* const log_;
  const std::string base_dir_;
  services::AddressWatch* const watch_;
  const std::function<services::MailBodyInputs()> body_inputs_;

  ThreadControl tcb_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sending_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool start_request_ = false;
  services::MailSchedule schedule_;  // last mail time, NMAL
};

}  // namespace orvel

#endif  // ORVEL_SERVER_MAIL_SENDER_H_
