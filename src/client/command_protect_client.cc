// Builds the CINT and NEXP lines of command_protect_client.h from the shared
// proof texts, so that client and server cannot drift apart.
#include "client/command_protect_client.h"

#include <utility>

#include "auth/command_proof.h"
#include "platform/crypto.h"

namespace orvel {
namespace {

void Wipe(std::string* s) {
  platform::SecureZero(s->data(), s->size());
  s->clear();
}

}  // namespace

CommandProtectClient::CommandProtectClient(std::string key) : key_(std::move(key)) {}

CommandProtectClient::~CommandProtectClient() {
  Wipe(&key_);
  Wipe(&secret_);
}

std::string CommandProtectClient::CintLine(uint64_t client_value) {
  client_value_ = client_value;
  return FormatCintLine(client_value);
}

bool CommandProtectClient::TakeCintReply(std::string_view line) {
  uint64_t a = 0, b = 0;
  if (ready_ || key_.empty() || !ParseCintReply(line, &a, &b)) return false;
  std::string secret = ComputeSessionSecret(client_value_, key_, a, b);
  if (secret.empty()) return false;
  secret_ = std::move(secret);
  server_value_ = a;
  pending_step_ = 0;
  ready_ = true;
  return true;
}

std::string CommandProtectClient::NexpLineFor(std::string_view command_line, uint64_t proof_value) {
  if (!ready_) return std::string();
  std::string_view word, argument;
  SplitCommandLine(command_line, &word, &argument);
  const ProtectedCommand* command = FindProtectedCommand(word);
  if (command == nullptr) return std::string();
  // The server moves its value on by the last reported step when it takes
  // this NEXP; the proof is made with the value it will then hold.
  server_value_ += pending_step_;
  pending_step_ = 0;
  const std::string proof =
      ComputeCommandProof(command->hashes_argument ? argument : std::string_view(), secret_,
                          command->kind, proof_value, server_value_);
  if (proof.empty()) return std::string();
  return FormatNexpLine(command->kind, proof_value, proof);
}

bool CommandProtectClient::TakeNexpReply(std::string_view line) {
  uint32_t step = 0;
  if (!ParseNexpReply(line, &step)) return false;
  pending_step_ = step;
  return true;
}

}  // namespace orvel
