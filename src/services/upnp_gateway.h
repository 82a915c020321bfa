// RouterGateway: the server's way to the home router's port forwarding. It
// looks for the router once and keeps what it found for every mapping
// after, so that a passive port's mapping costs one exchange with the
// router, not a search. A search that found nothing, or a router that
// stopped answering, is not tried again for a while, so that without a
// working router a mapping fails at once instead of waiting out a search
// or a time-out each time.
#ifndef ORVEL_SERVICES_UPNP_GATEWAY_H_
#define ORVEL_SERVICES_UPNP_GATEWAY_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/upnp.h"
#include "services/upnp_mapping.h"

namespace orvel::services {

// Each kind of device a search asks for is waited for this long (a search
// asks for up to four kinds when nothing answers).
inline constexpr int kRouterSearchWaitMs = 1000;
// After a search that found no router, or a call the router did not
// answer, the router is searched for again at the earliest after this.
inline constexpr int64_t kRouterSearchRetryMs = 300000;

// Thread safety: every member may be called from any thread. One search
// runs at a time; FindRouter on another thread meanwhile does not wait for
// it and answers from what is known.
class RouterGateway : public UpnpGateway {
 public:
  bool FindRouter() override;
  int AddMapping(uint16_t external_port, uint16_t internal_port,
                 const std::string& internal_client, const std::string& description,
                 const std::string& protocol) override;
  int DeleteMapping(uint16_t external_port, const std::string& protocol) override;
  int ExternalAddress(std::string* address) override;
  int ListMappings(size_t limit, std::vector<platform::UpnpMapping>* out) override;
  std::string LanAddress() override;

 private:
  // The router found last (into `out` unless null); false when none is
  // known.
  bool Known(platform::UpnpRouter* out) const;
  // A router that did not answer at all is forgotten.
  int Noted(int result);

  std::mutex search_mu_;   // held for a whole search
  mutable std::mutex mu_;  // guards the fields below
  platform::UpnpRouter router_;
  bool known_ = false;
  bool missed_ = false;       // the last search (or call) found no router
  int64_t missed_at_ms_ = 0;  // when
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_UPNP_GATEWAY_H_
