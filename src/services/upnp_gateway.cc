// The router found once and kept, and the calls made to it.
#include "services/upnp_gateway.h"

#include "platform/clock.h"

namespace orvel::services {

bool RouterGateway::FindRouter() {
  std::lock_guard<std::mutex> search(search_mu_);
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
  if (known_) *out = router_;
  return known_;
}

int RouterGateway::Noted(int result) {
  if (result == platform::kUpnpNoAnswer) {
    // It may have restarted on another port, or be gone: the next mapping
    // searches again.
    std::lock_guard<std::mutex> lock(mu_);
    known_ = false;
    missed_ = false;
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
