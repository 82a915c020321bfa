// When the daemon tasks start the mail sender: a mail asked for with NMAL,
// the timer of Timer_Seconds, or a new public address that the address
// watch reports; and what a due check does while a mail is still being
// sent.
#ifndef ORVEL_SERVICES_MAIL_DUE_H_
#define ORVEL_SERVICES_MAIL_DUE_H_

#include <cstdint>
#include <functional>

namespace orvel::services {

enum class MailReason {
  kNone,            // nothing to send
  kSenderBusy,      // a mail is still on its way; the next one moved later
  kAsked,           // NMAL
  kTimer,           // Timer_Seconds since the last mail
  kAddressChanged,  // the address watch saw a new public address
};

// What the due check keeps between passes (the mail sender's, under its
// lock).
struct MailSchedule {
  int64_t last_mail = 0;  // seconds since 1970
  bool mail_now = false;  // NMAL
};

// One due check at `now`. A last mail time more than 300 s ahead is pulled
// back to now + 300. While `sender_busy` the last mail time only moves 60 s
// later. Otherwise, in this order: the mail-now flag (cleared), the timer,
// and, at least 60 s after the last mail, `address_changed` (asked only
// then, so that a change seen sooner is not lost; the last mail time
// becomes now).
MailReason CheckMailDue(MailSchedule* schedule, int64_t now, int64_t timer_seconds,
                        bool sender_busy, const std::function<bool()>& address_changed);

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_MAIL_DUE_H_
