// DdnsRunner: the thread that runs one DDNS command line at a time through
// the shell (platform/shell_command), reading its output with a bound when
// Ddnsread_Enable asks and ending it after DDNS_Waitseconds.
#ifndef ORVEL_SERVER_DDNS_RUNNER_H_
#define ORVEL_SERVER_DDNS_RUNNER_H_

#include <atomic>
#include <string>

#include "config/settings.h"
#include "core/thread_control.h"
#include "server/server_service.h"

namespace orvel {

class DdnsRunner : public ServerService {
 public:
  explicit DdnsRunner(const Settings* settings) : settings_(settings) {}
  const char* name() const override { return "ddns command"; }
  bool Start() override { return true; }  // a thread per command
  void RequestStop() override;
  bool Running() const override { return tcb_.IsRunning(); }
  // Starts the thread with `command`; false when it could not start.
  bool Run(std::string command);

 private:
  const Settings* const settings_;
  ThreadControl tcb_;
  std::atomic<bool> stop_{false};
  std::string command_;  // read by the thread only while it runs
};

}  // namespace orvel

#endif  // ORVEL_SERVER_DDNS_RUNNER_H_
