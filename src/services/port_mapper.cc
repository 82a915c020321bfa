// The server's router port mappings: the passive ports' made on the
// workers, the listeners' made and renewed on the mapper's thread, the
// removals of both, and the log lines of every result.
#include "services/port_mapper.h"

#include <algorithm>
#include <chrono>

#include "core/log_escape.h"
#include "core/log_level.h"
#include "platform/clock.h"
#include "platform/endpoint.h"

namespace orvel::services {

// One mapping object and the port it is made for.
struct MappingEntry {
  MappingEntry(UpnpGateway* gateway, uint16_t mapped_port, bool of_listener)
      : upnp(gateway), port(mapped_port), listener(of_listener) {}
  QTUpnp upnp;  // under the port's lock
  const uint16_t port;
  const bool listener;
};

namespace {

void Erase(std::vector<std::shared_ptr<MappingEntry>>* entries,
           const std::shared_ptr<MappingEntry>& entry) {
  entries->erase(std::remove(entries->begin(), entries->end(), entry), entries->end());
}

// A status text ends in a line break (some in a blank before it).
std::string StatusForLog(const std::string& status) {
  std::string text = status;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return LogEscaped(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// The session's handle.

PortMapping::PortMapping(PortMapping&& other) noexcept
    : mapper_(other.mapper_), entry_(std::move(other.entry_)) {
  other.mapper_ = nullptr;
}

PortMapping& PortMapping::operator=(PortMapping&& other) noexcept {
  if (this != &other) {
    Reset();
    mapper_ = other.mapper_;
    entry_ = std::move(other.entry_);
    other.mapper_ = nullptr;
  }
  return *this;
}

void PortMapping::Reset() {
  if (entry_ != nullptr && mapper_ != nullptr) mapper_->Release(std::move(entry_));
  entry_.reset();
  mapper_ = nullptr;
}

// ---------------------------------------------------------------------------
// The mapper.

PortMapper::~PortMapper() { RemoveAll(); }

void PortMapper::Configure(WL_Log* log, int log_level) {
  log_ = log;
  log_level_ = log_level;
  std::lock_guard<std::mutex> lock(mu_);
  enabled_ = true;
}

bool PortMapper::enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return enabled_;
}

void PortMapper::AddListener(std::string description, uint16_t port) {
  Listener listener;
  listener.entry = std::make_shared<MappingEntry>(gateway_, port, true);
  listener.description = std::move(description);
  listener.port = port;
  std::lock_guard<std::mutex> lock(mu_);
  if (!enabled_) return;
  live_.push_back(listener.entry);
  pending_listeners_.push_back(std::move(listener));
  woken_ = true;
  wake_.notify_one();
}

PortMapping PortMapper::MapNow(std::string description, uint16_t port,
                               std::string internal_client) {
  auto entry = std::make_shared<MappingEntry>(gateway_, port, false);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!enabled_) return PortMapping();
    live_.push_back(entry);
  }
  bool mapped = false;
  {
    std::lock_guard<std::mutex> port_lock(PortLock(port));
    QTUpnp& upnp = entry->upnp;
    upnp.Remove();
    upnp.SetPorts(port, port);
    upnp.SetDescription(description);
    upnp.SetProtocol("TCP");
    upnp.SetInternalClient(std::move(internal_client));
    mapped = upnp.Map();
    if (mapped) {
      LogMapped(kLogCommands, description, upnp, "mapped");
    } else {
      LogFailed(kLogCommands, description, upnp);
    }
  }
  if (!mapped) {
    // The object goes; the session keeps no mapping.
    std::lock_guard<std::mutex> lock(mu_);
    Erase(&live_, entry);
    return PortMapping();
  }
  return PortMapping(this, std::move(entry));
}

void PortMapper::Release(std::shared_ptr<MappingEntry> entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Erase(&live_, entry);
    if (enabled_) {
      // The caller may be a thread that serves many sessions: the router
      // is asked by the mapper's thread.
      released_.push_back(std::move(entry));
      woken_ = true;
      wake_.notify_one();
      return;
    }
  }
  // The mapper has stopped and removed everything already; this only
  // resets the object.
  RemoveReleased(entry);
}

void PortMapper::RemoveReleased(const std::shared_ptr<MappingEntry>& entry) {
  std::lock_guard<std::mutex> port_lock(PortLock(entry->port));
  bool newer = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& other : live_) {
      // Same port, same lock: its state is stable here.
      if (other->port == entry->port && other->upnp.mapped()) newer = true;
    }
  }
  QTUpnp& upnp = entry->upnp;
  if (!upnp.mapped()) {
    upnp.Forget();
    return;
  }
  const std::string description = upnp.description();
  if (newer) {
    // Another session's passive port is the same number and the router's
    // mapping there is its own now.
    upnp.Forget();
    return;
  }
  upnp.Remove();
  const int threshold = entry->listener ? kLogBasic : kLogCommands;
  if (upnp.last_result() != 0) {
    if (log_ && LogAt(log_level_, threshold)) {
      log_->Printf(WL_Log::kWithTime, "[Upnp] %s remove failed (result %d)\r\n",
                   LogEscaped(description).c_str(), static_cast<int>(upnp.last_result()));
    }
  } else if (log_ && LogAt(log_level_, threshold)) {
    log_->Printf(WL_Log::kWithTime, "[Upnp] %s removed\r\n", LogEscaped(description).c_str());
  }
}

