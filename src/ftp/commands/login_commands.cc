// Login commands. USER and the small challenge commands run on the daemon
// thread; password checks run on the session's command worker, where the
// slow-down after a failure holds up only that session.
#include "ftp/commands/command_codes.h"
#include "ftp/commands/login_commands.h"

#include <cstring>
#include <string>

#include "auth/login_proof.h"
#include "config/accounts.h"
#include "config/text_util.h"
#include "core/log_escape.h"
#include "core/log_level.h"
#include "core/secure_random.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvel::ftp {
namespace {

// How long, in milliseconds, a failed or refused login sleeps while antipassattack_enable is set.
constexpr int kFailureDelayMs = 20;

// Account matching order of the password checks and most proofs.
constexpr int32_t kMatchOrder[] = {kAccountGuest, kAccountProxy,  kAccountMonitor,
                                   kAccountTemp,  kAccountMemory, kAccountChild,
                                   kAccountParent, kAccountFriend, kAccountAdmin};
// The SHA proof tries the accounts in this order.
constexpr int32_t kShaOrder[] = {kAccountAdmin, kAccountGuest,  kAccountTemp,
                                 kAccountFriend, kAccountChild, kAccountParent,
                                 kAccountMemory, kAccountMonitor, kAccountProxy};

// A family setting of 2 demands TLS. This is true until the control connection reaches kTlsDone.
bool TlsRequiredButOff(const FtpShared& shared, const SessionSlot& slot) {
  int ssl = slot.family == 6 ? shared.settings->ftpssl_ipv6 : shared.settings->ftpssl_ipv4;
  return ssl == 2 && slot.tls_state.load() != kTlsDone;
}

bool ControlTlsOn(const SessionSlot& slot) { return slot.tls_state.load() == kTlsDone; }

// Records a refused login in the bad-visitor list (kinds 1 to 3 only while
// refused connections are not recorded already).
void RecordBadVisitor(const FtpShared& shared, const SessionSlot& slot, int kind) {
  // Nothing is recorded without a record store or with iprecord_enable off.
  const Settings& s = *shared.settings;
  if (shared.records == nullptr || !s.iprecord_enable) return;
  if (kind >= 1 && kind <= 3 && s.record_loginip) return;
  shared.records->bad_visitor.Add(slot.client.address(), kind);
}

void FailureDelay(const FtpShared& shared) {
  // No sleep while the server is stopping, so shutdown is not held up by failed logins.
  if (shared.settings->antipassattack_enable && !shared.Stopping()) {
    platform::SleepMs(kFailureDelayMs);
  }
}

// An account the session may try: it has a name equal to the session's
// user name, a password, the memory account only while it lives, and a
// local-only account only for local-network clients.
const Account* Candidate(const FtpShared& shared, const SessionSlot& slot, int32_t kind) {
  // Each check that fails returns null, so FindAccount just moves on to the next kind in its
  // order.
  const Account* a = shared.accounts->ByKind(kind);
  if (a == nullptr || a->user_name.empty() || a->password.empty()) return nullptr;
  if (a->user_name != slot.user_name) return nullptr;
  // A memory account is usable only while memory_enabled is set and its expiry is still in the
  // future.
  if (kind == kAccountMemory &&
      (!shared.accounts->memory_enabled || a->expiry <= platform::Now())) {
    return nullptr;
  }
  if (a->local_only != 0 && !slot.local_network) return nullptr;
  return a;
}

ProofSession SessionInputs(const FtpShared& shared, const SessionSlot& slot) {
  ProofSession p;
  p.session_number = slot.session_number.load();
  // The server nonce is loaded atomically, because an admin's SALT can renew it while this runs.
  p.server_nonce = shared.server_nonce->load();
  p.session_nonce = slot.session_nonce;
  p.client_random = slot.client_random;
  return p;
}

// The account found is copied under the account lock: NEWU changes the
// memory account's name and password while logins run. The copy belongs to
// the calling worker thread and lives until its next password check.
template <typename Verify>
const Account* FindAccount(const FtpShared& shared, const SessionSlot& slot,
                           const int32_t (&order)[9], Verify verify) {
  // The returned pointer refers to this thread-local copy. A later FindAccount on the same thread
  // overwrites it, so Finish or CompleteLogin must be done with it first.
  thread_local Account found;
  WL_LockGuard lock(*shared.account_lock);
  // The first kind in order whose candidate passes verify wins. With equal names and passwords,
  // kMatchOrder picks guest before admin, while kShaOrder picks admin first.
  for (int32_t kind : order) {
    const Account* a = Candidate(shared, slot, kind);
    if (a != nullptr && verify(*a)) {
      found = *a;
      return &found;
    }
  }
  return nullptr;
}

void LogLogin(const FtpShared& shared, SessionSlot& slot, const char* tag, bool with_backup) {
  // Nothing is formatted below the basic log level.
  if (!LogAt(shared.log_level(), kLogBasic)) return;
  // The name is as the client typed it.
  const std::string name = LogEscaped(slot.user_name);
  std::string who = with_backup ? StrPrintf("%s user(%d:%u:%u):%s Logined ", tag, slot.index,
                                            slot.session_number.load(),
                                            static_cast<unsigned>(slot.backup_mode), name.c_str())
                                : StrPrintf("%s user(%d:%u):%s Logined ", tag, slot.index,
                                            slot.session_number.load(), name.c_str());
  SessionLog(shared, slot, who + "[" + slot.client.ToText() + "]\r\n");
}

enum class LoginOutcome { kDone, kFailed, kServerFull };

// Copies the account into the session. kServerFull leaves the session not
// logged in (the caller answers); kFailed for a backup login without a
// backup folder and for a memory account that is gone.
LoginOutcome CompleteLogin(FamilyView& family, SessionSlot& slot, const Account& account) {
  FtpShared& shared = family.shared();
  const Settings& s = *shared.settings;
  if (slot.backup_mode && account.backup_dir.empty()) return LoginOutcome::kFailed;
  // The family's last used slot is kept for the admin. With used_slots 10, slot 9 admits only the
  // admin account, and others get kServerFull.
  if (slot.index == family.used_slots() - 1 && account.kind != kAccountAdmin) {
    return LoginOutcome::kServerFull;
  }
  slot.admin = account.kind == kAccountAdmin ? 1 : 0;
  // Local clients get level. Remote clients get out_level when it is at least 1, otherwise level.
  // For example, level 3 with out_level 0 gives 3 remotely, and out_level 1 gives 1.
  slot.access_level = slot.local_network ? account.level
                                         : (account.out_level >= 1 ? account.out_level : account.level);
  slot.upload_right = account.upload;
  slot.speed_limit = account.speed_limit;
  slot.account_kind = account.kind;
  slot.response_code = account.resp_code;
  // An account without a backup folder leaves the slot's earlier value alone.
  if (!account.backup_dir.empty()) slot.backup_folder = account.backup_dir;
  // The key is derived from the stored password and zeroed once the web token has been computed
  // from it.
  std::string key = WebTokenKeyFromStored(account.password, s.account_sha256, s.account_salt);
  slot.web_token = ComputeWebToken(slot.session_nonce, slot.session_number.load(), key);
  std::fill(key.begin(), key.end(), '\0');
  slot.current_dir = "/";
  {
    // Logged in under the account lock: a memory account replaced or
    // removed since the password check refuses the login here, and one
    // removed later finds this session logged in and ends it.
    WL_LockGuard lock(*shared.account_lock);
    Account* entry = shared.accounts->ByKind(account.kind);
    // An expiry of 0 means the entry has been removed. A different expiry or user name means it
    // was replaced after the password check.
    if (account.kind == kAccountMemory &&
        (entry->expiry == 0 || entry->expiry != account.expiry ||
         entry->user_name != account.user_name)) {
      // The fields set above are undone before kFailed, so the slot is not left looking like an
      // admin.
      slot.admin = 0;
      slot.account_kind = kAccountKindNone;
      return LoginOutcome::kFailed;
    }
    entry->last_login_time = platform::Now();
    entry->last_login_address = slot.client.address();
    // Release order publishes the slot fields set above to threads that later see logged_in as 1.
    slot.logged_in.store(1, std::memory_order_release);
  }
  // Successful logins are recorded in the list for the session's address family.
  if (shared.records != nullptr && s.iprecord_enable) {
    (slot.family == 6 ? shared.records->login_ipv6 : shared.records->login_ipv4)
        .Add(slot.client.address(), kRecordKindNone);
  }
  platform::IpAddress ip = slot.client.address();
  // The address is forgotten by both firewalls, so its earlier failures stop counting against it.
  if (shared.firewall) shared.firewall->Forget(ip);
  if (shared.http_firewall) shared.http_firewall->Forget(ip);
  return LoginOutcome::kDone;
}

// A failure is counted in three places: the family counter, the FTP firewall and the bad-visitor
// list.
void CountFailure(FamilyView& family, SessionSlot& slot) {
  FtpShared& shared = family.shared();
  family.counters().failed_logins++;
  if (shared.firewall) shared.firewall->RecordFailure(slot.client.address());
  RecordBadVisitor(shared, slot, kRecordKindBadPassword);
}

// Worker side: finishes a login attempt and answers.
void Finish(WorkerContext& ctx, const Account* account, const char* log_tag, bool proof,
            bool pas56) {
  FtpShared& shared = ctx.shared;
  SessionSlot& slot = ctx.slot;
  // A null account counts as a failure, just like a wrong password.
  LoginOutcome outcome = account ? CompleteLogin(ctx.family, slot, *account) : LoginOutcome::kFailed;
  // A full server is not counted as a failure and is not reported to the firewall. It is only
  // recorded with kind none.
  if (outcome == LoginOutcome::kServerFull) {
    FailureDelay(shared);
    RecordBadVisitor(shared, slot, kRecordKindNone);
    ctx.Reply("501 Login failed [server is full]\r\n");
    return;
  }
  if (outcome == LoginOutcome::kFailed) {
    CountFailure(ctx.family, slot);
    FailureDelay(shared);
    ctx.Reply("550 Login failed\r\n");
    return;
  }
  if (proof) ctx.family.counters().proof_logins++;
  LogLogin(shared, slot, log_tag, true);
  // PAS5 and PAS6 replies also carry the access level. Other logins report only the admin flag.
  if (pas56) {
    ctx.ReplyF("230 Login OK |%d %d\r\n", slot.access_level, slot.admin.load() ? 1 : 0);
  } else {
    ctx.ReplyF("230 Login OK (%d)\r\n", slot.admin.load() ? 1 : 0);
  }
}

bool PlainAllowed(const Settings& s, const SessionSlot& slot) {
  // 0 allows any client. 1 allows local-network clients or TLS control connections. 2 allows TLS
  // only. Any other value refuses plain passwords.
  switch (s.password_norawtext) {
    case 0: return true;
    case 1: return slot.local_network || ControlTlsOn(slot);
    case 2: return ControlTlsOn(slot);
    default: return false;
  }
}

void WipeString(std::string* s) {
  // The bytes are zeroed before clear, so the buffer keeps no copy of the secret.
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

}  // namespace

namespace {

// The FTP firewall's login check for the client's address; a refused
// address is answered and its session killed. True when refused.
bool RefusedByFirewall(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FtpShared& shared = ctx.shared;
  // Without a firewall, every address passes.
  if (shared.firewall == nullptr || shared.firewall->CheckLogin(slot.client.address())) {
    return false;
  }
  if (LogAt(ctx.settings().log_level, kLogFirewall) && shared.main_log) {
    // The two log texts differ only in spacing, chosen by family.
    shared.main_log->Printf(WL_Log::kWithTime,
                            slot.family == 6 ? "FTPS user(%d:%u)  Denied by firewall [%s]\r\n"
                                             : "FTPS user(%d:%u) Denied by firewall [%s]\r\n",
                            slot.index, slot.session_number.load(), slot.client.ToText().c_str());
  }
  ctx.Reply("550 Access denied by firewall\r\n");
  ctx.Kill();
  return true;
}

}  // namespace

void CmdUser(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FtpShared& shared = ctx.shared;
  const Settings& s = ctx.settings();
  // Once the control connection is under TLS, USER skips the firewall check. PasswordTextAccepted
  // still asks it later.
  if (!ControlTlsOn(slot) && RefusedByFirewall(ctx)) return;
  std::string_view name = ctx.argument;
  if (name.empty()) {
    ctx.Reply("500 Bad user name\r\n");
    return;
  }
  // An oversized name ends the session without any reply.
  if (name.size() > static_cast<size_t>(kMaxUserName)) {
    ctx.Kill();
    return;
  }
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  // Marks that USER has been seen; password commands need this before they go on.
  slot.user_given = 1;
  bool backup = false;
  // A name of six or more characters ending in ".back", in any case, asks for a backup login, and
  // the suffix is dropped. "bob.back" becomes "bob". ".back" alone is too short, so the name is
  // never left empty.
  if (name.size() >= 6) backup = EqualsIgnoreCase(name.substr(name.size() - 5), ".back");
  if (backup) name.remove_suffix(5);
  slot.backup_mode = backup ? 1 : 0;
  slot.user_name.assign(name.data(), name.size());
  UserChallenge c;
  c.session_number = slot.session_number.load();
  c.slot_index = static_cast<uint32_t>(slot.index);
  c.server_nonce = shared.server_nonce->load();
  c.backup_mode = backup;
  c.account_sha256 = s.account_sha256;
  // Same hash mode rule as CmdHttp. The backup setting is used for a backup login, and
  // adminonly_hash adds 100.
  c.hash_mode = (backup ? s.backuphash_mode : s.ftphash_mode) + (s.adminonly_hash ? 100 : 0);
  c.session_nonce = slot.session_nonce;
  c.shake_low = static_cast<uint32_t>(s.code_shake);
  c.cmd_protect = s.cmd_protect;
  ctx.Reply(FormatUserReply(c));
}

namespace {

// The checks the password commands share, in order: an empty text, a text
// of a bad length (the session is killed), no USER yet or already logged
// in. False when the command has been answered.
bool PasswordTextAccepted(CommandContext& ctx, bool bad_length) {
  SessionSlot& slot = ctx.slot;
  // An empty text and a bad length are both recorded as overflow. Only the bad length kills the
  // session.
  if (ctx.argument.empty()) {
    RecordBadVisitor(ctx.shared, slot, kRecordKindOverflow);
    ctx.Reply("500 Bad password\r\n");
    return false;
  }
  if (bad_length) {
    RecordBadVisitor(ctx.shared, slot, kRecordKindOverflow);
    ctx.Kill();
    return false;
  }
  if (!slot.user_given.load() || slot.logged_in.load()) {
    ctx.Reply("450 Error login\r\n");
    return false;
  }
  // Asked before every password, not only at USER: otherwise one session
  // could guess without end after a single USER.
  return !RefusedByFirewall(ctx);
}

}  // namespace

void CmdPass(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // PASA shares this handler, and current_code tells the two apart.
  const bool pasa = slot.current_code == kCodePasa;
  std::string_view text = ctx.argument;
  // A PASA text must lie within its length bounds and contain '|'. PASS is checked only against
  // its maximum.
  bool bad_length = pasa ? (text.size() < kMinPasaText || text.size() > kMaxPasaText ||
                            text.find('|') == std::string_view::npos)
                         : text.size() > kMaxPassText;
  if (!PasswordTextAccepted(ctx, bad_length)) return;
  if (TlsRequiredButOff(ctx.shared, slot)) {
    RecordBadVisitor(ctx.shared, slot, kRecordKindUnknown);
    ctx.Reply("500 Must in tls ssl mode first\r\n");
    return;
  }
  if (pasa) {
    // The worker reads the PASA text back from slot.argument and splits it there.
    Delegate(ctx, DelegateKind::kCommand);  // the text travels as the argument
  } else {
    // PASS keeps the text in the slot and delegates with an empty argument. WorkerPass reads
    // password_text and wipes it when done.
    slot.password_text.assign(text.data(), text.size());
    CommandContext quiet{ctx.family, ctx.shared, slot, ctx.row, std::string_view()};
    Delegate(quiet, DelegateKind::kCommand);
  }
}

void CmdPas56(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  // PAS5 and PAS6 share this handler. Only an over-long text is a bad length.
  if (!PasswordTextAccepted(ctx, ctx.argument.size() > kMaxPas56Text)) return;
  if (TlsRequiredButOff(ctx.shared, slot)) {
    RecordBadVisitor(ctx.shared, slot, kRecordKindUnknown);
    // The reply code differs by family: 502 for IPv6, 501 for IPv4.
    ctx.Reply(slot.family == 6 ? "502 Must in tls ssl mode first\r\n"
                               : "501 Must in tls ssl mode first\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerPass(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FtpShared& shared = ctx.shared;
  const Settings& s = ctx.settings();
  std::string text;
  if (slot.current_code == kCodePasa) {  // text|random
    PasaArgument pasa;
    // An unparsable PASA argument goes through Finish as a failed login, with delay and counting.
    if (!ParsePasaArgument(slot.argument, &pasa)) {
      Finish(ctx, nullptr, "", false, false);
      return;
    }
    text.assign(pasa.password_text);
    // The PASA client random replaces the slot's value before the proofs use it.
    slot.client_random = pasa.client_random;
  } else {
    text = slot.password_text;
  }
  const ProofSession session = SessionInputs(shared, slot);
  const bool sha = s.account_sha256;
  const Account* found = nullptr;
  switch (ClassifyPassText(text)) {
    // A SHA proof is tried in kShaOrder and not limited by ftpmd5_disable.
    case PassTextForm::kShaProof:
      found = FindAccount(shared, slot, kShaOrder, [&](const Account& a) {
        return VerifyShaProof(text, session, a.password, sha);
      });
      Finish(ctx, found, "FTP5(s)", true, false);
      break;
    case PassTextForm::kShortMd5Proof:
      // With MD5 disabled, found stays null and the attempt fails.
      if (!s.ftpmd5_disable) {
        found = FindAccount(shared, slot, kMatchOrder, [&](const Account& a) {
          return VerifyShortMd5Proof(text, session, a.password, sha);
        });
      }
      Finish(ctx, found, "FTP5(s)", true, false);
      break;
    case PassTextForm::kPasswordCheck: {
      // A user name or text over the limits fails without any account being tried.
      if (slot.user_name.size() > kMaxLoginUserName || text.size() > kMaxPlainPassword) {
        Finish(ctx, nullptr, "", false, false);
        break;
      }
      // MD5 proof shapes are tried first. A match is logged as a proof login, while a miss falls
      // through to the plain check.
      if (!s.ftpmd5_disable && IsMd5ProofAShape(text)) {
        found = FindAccount(shared, slot, kMatchOrder, [&](const Account& a) {
          return VerifyMd5ProofA(text, session, a.password, sha);
        });
      } else if (!s.ftpmd5_disable && IsMd5ProofBShape(text)) {
        found = FindAccount(shared, slot, kMatchOrder, [&](const Account& a) {
          return VerifyMd5ProofB(text, session, a.password, sha);
        });
      }
      if (found != nullptr) {
        Finish(ctx, found, "FTP", true, false);
        break;
      }
      // A plain-password compare, used only when PlainAllowed permits it for this connection.
      if (PlainAllowed(s, slot)) {
        found = FindAccount(shared, slot, kMatchOrder, [&](const Account& a) {
          return VerifyPlainPassword(text, a.password, sha, s.account_salt);
        });
      }
      Finish(ctx, found, "FTP", false, false);
      break;
    }
  }
  // Every case ends with break, so both copies of the text are wiped on each of these paths.
  WipeString(&text);
  WipeString(&slot.password_text);
}

void WorkerPas5(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  const Account* found = nullptr;
  std::string text;
  // With MD5 disabled or a bad argument, found stays null and Finish reports a failure.
  if (!s.ftpmd5_disable && ParsePas5Argument(slot.argument, &text)) {
    const ProofSession session = SessionInputs(ctx.shared, slot);
    found = FindAccount(ctx.shared, slot, kMatchOrder, [&](const Account& a) {
      return VerifyMd5ProofP5(text, session, a.password, s.account_sha256);
    });
  }
  // Only a successful PAS5 is counted as a proof login.
  Finish(ctx, found, "FTPS", found != nullptr, true);
}

void WorkerPas6(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  const Account* found = nullptr;
  std::string text;
  // PAS6 uses the SHA proof, so ftpmd5_disable does not stop it.
  if (ParsePas6Argument(slot.argument, &text)) {
    const ProofSession session = SessionInputs(ctx.shared, slot);
    found = FindAccount(ctx.shared, slot, kShaOrder, [&](const Account& a) {
      return VerifyShaProof(text, session, a.password, s.account_sha256);
    });
  }
  Finish(ctx, found, "FTPS", found != nullptr, true);
}

void CmdAutl(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  FtpShared& shared = ctx.shared;
  const Settings& s = ctx.settings();
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  // Arguments shorter than 67 characters end the session without a reply.
  if (ctx.argument.size() < 67) {
    ctx.Kill();
    return;
  }
  // Unlike USER, AUTL asks the firewall even when the control connection is under TLS.
  if (shared.firewall != nullptr && !shared.firewall->CheckLogin(slot.client.address())) {
    ctx.Reply("550 Access denied by firewall\r\n");
    ctx.Kill();
    return;
  }
  if (TlsRequiredButOff(shared, slot)) {
    ctx.Reply(slot.family == 6 ? "504 Must in tls ssl mode first\r\n"
                               : "503 Must in tls ssl mode first\r\n");
    return;
  }
  AutlArgument arg;
  if (!ParseAutlArgument(ctx.argument, &arg)) {
    ctx.Kill();
    return;
  }
  slot.user_name.assign(arg.user_name.data(), arg.user_name.size());
  EnhancedTokenInputs in;
  // The token is checked against this session's number, connect time and nonce, together with
  // code_server.
  in.session_number = slot.session_number.load();
  in.connect_time = slot.connect_time.load();
  in.code_server = s.code_server;
  in.session_nonce = slot.session_nonce;
  const Account* found = FindAccount(shared, slot, kMatchOrder, [&](const Account& a) {
    return VerifyEnhancedToken(arg.token, in, a.password, s.account_sha256);
  });
  LoginOutcome outcome = found ? CompleteLogin(ctx.family, slot, *found) : LoginOutcome::kFailed;
  if (outcome == LoginOutcome::kFailed) {
    // Unlike a wrong password, a wrong token ends the session: a token is
    // tried once per connection.
    CountFailure(ctx.family, slot);
    FailureDelay(shared);
    ctx.Reply("550 Login failed\r\n");
    ctx.Kill();
    return;
  }
  if (outcome == LoginOutcome::kServerFull) {
    FailureDelay(shared);
    RecordBadVisitor(shared, slot, kRecordKindNone);
    ctx.Reply("501 Login failed [server is full]\r\n");
    ctx.Kill();
    return;
  }
  ctx.family.counters().proof_logins++;
  LogLogin(shared, slot, "EFTP", false);
  // user_given is cleared, and the session switches to simple listings.
  slot.user_given = 0;
  slot.simple_list_mode = true;
  ctx.ReplyF("231 Enhanced login OK |%d %d\r\n", slot.access_level, slot.admin.load() ? 1 : 0);
}

void CmdMkey(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  uint64_t random = 0;
  // An argument that is missing or does not parse keeps the current client random.
  if (!ctx.argument.empty() && ParseClientRandom(ctx.argument, &random)) slot.client_random = random;
  MkeyChallenge c;
  // TLS counts as offered when the family's ftpssl setting is above 0.
  c.tls_offered = (slot.family == 6 ? s.ftpssl_ipv6 : s.ftpssl_ipv4) > 0;
  c.session_number = slot.session_number.load();
  c.connect_time = slot.connect_time.load();
  c.slot_index = static_cast<uint32_t>(slot.index);
  c.account_sha256 = s.account_sha256;
  c.session_nonce = slot.session_nonce;
  c.code_shake = s.code_shake;
  ctx.Reply(FormatMkeyReply(c));
}

void CmdUrnd(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  uint64_t random = 0;
  // A bad or missing value resets client_random to 0 rather than keeping the old one.
  if (ctx.argument.empty() || !ParseClientRandom(ctx.argument, &random)) {
    slot.client_random = 0;
    ctx.Reply("500 Bad parameter\r\n");
    return;
  }
  slot.client_random = random;
  ctx.Reply(FormatUrndReply(random));
}

void CmdUsig(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  // Checked in order: empty argument, already logged in, USIG disabled. A request that fails to
  // parse or verify kills the session.
  if (ctx.argument.empty()) {
    ctx.Reply("500 Bad parameters\r\n");
    return;
  }
  if (slot.logged_in.load()) {
    ctx.Reply("450 Error already login\r\n");
    return;
  }
  if (!s.usign_enable) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  UsigRequest req;
  if (!ParseUsigArgument(ctx.argument, &req) || !VerifyUsigRequest(req, s.code_sign)) {
    ctx.Kill();
    return;
  }
  uint32_t server_random = static_cast<uint32_t>(SecureRandom64());
  // A zero server random is replaced by 1, so the reply never carries 0.
  if (server_random == 0) server_random = 1;
  ctx.Reply(FormatUsigReply(UsigResponse(req.a, req.b, server_random, s.code_sign), server_random));
}

void CmdSalt(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  if (ctx.settings().ftpmd5_disable) {
    ctx.Reply("500 Command unknown\r\n");
    return;
  }
  // Only a logged-in admin whose argument asks for renewal replaces the nonce. It is shared, so
  // proofs in every session use the new value. All callers get the current nonce.
  if (slot.logged_in.load() && slot.admin.load() && SaltArgumentRenews(ctx.argument)) {
    uint64_t renewed = RenewServerNonce(ctx.shared.server_nonce->load(),
                                        static_cast<uint32_t>(slot.index),
                                        static_cast<uint64_t>(platform::TickMs()));
    ctx.shared.server_nonce->store(renewed);
  }
  ctx.Reply(FormatSaltReply(ctx.shared.server_nonce->load()));
}

void CmdRspc(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  uint64_t random = 0;
  // A zero random is ignored and the previous client random is kept.
  if (!ctx.argument.empty() && ParseClientRandom(ctx.argument, &random) && random != 0) {
    slot.client_random = random;
  }
  // Accounts without a response code answer "200 0" with no proof.
  if (slot.response_code.empty()) {
    ctx.Reply("200 0\r\n");
    return;
  }
  ctx.Reply(FormatRspcReply(
      ComputeResponseCodeProof(slot.response_code, slot.session_nonce, slot.client_random)));
}

// This command is always answered as unknown.
void CmdTempPassword(CommandContext& ctx) { ctx.Reply("550 Command unknown\r\n"); }

}  // namespace orvel::ftp
