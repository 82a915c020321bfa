#include "services/mail_due.h"

namespace orvel::services {
namespace {

constexpr int64_t kFutureSlack = 300;
constexpr int64_t kBusyDelay = 60;
constexpr int64_t kChangeGap = 60;

}  // namespace

MailReason CheckMailDue(MailSchedule* s, int64_t now, int64_t timer_seconds, bool sender_busy,
                        const std::function<bool()>& address_changed) {
  if (s->last_mail > now + kFutureSlack) s->last_mail = now + kFutureSlack;
  if (sender_busy) {
    s->last_mail += kBusyDelay;
    return MailReason::kSenderBusy;
  }
  if (s->mail_now) {
    s->mail_now = false;
    return MailReason::kAsked;
  }
  if (now - s->last_mail >= timer_seconds) return MailReason::kTimer;
  if (now - s->last_mail >= kChangeGap && address_changed && address_changed()) {
    s->last_mail = now;
    return MailReason::kAddressChanged;
  }
  return MailReason::kNone;
}

}  // namespace orvel::services
