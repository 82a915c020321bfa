// The router found once and kept, and the calls made to it.
#include "services/upnp_gateway.h"

#include "platform/clock.h"

namespace orvel::services {

bool RouterGateway::FindRouter() {
  // A search under way on another thread (the mapper's, at the start)
  // counts as no router yet: a passive port's answer does not wait for it.
  std::unique_lock<std::mutex> search(search_mu_, std::try_to_lock);
  if (!search.owns_lock()) return Known(nullptr);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (known_) return true;
    if (missed_ && platform::TickMs() - missed_at_ms_ < kRouterSearchRetryMs) return false;
  }
  platform::UpnpRouter found;
  const bool ok = platform::UpnpFindRouter(kRouterSearchWaitMs, &found);
  std::lock_guard<std::mutex> lock(mu_);
  known_ = ok;
  missed_ = !ok;
  missed_at_ms_ = platform::TickMs();
  if (ok) router_ = std::move(found);
  return ok;
}

bool RouterGateway::Known(platform::UpnpRouter* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (known_ && out != nullptr) *out = router_;
  return known_;
}

int RouterGateway::Noted(int result) {
  if (result == platform::kUpnpNoAnswer) {
    // Gone, hanging, or restarted on another port: not asked again for a
    // while (each call to a router that does not answer waits out the
    // library's time-out), then searched for anew.
    std::lock_guard<std::mutex> lock(mu_);
    known_ = false;
    missed_ = true;
    missed_at_ms_ = platform::TickMs();
  }
  return result;
}

int RouterGateway::AddMapping(uint16_t external_port, uint16_t internal_port,
                              const std::string& internal_client,
                              const std::string& description, const std::string& protocol) {
  platform::UpnpRouter router;
  if (!Known(&router)) return platform::kUpnpNoAnswer;
  return Noted(platform::UpnpAddPortMapping(router, external_port, internal_port,
                                            internal_client, description, protocol));
}

int RouterGateway::DeleteMapping(uint16_t external_port, const std::string& protocol) {
  platform::UpnpRouter router;
  if (!Known(&router)) return platform::kUpnpNoAnswer;
  return Noted(platform::UpnpDeletePortMapping(router, external_port, protocol));
}

int RouterGateway::ExternalAddress(std::string* address) {
  platform::UpnpRouter router;
  if (!Known(&router)) return platform::kUpnpNoAnswer;
  return Noted(platform::UpnpExternalAddress(router, address));
}

int RouterGateway::ListMappings(size_t limit, std::vector<platform::UpnpMapping>* out) {
  platform::UpnpRouter router;
  if (!Known(&router)) return platform::kUpnpNoAnswer;
  return Noted(platform::UpnpListMappings(router, limit, out));
}

std::string RouterGateway::LanAddress() {
  std::lock_guard<std::mutex> lock(mu_);
  return known_ ? router_.lan_address : std::string();
}

}  // namespace orvel::services
