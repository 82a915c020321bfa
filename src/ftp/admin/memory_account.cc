// The memory account's life: creation with generated name and password,
// removal (ending its sessions), expiry, and the NEWU command.
#include "ftp/admin/memory_account.h"

#include <algorithm>

#include "config/c_scan.h"
#include "core/log_escape.h"
#include "core/log_level.h"
#include "core/secure_random.h"
#include "core/thread_message.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

// Floor of the password's hexadecimal part, so its text always has at least six digits: a zero
// random part gives "100000".
constexpr uint64_t kMinPasswordHex = 0x100000;

// Overwrites the characters before clearing, so the string's own buffer no longer holds the text;
// clear() alone only sets the size to zero.
void Wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

// The accounts whose names a new memory account must not take.
bool NameTaken(const AccountTable& table, const std::string& name) {
  // Memory-kind entries are skipped, so the old memory account's name never blocks a new one;
  // empty names never match.
  for (const Account& a : table.entries) {
    if (a.kind != kAccountMemory && !a.user_name.empty() && a.user_name == name) return true;
  }
  return false;
}

// Whole hours, rounded down and never negative: 7200 s left gives 2, 3599 s gives 0, and an expiry
// already passed gives 0.
int HoursLeft(const Account& a, int64_t now) {
  return static_cast<int>(std::max<int64_t>(0, a.expiry - now) / 3600);
}

// Clears the account (account lock held).
void ClearLocked(FtpShared& shared, Account* a) {
  // An empty name and a zero expiry are what FactsLocked reads as no account; both the stored
  // password and the clear copy in admin state are wiped.
  a->user_name.clear();
  Wipe(&a->password);
  a->expiry = 0;
  Wipe(&shared.admin.memory_password);
}

// Marks every logged-in, not yet killed memory-account session of every family as killed, then
// posts message 1024 to the thread of each such session whose worker is running. The slot lock is
// held across each slot's check and kill.
void EndMemorySessions(FtpShared& shared) {
  for (FamilyView* family : shared.families) {
    if (family == nullptr) continue;
    for (int i = 0; i < family->used_slots(); ++i) {
      SessionSlot& s = family->slot(i);
      WL_LockGuard lock(*shared.slot_lock);
      if (!s.in_use.load() || !s.logged_in.load() || s.Killed() ||
          s.account_kind != kAccountMemory) {
        continue;
      }
      s.Kill();
      if (s.worker.IsRunning()) PostThreadMessage(s.worker.thread_id.load(), 1024);
    }
  }
}

// Fails on an account with no expiry or no name, which is the cleared state. The password reported
// is the clear copy kept in admin state, not the stored form, which may be a digest.
bool FactsLocked(FtpShared& shared, const Account& a, int64_t now, MemoryAccountFacts* out) {
  if (a.expiry == 0 || a.user_name.empty()) return false;
  out->name = a.user_name;
  out->password = shared.admin.memory_password;
  out->level = a.level;
  out->hours_left = HoursLeft(a, now);
  return true;
}

void LogSession(WorkerContext& ctx, const char* what, const MemoryAccountFacts* facts) {
  if (!LogAt(ctx.shared.log_level(), kLogBasic)) return;
  SessionSlot& slot = ctx.slot;
  const std::string user = LogEscaped(slot.user_name);
  if (facts == nullptr) {
    SessionLogF(ctx.shared, slot, "FTP user(%d:%u):%s -> %s \r\n", slot.index,
                slot.session_number.load(), user.c_str(), what);
  } else {
    SessionLogF(ctx.shared, slot, "FTP user(%d:%u):%s -> %s: %s level=%d [%d]\r\n", slot.index,
                slot.session_number.load(), user.c_str(), what, facts->name.c_str(),
                facts->level, facts->hours_left);
  }
}

// The password goes to ReplyWithSecret apart from the reply text, and the facts' copy is wiped
// once the reply is made.
void ReplyFacts(WorkerContext& ctx, MemoryAccountFacts& facts) {
  const std::string text = StrPrintf("200 %s %s | %d %d\r\n", facts.name.c_str(),
                                     facts.password.c_str(), facts.level, facts.hours_left);
  ReplyWithSecret(ctx.shared, ctx.slot, text, facts.password);
  Wipe(&facts.password);
}

}  // namespace

std::string MemoryAccountName(uint64_t counter) {
  // The high 32 bits pick the letter modulo 23 and the low 32 bits give the hex digits. Counter
  // 0x0123456789abcdef gives "I89abcdefm", and 23 << 32 wraps back to "A00000000m".
  const char letter = static_cast<char>('A' + (counter >> 32) % 23);
  return StrPrintf("%c%08xm", letter, static_cast<unsigned>(counter & 0xffffffffu));
}

