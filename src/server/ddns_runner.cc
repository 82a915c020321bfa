#include "server/ddns_runner.h"

#include "platform/shell_command.h"
#include "platform/thread.h"

namespace orvel {
namespace {

// At most 49 lines of up to 297 characters are read.
constexpr size_t kMaxOutput = 49 * 297;

}  // namespace

void DdnsRunner::RequestStop() {
  stop_ = true;
  tcb_.stop_request = 1;
}

bool DdnsRunner::Run(std::string command) {
  if (tcb_.IsRunning() || stop_) return false;
  command_ = std::move(command);
  tcb_.stop_request = 0;
  if (!StartServiceThread(&tcb_, [this] {
        platform::RunShellCommand(command_, settings_->ddnsread_enable, kMaxOutput,
                                  int64_t{settings_->ddns_waitseconds} * 1000, &stop_);
      })) {
    return false;
  }
  // It runs within 6 x 5 ms as a rule.
  for (int i = 0; i < 6 && !tcb_.IsRunning(); ++i) platform::SleepMs(5);
  return true;
}

}  // namespace orvel
