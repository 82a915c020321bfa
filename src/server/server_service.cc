// The thread service: one control block, one body.
#include "server/server_service.h"

namespace orvel {

bool ThreadService::Start() {
  tcb_.stop_request = 0;
  return StartServiceThread(&tcb_, [this] { body_(tcb_); });
}

void ThreadService::RequestStop() {
  tcb_.stop_request = 1;
  if (wake_ && tcb_.IsRunning()) wake_(tcb_);
}

}  // namespace orvel
