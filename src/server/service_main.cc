// Service main and control handler of the server.
#include "server/service_main.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "server/orveld.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/service.h"
#include "platform/thread.h"

namespace orvel {
namespace {

using platform::ServiceState;
using platform::ServiceStatus;

// The stop event: manual reset, set once by the control handler.
class StopEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

std::atomic<int> g_state{static_cast<int>(ServiceState::kStopped)};
StopEvent* g_stop_event = nullptr;  // lives for the whole process once made
WL_Orveld* g_failed_server = nullptr;  // a server whose start failed, kept to the end

void Report(ServiceState state, int controls, int exit_code, int checkpoint, int wait_hint,
            const std::string& message = std::string()) {
  ServiceStatus s;
  s.message = message;
  s.state = state;
  s.controls_accepted = controls;
  s.exit_code = exit_code;
  s.checkpoint = checkpoint;
  s.wait_hint_ms = wait_hint;
  g_state = static_cast<int>(state);
  platform::ReportServiceStatus(s);
}

int ControlHandler(int control) {
  if (control != platform::kServiceControlStop) return platform::kErrorCallNotImplemented;
  // A stop arriving before the start has finished is not acted on.
  if (g_state.load() != static_cast<int>(ServiceState::kRunning) || g_stop_event == nullptr) {
    return 0;
  }
  Report(ServiceState::kStopPending, 0, 0, 4, 0);
  g_stop_event->Set();
  platform::SleepMs(380);
  return 0;
}

std::string BaseDir() {
  std::string base = platform::DefaultBaseDir(platform::ExecutableDir());
  return base.empty() ? std::string(1, '/') : base;
}

// The start failure is always recorded in the base folder's main log,
// whatever the log level.
void AppendStartFailure(const std::string& base, int error) {
  char when[64];
  platform::LocalTime t;
  if (platform::ToLocalTime(platform::Now(), &t)) {
    std::snprintf(when, sizeof(when), "%02d:%02d:%02d%c%02d-%02d-%d", t.hour, t.minute, t.second,
                  ' ', t.month, t.day, t.year);
  } else {
    std::snprintf(when, sizeof(when), "Out of time");
  }
  char line[160];
  std::snprintf(line, sizeof(line), "\r\n%s [--Service start failed--] error=%d \r\n", when, error);
  platform::AppendFile(base + "config/xlog.txt", line);
}

}  // namespace

void OrveldServiceMain() {
  if (!platform::RegisterServiceControlHandler(kOrveldServiceName, ControlHandler)) return;
  Report(ServiceState::kStartPending, 0, 0, 0, 20000);
  const std::string base = BaseDir();
  auto server = std::make_unique<WL_Orveld>(base);
  int error = 0;
  if (!server->Start(&error)) {
    int code = platform::LastPlatformError();
    // The start's own message sits in the log buffer; put it on disk before
    // the failure line so the owner can read why.
    server->main_log().Close();
    // The reason also goes to the service's status (the tool shows it) and
    // to standard error (the journal, under systemd): the log may be the
    // thing that cannot be written.
    std::string why = server->start_failure();
    if (why.empty()) why = "Error: the service could not start";
    if (code != 0) why += std::string(" (") + std::strerror(code) + ")";
    Report(ServiceState::kStopped, 0, code != 0 ? code : 1, 1, 0, why);
    std::fprintf(stderr, "orveld: %s\n", why.c_str());
    AppendStartFailure(base, error);
    // Threads that did start keep running until the process ends; the
    // server object is left to the process exit for that reason, held
    // where the leak checker sees it is still in use.
    g_failed_server = server.release();
    return;
  }
  g_stop_event = new StopEvent();
  const std::string& warning = server->start_warning();
  if (!warning.empty()) std::fprintf(stderr, "orveld: %s\n", warning.c_str());
  Report(ServiceState::kRunning, platform::kServiceAcceptStop, 0, 3, 0, warning);
  g_stop_event->Wait();
  server->Stop();
  Report(ServiceState::kStopped, 0, 0, 4, 0);
}

}  // namespace orvel