void PortMapper::MapListener(Listener* listener, const char* verb) {
  // Our address as the router sees it (known once it has been found).
  std::string client;
  if (gateway_->FindRouter()) client = gateway_->LanAddress();
  if (client.empty()) client = "0.0.0.0";
  std::lock_guard<std::mutex> port_lock(PortLock(listener->port));
  QTUpnp& upnp = listener->entry->upnp;
  upnp.Remove();
  upnp.SetPorts(listener->port, listener->port);
  upnp.SetDescription(listener->description);
  upnp.SetProtocol("TCP");
  upnp.SetInternalClient(client);
  if (upnp.Map()) {
    listener->last_failure.clear();
    LogMapped(kLogBasic, listener->description, upnp, verb);
  } else if (upnp.status() != listener->last_failure) {
    // A router that keeps refusing is said once, not at every renewal.
    listener->last_failure = upnp.status();
    LogFailed(kLogBasic, listener->description, upnp);
  }
}

void PortMapper::Renew() {
  std::vector<platform::UpnpMapping> mappings;
  const bool listed = gateway_->FindRouter() &&
                      gateway_->ListMappings(kMappingListLimit, &mappings) == platform::kUpnpOk;
  // Without the router's list (or with part of it) nothing counts as seen.
  if (!listed) mappings.clear();
  for (Listener& listener : listeners_) {
    bool keep = false;
    {
      std::lock_guard<std::mutex> port_lock(PortLock(listener.port));
      const QTUpnp& upnp = listener.entry->upnp;
      for (const platform::UpnpMapping& m : mappings) {
        if (!upnp.mapped()) break;
        if (m.external_port == listener.port && m.internal_port == listener.port &&
            m.protocol == upnp.protocol() && m.internal_client == upnp.internal_client()) {
          keep = m.lease_seconds == 0 || m.lease_seconds > kMappingLeaseFloorSeconds;
        }
      }
    }
    // Lost (the router restarted), running out, or never made: made anew.
    if (!keep) MapListener(&listener, "renewed");
  }
}

void PortMapper::Run(const ThreadControl& tcb) {
  int64_t next_renewal = platform::TickMs() + kMappingRenewMs;
  while (!tcb.StopRequested()) {
    std::vector<Listener> fresh;
    std::deque<std::shared_ptr<MappingEntry>> released;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return woken_; });
      woken_ = false;
      fresh.swap(pending_listeners_);
      released.swap(released_);
    }
    for (const auto& entry : released) RemoveReleased(entry);
    for (Listener& listener : fresh) {
      if (!tcb.StopRequested()) MapListener(&listener, "mapped");
      listeners_.push_back(std::move(listener));
    }
    if (!tcb.StopRequested() && platform::TickMs() >= next_renewal) {
      Renew();
      next_renewal = platform::TickMs() + kMappingRenewMs;
    }
  }
  RemoveAll();
}

void PortMapper::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  woken_ = true;
  wake_.notify_one();
}

void PortMapper::Close() { RemoveAll(); }

void PortMapper::RemoveAll() {
  std::vector<std::shared_ptr<MappingEntry>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    enabled_ = false;
    all = std::move(live_);
    live_.clear();
    all.insert(all.end(), released_.begin(), released_.end());
    released_.clear();
    pending_listeners_.clear();  // their entries are among the live ones
  }
  // Removed ones leave no entry behind, so nothing here waits on another
  // removal; a router that stopped answering fails the first and is not
  // asked again (RouterGateway forgets it), so the stop is not held long.
  for (const auto& entry : all) RemoveReleased(entry);
  listeners_.clear();
}

void PortMapper::LogMapped(int threshold, const std::string& description, const QTUpnp& upnp,
                           const char* verb) {
  if (log_ == nullptr || !LogAt(log_level_, threshold)) return;
  const std::string external = upnp.external_address().ToText();
  log_->Printf(WL_Log::kWithTime, "[Upnp] %s %s: %s:%u -> %s:%u\r\n",
               LogEscaped(description).c_str(), verb, external.c_str(),
               static_cast<unsigned>(upnp.external_port()),
               LogEscaped(upnp.internal_client()).c_str(),
               static_cast<unsigned>(upnp.internal_port()));
}

void PortMapper::LogFailed(int threshold, const std::string& description, const QTUpnp& upnp) {
  if (log_ == nullptr || !LogAt(log_level_, threshold)) return;
  log_->Printf(WL_Log::kWithTime, "[Upnp] %s failed: %s (result %d)\r\n",
               LogEscaped(description).c_str(), StatusForLog(upnp.status()).c_str(),
               static_cast<int>(upnp.last_result()));
}

}  // namespace orvel::services