// Built from a and b alone, so equal inputs give equal passwords: a = b = 0 gives
// "T1000000#aaaaa". Bits 16 to 55 of b pick the five letters, one byte each, modulo 52.
std::string MemoryAccountPassword(uint64_t a, uint64_t b) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const uint64_t hex = kMinPasswordHex + (a >> 24);  // 40 random bits above the floor
  std::string pw = StrPrintf("T%llx%u#", static_cast<unsigned long long>(hex),
                             static_cast<unsigned>(b & 0xffff));
  uint64_t bits = b >> 16;
  for (int i = 0; i < 5; ++i) {
    pw += kLetters[(bits & 0xff) % 52];
    bits >>= 8;
  }
  return pw;
}

// The old account is removed and its sessions ended before the new password is made and hashed
// outside the account lock. The name, stored password and expiry are then set together under the
// lock.
bool CreateMemoryAccount(FtpShared& shared, int64_t now, MemoryAccountFacts* out) {
  if (!shared.accounts->memory_enabled) return false;
  // This removal stands even when creation then fails for a missing memory entry.
  RemoveMemoryAccount(shared);
  std::string password = MemoryAccountPassword(SecureRandom64(), SecureRandom64());
  const Settings& s = *shared.settings;
  // With SHA-256 accounts on, only the salted digest goes into the table; otherwise the table
  // holds the clear password.
  std::string stored =
      s.account_sha256 ? AccountPasswordDigest(password, s.account_salt) : password;
  WL_LockGuard lock(*shared.account_lock);
  Account* a = shared.accounts->ByKind(kAccountMemory);
  if (a == nullptr) {
    Wipe(&password);
    Wipe(&stored);
    return false;
  }
  // The counter persists in admin state and is mixed with fresh random bits, the tick count and
  // the time, so each creation starts from a new value.
  uint64_t& counter = shared.admin.memory_name_counter;
  counter ^= SecureRandom64() ^ static_cast<uint64_t>(platform::TickMs()) ^
             (static_cast<uint64_t>(now) << 20);
  std::string name = MemoryAccountName(counter);
  while (NameTaken(*shared.accounts, name)) name = MemoryAccountName(++counter);
  a->user_name = name;
  a->password = std::move(stored);
  a->expiry = now + a->alive_seconds;
  // The clear password is kept apart from the table so GetMemoryAccount can show it again later.
  shared.admin.memory_password = password;
  Wipe(&password);
  return FactsLocked(shared, *a, now, out);
}

// The account lock is released before sessions are ended; EndMemorySessions takes the slot lock
// instead.
void RemoveMemoryAccount(FtpShared& shared) {
  {
    WL_LockGuard lock(*shared.account_lock);
    Account* a = shared.accounts->ByKind(kAccountMemory);
    if (a != nullptr) ClearLocked(shared, a);
  }
  EndMemorySessions(shared);
}

bool GetMemoryAccount(FtpShared& shared, int64_t now, MemoryAccountFacts* out) {
  WL_LockGuard lock(*shared.account_lock);
  const Account* a = shared.accounts->ByKind(kAccountMemory);
  return a != nullptr && FactsLocked(shared, *a, now, out);
}

// An expiry equal to now counts as passed, and an expiry of 0 marks the cleared account, which is
// left alone. The lock is dropped before RemoveMemoryAccount, which takes it again.
bool ExpireMemoryAccount(FtpShared& shared, int64_t now) {
  {
    WL_LockGuard lock(*shared.account_lock);
    const Account* a = shared.accounts->ByKind(kAccountMemory);
    if (a == nullptr || a->expiry == 0 || a->expiry > now) return false;
  }
  RemoveMemoryAccount(shared);
  return true;
}

// Every refusal answers as an unknown command. A memory-account session cannot use NEWU, and an
// administrator needs TLS completed unless on the local network.
void CmdNewu(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const bool allowed = ctx.shared.accounts->memory_enabled && slot.logged_in.load() &&
                       slot.admin.load() &&
                       (slot.tls_state.load() == kTlsDone || slot.local_network) &&
                       slot.account_kind != kAccountMemory;
  if (!allowed) {
    ctx.Reply("500 Command unknown\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerNewu(WorkerContext& ctx) {
  FtpShared& shared = ctx.shared;
  int32_t n = 0;
  // An unscannable argument counts as 0, which shows the current account.
  if (!ScanInt32(ctx.slot.argument, &n)) n = 0;
  const int64_t now = platform::Now();
  MemoryAccountFacts facts;
  // A positive number makes a new account, a negative one removes it, and zero shows the live one:
  // "NEWU 1" creates and "NEWU -1" removes.
  if (n > 0) {
    if (!CreateMemoryAccount(shared, now, &facts)) {
      ctx.Reply("400 command failed\r\n");
      return;
    }
    LogSession(ctx, "Make memory account", &facts);
    ReplyFacts(ctx, facts);
  } else if (n < 0) {
    RemoveMemoryAccount(shared);
    LogSession(ctx, "Remove memory account", nullptr);
    ctx.Reply("200 command OK\r\n");
  } else {
    if (!GetMemoryAccount(shared, now, &facts)) {
      ctx.Reply("400 Memory account not exist!\r\n");
      return;
    }
    LogSession(ctx, "Get memory account", &facts);
    ReplyFacts(ctx, facts);
  }
}

}  // namespace orvel::ftp
