// UPnP port forwarding through miniupnpc: the library's C calls, their
// buffers and their results, and nothing else.
#include "platform/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace orvel::platform {
namespace {

// The library's buffers are C strings of fixed sizes; a text that does not
// fit or holds a zero byte cannot be sent as it is.
bool FitsCString(const std::string& text, size_t limit) {
  return text.size() < limit && text.find('\0') == std::string::npos;
}

template <typename T>
bool ParseNumber(const char* text, T* out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && p == end && p != text;
}

}  // namespace

bool UpnpFindRouter(int wait_ms, UpnpRouter* router) {
  int error = 0;
  // No minissdpd socket, any local port, IPv4, the usual TTL of 2.
  UPNPDev* found = upnpDiscover(wait_ms, nullptr, nullptr, 0, 0, 2, &error);
  std::unique_ptr<UPNPDev, void (*)(UPNPDev*)> devices(found, freeUPNPDevlist);
  if (!devices) return false;
  UPNPUrls urls;
  IGDdatas data;
  std::memset(&urls, 0, sizeof(urls));
  std::memset(&data, 0, sizeof(data));
  char lan_address[64] = {};
#if MINIUPNPC_API_VERSION >= 18
  char wan_address[64] = {};
  int kind = UPNP_GetValidIGD(devices.get(), &urls, &data, lan_address, sizeof(lan_address),
                              wan_address, sizeof(wan_address));
#else
  int kind = UPNP_GetValidIGD(devices.get(), &urls, &data, lan_address, sizeof(lan_address));
#endif
  // 1: a gateway that is connected; 2: one that says it is not (its WAN
  // link may come back; the mapping calls will tell). 3 is some other
  // device, 0 none.
  const bool usable = (kind == 1 || kind == 2) && urls.controlURL != nullptr &&
                      urls.controlURL[0] != '\0' && data.first.servicetype[0] != '\0';
  if (usable) {
    router->control_url = urls.controlURL;
    router->service_type = data.first.servicetype;
    router->lan_address = lan_address;
    router->connected = kind == 1;
  }
  if (kind != 0) FreeUPNPUrls(&urls);
  return usable;
}

int UpnpAddPortMapping(const UpnpRouter& router, uint16_t external_port, uint16_t internal_port,
                       const std::string& internal_client, const std::string& description,
                       const std::string& protocol) {
  // The description's element is 80 bytes in the mapping list; the others
  // are addresses, ports and a protocol name.
  if (!FitsCString(internal_client, 46) || !FitsCString(description, 256) ||
      !FitsCString(protocol, 8)) {
    return kUpnpBadArguments;
  }
  const std::string external = std::to_string(external_port);
  const std::string internal = std::to_string(internal_port);
  // A lease of 0 asks for a mapping without a time limit.
  return UPNP_AddPortMapping(router.control_url.c_str(), router.service_type.c_str(),
                             external.c_str(), internal.c_str(), internal_client.c_str(),
                             description.c_str(), protocol.c_str(), nullptr, "0");
}

int UpnpDeletePortMapping(const UpnpRouter& router, uint16_t external_port,
                          const std::string& protocol) {
  if (!FitsCString(protocol, 8)) return kUpnpBadArguments;
  const std::string external = std::to_string(external_port);
  return UPNP_DeletePortMapping(router.control_url.c_str(), router.service_type.c_str(),
                                external.c_str(), protocol.c_str(), nullptr);
}

int UpnpExternalAddress(const UpnpRouter& router, std::string* address) {
  // The library copies at most 15 characters and a zero into it.
  char text[16] = {};
  int result =
      UPNP_GetExternalIPAddress(router.control_url.c_str(), router.service_type.c_str(), text);
  if (result == kUpnpOk) *address = text;
  return result;
}

int UpnpListMappings(const UpnpRouter& router, size_t limit, std::vector<UpnpMapping>* out) {
  out->clear();
  for (size_t i = 0; i < limit; ++i) {
    const std::string index = std::to_string(i);
    char external_port[6] = {}, internal_client[16] = {}, internal_port[6] = {};
    char protocol[4] = {}, description[80] = {}, enabled[4] = {}, remote_host[64] = {};
    char duration[16] = {};
    int result = UPNP_GetGenericPortMappingEntry(
        router.control_url.c_str(), router.service_type.c_str(), index.c_str(), external_port,
        internal_client, internal_port, protocol, description, enabled, remote_host, duration);
    // 713 (SpecifiedArrayIndexInvalid) ends the list; some routers say 714.
    if (result == 713 || result == 714) return kUpnpOk;
    if (result != kUpnpOk) return result;
    UpnpMapping m;
    if (!ParseNumber(external_port, &m.external_port) ||
        !ParseNumber(internal_port, &m.internal_port)) {
      return kUpnpBadAnswer;
    }
    m.internal_client = internal_client;
    m.protocol = protocol;
    m.description = description;
    m.enabled = std::strcmp(enabled, "1") == 0;
    if (duration[0] != '\0' && !ParseNumber(duration, &m.lease_seconds)) m.lease_seconds = 0;
    out->push_back(std::move(m));
  }
  return kUpnpOk;
}

}  // namespace orvel::platform
