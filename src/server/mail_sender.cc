/*
 * Sends the mail report on a thread of its own. DaemonPass, called with the current time, asks
 * services::CheckMailDue under lock_ whether a mail is due, refreshes the address watch as the
 * reason requires, then sets start_request_ and sending_ and signals wake_. Loop waits on wake_
 * for that request and runs SendWithRetries, which builds the report, sends it through
 * WL_SmtpClient, and on success writes the send time and address list to config/sendmail.txt.
 * Start reads that file back. MailNow and RequestStop use the same condition variable to end waits
 * early. DaemonPass does nothing until Start has the thread running.
 */
#include "server/mail_sender.h"

#include <cstring>

#include "core/log_level.h"
#include "core/secure_random.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/net_interfaces.h"
#include "protect/net_record.h"
#include "services/smtp_client.h"

namespace orvel {
namespace {

// Failed sends wait in 20 s steps, and after the fifth failure one last 28 s wait precedes giving
// up.
constexpr int64_t kRetryStepMs = 20000;
constexpr int kMaxFailures = 5;
constexpr int64_t kLastWaitMs = 28000;

// The reply line for the log: cut at its first non-printable character.
std::string Printable(const std::string& reply) {
  size_t n = 0;
  while (n < reply.size() && static_cast<unsigned char>(reply[n]) >= 0x20 &&
         static_cast<unsigned char>(reply[n]) < 0x7f) {
    ++n;
  }
  // For example, "550 denied\r\n" logs as "550 denied". A reply that begins with a control
  // character logs as "-".
  return n == 0 ? std::string("-") : reply.substr(0, n);
}

}  // namespace

MailSender::MailSender(const Settings* settings, WL_Log* log, std::string base_dir,
                       services::AddressWatch* watch,
                       std::function<services::MailBodyInputs()> body_inputs)
    : settings_(settings), log_(log), base_dir_(std::move(base_dir)), watch_(watch),
      body_inputs_(std::move(body_inputs)) {}

// base_dir_ is joined without a separator, so it must end with one.
std::string MailSender::SendmailPath() const { return base_dir_ + "config/sendmail.txt"; }

// Writes only when log_level is strictly above above_level: LogLine(0, …) needs level 1 or more,
// LogLine(1, …) needs 2 or more.
void MailSender::LogLine(int above_level, const std::string& line) {
  if (settings_->log_level > above_level && log_ != nullptr && log_->is_open()) {
    log_->Write(line.c_str(), WL_Log::kWithTime);
  }
}

bool MailSender::Start() {
  // With mail off no thread is started, and DaemonPass then always returns kNone.
  if (!settings_->enable_sendmail) return true;
  const int64_t now = platform::Now();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Without a usable file, the last mail is placed timer_seconds + 600 s before now.
    schedule_.last_mail = now - settings_->timer_seconds - 600;
    std::string text;
    int64_t stored = 0;
    services::AddressList list{};
    if (platform::ReadFile(SendmailPath(), &text, 4096) &&
        services::ParseSendmailFile(text, &stored, &list) && stored <= now) {
      schedule_.last_mail = stored;
      // The addresses mailed last time are not new.
      watch_->Seed(list, settings_->ipv6_antidhcpv6);
    }
  }
  // Cleared before the thread starts, so a Start after RequestStop can loop again.
  stop_ = false;
  return StartServiceThread(&tcb_, [this] { Loop(tcb_); });
}

void MailSender::RequestStop() {
  stop_ = true;
  tcb_.stop_request = 1;
  // Notifying under lock_ means a waiter cannot miss the wake between testing its predicate and
  // sleeping.
  std::lock_guard<std::mutex> hold(lock_);
  wake_.notify_all();
}

void MailSender::MailNow() {
  std::lock_guard<std::mutex> hold(lock_);
  // mail_now also ends a WaitRetry between retries, which consumes it.
  schedule_.last_mail = 1;
  schedule_.mail_now = true;
  wake_.notify_all();
}

services::MailReason MailSender::DaemonPass(int64_t now) {
  if (!settings_->enable_sendmail || !tcb_.IsRunning()) return services::MailReason::kNone;
  const bool anti_dhcp = settings_->ipv6_antidhcpv6;
  auto watch = [this, anti_dhcp, now](bool refresh) {
    return watch_->Watch(refresh, anti_dhcp, platform::LocalAddresses(6),
                         &services::ProbeInternetSource, now);
  };
  std::unique_lock<std::mutex> hold(lock_);
  // start_request_ counts as busy too, so a request the thread has not yet taken is not issued
  // twice.
  const services::MailReason reason =
      services::CheckMailDue(&schedule_, now, settings_->timer_seconds,
                             sending_.load() || start_request_, [&watch] { return watch(false); });
  switch (reason) {
    case services::MailReason::kNone:
    case services::MailReason::kSenderBusy:
      return reason;
    case services::MailReason::kAsked:
    case services::MailReason::kTimer:
      watch(true);
      break;
    case services::MailReason::kAddressChanged:
      // A change the probe found left the list as it was.
      if (anti_dhcp) watch(true);
      break;
  }
  // Both flags are set under lock_. sending_ stays true until SendWithRetries returns.
  start_request_ = true;
  sending_ = true;
  wake_.notify_all();
  hold.unlock();
  // Logged after unlocking, so log writes never hold lock_.
  LogLine(0, "<Mail> : success start mail thread\r\n");
  return reason;
}

