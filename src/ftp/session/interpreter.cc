// Line framing and dispatch on the daemon thread.
#include "ftp/session/interpreter.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "config/c_scan.h"
#include "core/log_level.h"
#include "core/thread_message.h"
#include "ftp/commands/protect_commands.h"
#include "ftp/commands/std_session.h"
#include "ftp/session/family_view.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"

namespace orvel::ftp {
namespace {

// Interpret leaves a slot's buffer alone until it holds at least this many bytes.
constexpr int kMinLineBytes = 4;
// A buffer that reaches this many bytes without any CR LF kills the session and marks it closing.
constexpr int kUnframedKillBytes = 1298;
// A line whose leading non-printable bytes number this many or more kills the session, after the
// line has left the buffer.
constexpr int kMaxSkippedBytes = 8;

// Bytes that may begin a command line: printable, not blank.
bool IsPrintable(unsigned char c) { return c > 0x20 && c < 0x7F; }

// Removes IsCSpace bytes from both ends; an all-blank argument becomes empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsCSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsCSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The inline handler wins over the worker handler when a row has both.
void RunCommand(CommandContext& ctx) {
  const CommandRow& row = ctx.row;
  if (row.handler != nullptr) {
    row.handler(ctx);
  } else if (row.worker != nullptr) {
    Delegate(ctx, DelegateKind::kCommand);
  } else {
    ctx.Reply("500 Unknown command\r\n");
  }
}

void DispatchLine(FamilyView& family, SessionSlot& slot, std::string_view line) {
  FtpShared& shared = family.shared();
  size_t word_end = line.find(' ');
  if (word_end == std::string_view::npos) word_end = line.size();
  // The word runs to the first space, or the whole line when there is none; it must be 3 or 4
  // bytes, so "NOOP" runs and "HELLO x" kills the session without a reply.
  if (word_end < 3 || word_end > 4) {
    slot.Kill();
    return;
  }
  std::string_view word = line.substr(0, word_end);
  // A line such as "CWD " gives an empty argument; "USER  bob " gives "bob".
  std::string_view argument =
      word_end < line.size() ? Trim(line.substr(word_end + 1)) : std::string_view();
  const CommandRow& row = LookupCommand(word, StandardSession(*shared.settings, slot));
  // The count and the current code are set before the login rule, so refused commands count too.
  slot.commands_counted++;
  slot.current_code = row.code;
  if (LogAt(shared.log_level(), kLogTraffic)) {
    // Password commands are logged without their argument.
    if (row.hides_argument && !argument.empty()) {
      LogCommandLine(shared, slot, std::string(word) + " ****");
    } else {
      LogCommandLine(shared, slot, line);
    }
  }
  CommandContext ctx{family, shared, slot, row, argument};
  bool logged_in = slot.logged_in.load() != 0;
  switch (row.login) {
    case LoginRule::kAny:
      break;
    case LoginRule::kLoggedIn:
      if (!logged_in) {
        ctx.Reply("500 Login first\r\n");
        return;
      }
      break;
    case LoginRule::kLoggedIn450:
      if (!logged_in) {
        ctx.Reply("450 Login first\r\n");
        return;
      }
      break;
    case LoginRule::kAdmin:
      if (!logged_in || !slot.admin.load()) {
        ctx.Reply("550 Unknown command\r\n");
        return;
      }
      break;
  }
  // Reached only when the login rule allowed the command.
  NoteProtectedArgument(slot, row.word, argument);
  RunCommand(ctx);
}

int Interpret(FamilyView& family) {
  int handled = 0;
  for (int i = 0; i < family.used_slots(); ++i) {
    SessionSlot& slot = family.slot(i);
    for (;;) {
      // The slot's next line waits while a worker runs a delegated command, during a TLS
      // handshake, or once the session is killed or not open.
      if (!slot.in_use.load(std::memory_order_acquire) || slot.Killed() ||
          slot.InTlsHandshake() || slot.state.load() != kSlotOpen ||
          slot.delegated_kind.load() != DelegateKind::kNone || slot.fill < kMinLineBytes) {
        break;
      }
      const char* buf = slot.receive_buffer;
      const char* crlf = nullptr;
      // The scan stops one byte short of fill so that buf[k + 1] stays inside what was received.
      for (int k = 0; k + 1 < slot.fill; ++k) {
        if (buf[k] == '\r' && buf[k + 1] == '\n') {
          crlf = buf + k;
          break;
        }
      }
      if (crlf == nullptr) {
        if (slot.fill >= kUnframedKillBytes) {
          // The kill and the closing mark are made under the shared slot lock.
          WL_LockGuard lock(*family.shared().slot_lock);
          slot.Kill();
          slot.state = kSlotClosing;
        }
        break;
      }
      slot.last_command_time = platform::Now();
      size_t line_len = static_cast<size_t>(crlf - buf);
      size_t skip = 0;
      while (skip < line_len && !IsPrintable(static_cast<unsigned char>(buf[skip]))) ++skip;
      std::string line(buf + skip, line_len - skip);
      // The line leaves the buffer before it runs, so a worker never shares
      // the buffer with the daemon thread.
      size_t consumed = line_len + 2;
      // With "NOOP\r\nPWD\r\n" (fill 11), consumed is 6 and fill becomes 5, leaving "PWD\r\n" at
      // the front.
      std::memmove(slot.receive_buffer, buf + consumed, static_cast<size_t>(slot.fill) - consumed);
      slot.fill -= static_cast<int>(consumed);
      slot.receive_buffer[slot.fill] = '\0';
      if (skip >= kMaxSkippedBytes) {
        slot.Kill();
        break;
      }
      // The loop goes on, so several complete lines in one buffer are handled in one pass.
      DispatchLine(family, slot, line);
      ++handled;
    }
  }
  return handled;
}

}  // namespace orvel::ftp
