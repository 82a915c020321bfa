// The face every background service of the server shows to WL_Orveld: a
// start, a stop request that only asks and wakes, and a running test the
// stop sequence polls until every thread has ended. Services whose work has
// not been built yet are objects of this face that start nothing.
#ifndef ORVEL_SERVER_SERVER_SERVICE_H_
#define ORVEL_SERVER_SERVER_SERVICE_H_

#include <functional>
#include <string>

#include "core/thread_control.h"

namespace orvel {

// Thread safety: Start and Release run on the service main thread only;
// RequestStop and Running may be called while the service's threads run.
class ServerService {
 public:
  virtual ~ServerService() = default;

  virtual const char* name() const = 0;
  // Starts the service; false when it could not (the server then writes
  // its own start-failure line).
  virtual bool Start() = 0;
  // Asks every thread of the service to stop and wakes it; does not wait.
  virtual void RequestStop() = 0;
  // True while a thread of the service still runs.
  virtual bool Running() const = 0;
};

// A service that starts nothing yet (the place its work will take in the
// start and stop order is already held).
class IdleService : public ServerService {
 public:
  explicit IdleService(const char* name) : name_(name) {}
  const char* name() const override { return name_; }
  bool Start() override { return true; }
  void RequestStop() override {}
  bool Running() const override { return false; }

 private:
  const char* const name_;
};

// A service with threads of its own, started by its own step of the start
// sequence: this face only passes the stop request and the running test on.
class ForwardingService : public ServerService {
 public:
  ForwardingService(const char* name, std::function<void()> request_stop,
                    std::function<bool()> running)
      : name_(name), request_stop_(std::move(request_stop)), running_(std::move(running)) {}
  const char* name() const override { return name_; }
  bool Start() override { return true; }
  void RequestStop() override { request_stop_(); }
  bool Running() const override { return running_(); }

 private:
  const char* const name_;
  const std::function<void()> request_stop_;
  const std::function<bool()> running_;
};

// A service of one long-lived thread running `body` until its stop request
// is set. `wake` (optional) is called after the request to end a wait the
// body may be in.
class ThreadService : public ServerService {
 public:
  ThreadService(const char* name, std::function<void(const ThreadControl&)> body,
                std::function<void(const ThreadControl&)> wake = nullptr)
      : name_(name), body_(std::move(body)), wake_(std::move(wake)) {}

  const char* name() const override { return name_; }
  bool Start() override;
  void RequestStop() override;
  bool Running() const override { return tcb_.IsRunning(); }

 private:
  const char* const name_;
  const std::function<void(const ThreadControl&)> body_;
  const std::function<void(const ThreadControl&)> wake_;
  ThreadControl tcb_;
};

}  // namespace orvel

#endif  // ORVEL_SERVER_SERVER_SERVICE_H_
