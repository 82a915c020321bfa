/*
 * Checks CheckMailDue against a table of single passes and against one sequence of passes after a
 * restart. Each case records whether the address-watch callback was called, so the tests fix when
 * the watch is consulted as well as what the check returns and leaves in the schedule.
 */
#include "services/mail_due.h"

#include <gtest/gtest.h>

namespace orvel::services {
namespace {

// In the far-ahead case 10000 is beyond 1000 + 300, so it becomes 1300; a busy sender then adds 60
// to give 1360, and without one 1000 is short of 1300 + 60, so the watch is not asked. The timer
// case reaches 4600 − 1000 = 3600 and leaves the last mail time at 1000.
TEST(MailDue, Rules) {
  constexpr int64_t kTimer = 3600;
  struct Case {
    const char* what;
    int64_t last_mail;
    bool mail_now;
    int64_t now;
    bool busy;
    bool changed;  // what the address watch would say
    MailReason reason;
    int64_t last_mail_after;
    bool mail_now_after;
    bool watch_asked;
  } cases[] = {
      {"nothing due", 1000, false, 1030, false, true, MailReason::kNone, 1000, false, false},
      {"NMAL", 1, true, 5000, false, true, MailReason::kAsked, 1, false, false},
      {"the timer", 1000, false, 4600, false, true, MailReason::kTimer, 1000, false, false},
      {"a change 60 s after the last mail", 1000, false, 1060, false, true,
       MailReason::kAddressChanged, 1060, false, true},
      {"no change", 1000, false, 1100, false, false, MailReason::kNone, 1000, false, true},
      // Not asked yet: the change stays for a later pass instead of being
      // seen and forgotten.
      {"a change within 60 s waits", 1000, false, 1059, false, true, MailReason::kNone, 1000,
       false, false},
      {"busy: only moves the next mail later", 1000, true, 5000, true, true,
       MailReason::kSenderBusy, 1060, true, false},
      {"a time far ahead is pulled back", 10000, false, 1000, false, true, MailReason::kNone,
       1300, false, false},
      {"pulled back, then moved by a busy sender", 10000, false, 1000, true, true,
       MailReason::kSenderBusy, 1360, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailSchedule s{c.last_mail, c.mail_now};
    bool asked = false;
    EXPECT_EQ(CheckMailDue(&s, c.now, kTimer, c.busy,
                           [&] {
                             asked = true;
                             return c.changed;
                           }),
              c.reason);
    EXPECT_EQ(s.last_mail, c.last_mail_after);
    EXPECT_EQ(s.mail_now, c.mail_now_after);
    EXPECT_EQ(asked, c.watch_asked);
  }
}

// At 10100 the watch is asked, 100 s having passed, but reports nothing; at 10140 it reports a
// change, the last mail time becomes 10140, and the 86400 s timer counts from there.
TEST(MailDue, RestartShortlyAfterAMailWaitsForTheTimerOrAChange) {
  // config/sendmail.txt said the last mail went 100 s ago.
  MailSchedule s{10000, false};
  EXPECT_EQ(CheckMailDue(&s, 10100, 86400, false, [] { return false; }), MailReason::kNone);
  EXPECT_EQ(CheckMailDue(&s, 10140, 86400, false, [] { return true; }),
            MailReason::kAddressChanged);
  EXPECT_EQ(s.last_mail, 10140);
  EXPECT_EQ(CheckMailDue(&s, 10140 + 86400, 86400, false, [] { return false; }),
            MailReason::kTimer);
}

}  // namespace
}  // namespace orvel::services
