// PortMapper: the server's router port mappings while UPnP mapping is on.
// The listeners' mappings (FTP control port, HTTP port, fixed data port)
// are made by the mapper's thread, so that a router that does not answer
// never holds up the start, and are renewed there when the router lost
// them or their lease runs out. A passive port's mapping is made on the
// session's worker before its answer and handed to the session as a
// PortMapping, which has the thread remove it when the session lets it go.
// When the thread ends, every mapping still in place is removed.
#ifndef ORVEL_SERVICES_PORT_MAPPER_H_
#define ORVEL_SERVICES_PORT_MAPPER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/thread_control.h"
#include "services/upnp_mapping.h"

namespace orvel::services {

class PortMapper;
struct MappingEntry;

// The mapping a session holds for its passive port. Empty when none was
// made. Reset() (or the end of the object) lets it go; it never waits for
// the router.
class PortMapping {
 public:
  PortMapping() = default;
  ~PortMapping() { Reset(); }
  PortMapping(PortMapping&& other) noexcept;
  PortMapping& operator=(PortMapping&& other) noexcept;
  PortMapping(const PortMapping&) = delete;
  PortMapping& operator=(const PortMapping&) = delete;

  void Reset();
  bool empty() const { return entry_ == nullptr; }

 private:
  friend class PortMapper;
  PortMapping(PortMapper* mapper, std::shared_ptr<MappingEntry> entry)
      : mapper_(mapper), entry_(std::move(entry)) {}

  PortMapper* mapper_ = nullptr;
  std::shared_ptr<MappingEntry> entry_;
};

// The renewal pass runs this often.
inline constexpr int64_t kMappingRenewMs = 600000;
// A listener's mapping whose lease has less than this left is renewed.
inline constexpr int64_t kMappingLeaseFloorSeconds = 1800;
// At most this many of the router's mappings are read in a renewal pass.
inline constexpr size_t kMappingListLimit = 256;

// Thread safety: Configure and AddListener run before the thread starts
// (AddListener also while it runs); MapNow, Release and Wake from any
// thread; Run is the thread's body. The mapper must outlive every
// PortMapping it handed out.
class PortMapper {
 public:
  // `gateway` must outlive the mapper.
  explicit PortMapper(UpnpGateway* gateway) : gateway_(gateway) {}
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // Turns the mapper on: mappings are made from now on. Results go to
  // `log` at `log_level` (the listeners' from level 1, the passive ports'
  // from the per-command level).
  void Configure(WL_Log* log, int log_level);
  // A listener's port, forwarded to itself on our address as the router
  // sees it, named `description`. Made by the thread.
  void AddListener(std::string description, uint16_t port);
  // A passive port, forwarded to itself on `internal_client`, made now on
  // the calling thread. Empty when the mapper is off or the mapping failed
  // (logged).
  PortMapping MapNow(std::string description, uint16_t port, std::string internal_client);

  // The thread's body: makes the listeners' mappings, removes the ones let
  // go, renews every kMappingRenewMs; at the stop request removes all.
  void Run(const ThreadControl& tcb);
  // Ends the thread's wait (a stop request, new work).
  void Wake();
  // The thread could not be started: the mapper turns off and removes
  // what it made.
  void Close();

  bool enabled() const;

 private:
  friend class PortMapping;
  struct Listener {
    std::shared_ptr<MappingEntry> entry;
    std::string description;
    uint16_t port = 0;
    std::string last_failure;  // status of the last failed attempt, said once
  };

  void Release(std::shared_ptr<MappingEntry> entry);
  // Removes a mapping let go, unless the router's mapping at its port is
  // already a newer one's.
  void RemoveReleased(const std::shared_ptr<MappingEntry>& entry);
  void MapListener(Listener* listener, const char* verb);
  void Renew();
  void RemoveAll();
  std::mutex& PortLock(uint16_t port) { return port_locks_[port % kPortLocks]; }
  void LogMapped(int threshold, const std::string& description, const QTUpnp& upnp,
                 const char* verb);
  void LogFailed(int threshold, const std::string& description, const QTUpnp& upnp);

  UpnpGateway* const gateway_;
  WL_Log* log_ = nullptr;
  int log_level_ = 0;

  // A mapping's router calls hold its port's lock, so that the removal of
  // one let go and the addition of a new one at the same port never cross.
  static constexpr size_t kPortLocks = 64;
  std::mutex port_locks_[kPortLocks];

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable wake_;
  bool enabled_ = false;
  bool woken_ = false;
  std::vector<std::shared_ptr<MappingEntry>> live_;      // made and not let go
  std::deque<std::shared_ptr<MappingEntry>> released_;   // let go, to remove
  std::vector<Listener> pending_listeners_;              // to make

  std::vector<Listener> listeners_;  // made: the thread's own
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_PORT_MAPPER_H_