void MailSender::Loop(const ThreadControl& tcb) {
  while (!tcb.StopRequested() && !stop_) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      // The one-second timeout lets the loop recheck the thread's stop request, which does not
      // signal wake_.
      wake_.wait_for(hold, std::chrono::seconds(1), [this] { return start_request_ || stop_; });
      if (!start_request_ || stop_) continue;
      start_request_ = false;
    }
    // Sending runs outside lock_, so DaemonPass and MailNow are not blocked during the SMTP
    // exchange.
    SendWithRetries();
    sending_ = false;
  }
}

bool MailSender::WaitRetry(int64_t ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // Ends on timeout, NMAL or stop. Only NMAL returns true; stop and timeout return false.
  const bool woke = wake_.wait_for(hold, std::chrono::milliseconds(ms),
                                   [this] { return schedule_.mail_now || stop_.load(); });
  if (woke && schedule_.mail_now) {
    schedule_.mail_now = false;
    return true;
  }
  return false;
}

void MailSender::SendWithRetries() {
  for (int failures = 0; !stop_;) {
    // The report: the announced address first, then the body around it.
    const std::vector<platform::Endpoint> local6 = platform::LocalAddresses(6);
    const std::string announced = watch_->ReportAddress(settings_->ipv6_antidhcpv6, local6,
                                                        &services::ProbeInternetSource);
    // Without a body_inputs_ function, default inputs are used, and time, addresses and random
    // values are filled in below.
    services::MailBodyInputs in = body_inputs_ ? body_inputs_() : services::MailBodyInputs{};
    in.now = platform::Now();
    in.tick = static_cast<uint32_t>(platform::TickMs());
    in.ipv4 = platform::LocalAddresses(4);
    in.ipv6 = local6;
    in.time_text = RecordTimeText(in.now);
    for (uint64_t& r : in.random) r = SecureRandom64();
    services::MailHead head;
    head.address_text = announced;
    head.port_text = std::to_string(settings_->port_serviceipv6);
    head.time = in.now;
    head.tick = in.tick;
    services::WL_SmtpClient client(services::SmtpConfigFromSettings(*settings_), &stop_);
    if (client.SendReport(services::BuildMailBody(in), head)) {
      // The watch's list is copied before lock_ is taken. The file is then rewritten atomically,
      // readable by the owner only.
      const services::AddressList list = watch_->list();
      std::lock_guard<std::mutex> hold(lock_);
      schedule_.last_mail = platform::Now();
      platform::WriteFileAtomic(SendmailPath(),
                                services::FormatSendmailFile(schedule_.last_mail, list), 0600);
      char line[96];
      // Counts the attempts: success on the third try logs [3].
      std::snprintf(line, sizeof(line), "Send mail: success to send mail [%u]\r\n",
                    static_cast<unsigned>(failures + 1));
      if (settings_->log_level > 1 && log_ && log_->is_open()) log_->Write(line, WL_Log::kWithTime);
      return;
    }
    ++failures;
    char line[1200];
    if (client.last_reply().empty()) {
      std::snprintf(line, sizeof(line), "Send mail: failed to send mail,error=%d\r\n",
                    client.error());
    } else {
      std::snprintf(line, sizeof(line), "Send mail: failed to send mail,error=%d [%s]\r\n",
                    client.error(), Printable(client.last_reply()).c_str());
    }
    LogLine(1, line);
    // On the fifth failure, one final 28 s wait (ended early by NMAL or stop) and then the loop
    // gives up.
    if (failures >= kMaxFailures) {
      WaitRetry(kLastWaitMs);
      break;
    }
    // (failures + 30) x 20 s in 20 s steps; NMAL retries at once.
    const int64_t total = (failures + 30) * kRetryStepMs;
    bool now_asked = false;
    for (int64_t waited = 0; waited < total && !stop_ && !now_asked; waited += kRetryStepMs) {
      now_asked = WaitRetry(kRetryStepMs);
    }
  }
  // Given up or stopped: the address counts as not announced.
  watch_->ClearAnnounced();
}

}  // namespace orvel
