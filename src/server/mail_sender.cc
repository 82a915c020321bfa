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

constexpr int64_t kRetryStepMs = 20000;
constexpr int kMaxFailures = 5;
constexpr int64_t kLastWaitMs = 28000;
constexpr int64_t kFutureSlack = 300;
constexpr int64_t kBusyDelay = 60;
constexpr int64_t kChangeGap = 60;
// Where the system's route towards the Internet's IPv6 starts (nothing is
// sent there; a datagram socket is only connected).
constexpr uint8_t kProbeTarget[16] = {0x24, 0x00, 0xcb, 0x00, 0x20, 0x48, 0x00, 0x01,
                                      0,    0,    0,    0,    0x68, 0x10, 0xc4, 0x01};

// The reply line for the log: cut at its first non-printable character.
std::string Printable(const std::string& reply) {
  size_t n = 0;
  while (n < reply.size() && static_cast<unsigned char>(reply[n]) >= 0x20 &&
         static_cast<unsigned char>(reply[n]) < 0x7f) {
    ++n;
  }
  return n == 0 ? std::string("-") : reply.substr(0, n);
}

}  // namespace

MailSender::MailSender(const Settings* settings, WL_Log* log, std::string base_dir,
                       std::function<services::MailBodyInputs()> body_inputs)
    : settings_(settings), log_(log), base_dir_(std::move(base_dir)),
      body_inputs_(std::move(body_inputs)) {}

std::string MailSender::SendmailPath() const { return base_dir_ + "config/sendmail.txt"; }

void MailSender::LogLine(int above_level, const std::string& line) {
  if (settings_->log_level > above_level && log_ != nullptr && log_->is_open()) {
    log_->Write(line.c_str(), WL_Log::kWithTime);
  }
}

bool MailSender::Start() {
  if (!settings_->enable_sendmail) return true;
  const int64_t now = platform::Now();
  {
    std::lock_guard<std::mutex> hold(lock_);
    last_mail_ = now - settings_->timer_seconds - 600;
    std::string text;
    int64_t stored = 0;
    services::AddressList list{};
    if (platform::ReadFile(SendmailPath(), &text, 4096) &&
        services::ParseSendmailFile(text, &stored, &list) && stored <= now) {
      last_mail_ = stored;
      addresses_ = list;
    }
  }
  stop_ = false;
  return StartServiceThread(&tcb_, [this] { Loop(tcb_); });
}

void MailSender::RequestStop() {
  stop_ = true;
  tcb_.stop_request = 1;
  std::lock_guard<std::mutex> hold(lock_);
  wake_.notify_all();
}

void MailSender::MailNow() {
  std::lock_guard<std::mutex> hold(lock_);
  last_mail_ = 1;
  mail_now_ = true;
  wake_.notify_all();
}

services::AddressList MailSender::stored_addresses() {
  std::lock_guard<std::mutex> hold(lock_);
  return addresses_;
}

void MailSender::DaemonPass(int64_t now, bool address_changed) {
  if (!settings_->enable_sendmail || !tcb_.IsRunning()) return;
  std::unique_lock<std::mutex> hold(lock_);
  if (last_mail_ > now + kFutureSlack) last_mail_ = now + kFutureSlack;
  bool due = mail_now_ || now - last_mail_ >= settings_->timer_seconds;
  if (!due && address_changed && now - last_mail_ >= kChangeGap) {
    last_mail_ = now;
    due = true;
  }
  if (!due) return;
  if (sending_.load() || start_request_) {
    last_mail_ += kBusyDelay;
    return;
  }
  mail_now_ = false;
  start_request_ = true;
  sending_ = true;
  wake_.notify_all();
  hold.unlock();
  LogLine(0, "<Mail> : success start mail thread\r\n");
}

void MailSender::Loop(const ThreadControl& tcb) {
  while (!tcb.StopRequested() && !stop_) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait_for(hold, std::chrono::seconds(1), [this] { return start_request_ || stop_; });
      if (!start_request_ || stop_) continue;
      start_request_ = false;
    }
    SendWithRetries();
    sending_ = false;
  }
}

void MailSender::RefreshAddressList() {
  const std::vector<platform::NetAddress> local = platform::LocalAddresses(6);
  std::lock_guard<std::mutex> hold(lock_);
  addresses_.fill(services::Ipv6Bytes{});
  for (size_t i = 0; i < local.size() && i < addresses_.size(); ++i) {
    std::memcpy(addresses_[i].data(), local[i].bytes, 16);
  }
}

bool MailSender::WaitRetry(int64_t ms) {
  std::unique_lock<std::mutex> hold(lock_);
  const bool woke = wake_.wait_for(hold, std::chrono::milliseconds(ms),
                                   [this] { return mail_now_ || stop_.load(); });
  if (woke && mail_now_) {
    mail_now_ = false;
    return true;
  }
  return false;
}

void MailSender::SendWithRetries() {
  RefreshAddressList();
  for (int failures = 0; !stop_;) {
    // The report: the announced address first, then the body around it.
    const std::vector<platform::NetAddress> local6 = platform::LocalAddresses(6);
    std::vector<platform::NetAddress> public6;
    for (const platform::NetAddress& a : local6) {
      services::Ipv6Bytes b;
      std::memcpy(b.data(), a.bytes, 16);
      if (services::IsPublicIpv6(b)) public6.push_back(a);
    }
    const platform::NetAddress* chosen = services::ChooseAnnounced(public6);
    std::string announced = chosen ? chosen->ToText() : std::string("0");
    if (settings_->ipv6_antidhcpv6 || announced.size() < 3) {
      platform::NetAddress target;
      target.family = 6;
      std::memcpy(target.bytes, kProbeTarget, 16);
      platform::NetAddress source;
      services::Ipv6Bytes b;
      if (platform::SourceAddressFor(target, &source)) {
        std::memcpy(b.data(), source.bytes, 16);
        if (services::IsPublicIpv6(b)) announced = source.ToText();
      }
    }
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
      std::lock_guard<std::mutex> hold(lock_);
      last_mail_ = platform::Now();
      announced_ = announced;
      platform::WriteFileAtomic(SendmailPath(), services::FormatSendmailFile(last_mail_, addresses_),
                                0600);
      char line[96];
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
  std::lock_guard<std::mutex> hold(lock_);
  announced_.clear();
}

}  // namespace orvel
