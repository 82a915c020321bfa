// A router for the mapping tests: it holds a mapping table, answers as it
// is told (no router, refusals, a bad external address) and records every
// call in order. For unit tests only.
#ifndef ORVEL_SERVICES_UPNP_GATEWAY_FAKE_H_
#define ORVEL_SERVICES_UPNP_GATEWAY_FAKE_H_

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "services/upnp_mapping.h"

namespace orvel::services {

// Every call first appends a text to calls_ under mu_, so tests can compare the exact sequence.
// The table is keyed by external port alone, and protocols are never compared.
class FakeUpnpGateway : public UpnpGateway {
 public:
  // How it answers; set before the calls (or under lock()).
  bool router = true;
  int add_result = 0;
  int delete_result = 0;
  int external_result = 0;
  std::string external = "203.0.113.9";
  std::string lan = "192.168.77.2";
  int list_result = 0;

  bool FindRouter() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("find");
    return router;
  }
  int AddMapping(uint16_t external_port, uint16_t internal_port, const std::string& client,
                 const std::string& description, const std::string& protocol) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("add " + std::to_string(external_port) + "->" + client + ":" +
                     std::to_string(internal_port) + " " + description + " " + protocol);
    // The call is recorded before the set result is returned, so a refused addition still shows in
    // calls() and leaves the table unchanged.
    if (add_result != 0) return add_result;
    // Adding a port already present replaces it: the old entry goes and the new one is appended,
    // so the table holds at most one entry per port.
    EraseLocked(external_port);
    platform::UpnpMapping m;
    m.external_port = external_port;
    m.internal_port = internal_port;
    m.internal_client = client;
    m.description = description;
    m.protocol = protocol;
    m.enabled = true;
    table_.push_back(m);
    return 0;
  }
  int DeleteMapping(uint16_t external_port, const std::string& protocol) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("delete " + std::to_string(external_port) + " " + protocol);
    if (delete_result != 0) return delete_result;
    // A port missing from the table gives the nonzero 714 instead of 0.
    return EraseLocked(external_port) ? 0 : 714;
  }
  int ExternalAddress(std::string* address) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("external");
    // On a set error the caller's string is left untouched.
    if (external_result == 0) *address = external;
    return external_result;
  }
  int ListMappings(size_t limit, std::vector<platform::UpnpMapping>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("list");
    if (list_result != 0) return list_result;
    // The limit is clamped to the table size: a limit of 10 over 3 entries gives all 3, and a
    // limit of 0 gives an empty list.
    out->assign(table_.begin(), table_.begin() + std::min(limit, table_.size()));
    return 0;
  }
  std::string LanAddress() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Follows the router flag, so with no router the address is empty, as the gateway contract
    // asks.
    return router ? lan : std::string();
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  size_t CountCalls(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mu_);
    // Counts only whole-text matches, so "delete 5000 TCP" does not count "delete 5000 UDP".
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), text));
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  std::vector<platform::UpnpMapping> table() const {
    std::lock_guard<std::mutex> lock(mu_);
    return table_;
  }
  bool Holds(uint16_t port) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& m : table_) {
      if (m.external_port == port) return true;
    }
    return false;
  }
  // The router lost a mapping (a restart), or gives one a lease.
  void Lose(uint16_t port) {
    std::lock_guard<std::mutex> lock(mu_);
    EraseLocked(port);
  }
  void SetLease(uint16_t port, int64_t seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& m : table_) {
      // Sets the lease on every entry with this port. With no such entry, nothing changes.
      if (m.external_port == port) m.lease_seconds = seconds;
    }
  }
  // Lets a test hold mu_ while changing the answer fields under concurrent calls. Calling a member
  // while holding it deadlocks, since std::mutex is not recursive.
  std::mutex& lock() { return mu_; }

 private:
  // The caller must hold mu_. Only the first match is erased, which is enough because AddMapping
  // keeps ports unique.
  bool EraseLocked(uint16_t port) {
    auto it = std::find_if(table_.begin(), table_.end(),
                           [port](const platform::UpnpMapping& m) { return m.external_port == port; });
    if (it == table_.end()) return false;
    table_.erase(it);
    return true;
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<platform::UpnpMapping> table_;
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_UPNP_GATEWAY_FAKE_H_
