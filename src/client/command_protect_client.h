// The client side of command protection: CINT with a fresh client value,
// the session secret from its reply, and before every protected command the
// NEXP line with the proof of exactly the argument that will be sent (texts
// in auth/command_proof.h). Pure: no sockets.
#ifndef ORVEL_CLIENT_COMMAND_PROTECT_CLIENT_H_
#define ORVEL_CLIENT_COMMAND_PROTECT_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// One session's protection. Not thread-safe: one session, one thread.
class CommandProtectClient {
 public:
  // `key`: the proof key of the account (LoginClient::ProofKey()).
  explicit CommandProtectClient(std::string key);
  ~CommandProtectClient();
  CommandProtectClient(const CommandProtectClient&) = delete;
  CommandProtectClient& operator=(const CommandProtectClient&) = delete;

  // "CINT c\r\n"; `client_value` should be fresh for every session.
  std::string CintLine(uint64_t client_value);
  // Takes the "200 A B" answer to CintLine(); false (still not ready) for
  // anything else.
  bool TakeCintReply(std::string_view line);
  bool ready() const { return ready_; }

  // The NEXP line that has to go just before `command_line`, with "\r\n";
  // empty when the command needs no proof or protection is not ready.
  std::string NexpLineFor(std::string_view command_line, uint64_t proof_value);
  // Takes the "200 step" answer to a NEXP line; false for anything else.
  bool TakeNexpReply(std::string_view line);

 private:
  std::string key_;
  std::string secret_;
  uint64_t client_value_ = 0;
  uint64_t server_value_ = 0;
  uint32_t pending_step_ = 0;  // the step of the last NEXP reply, added at the next proof
  bool ready_ = false;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_COMMAND_PROTECT_CLIENT_H_
