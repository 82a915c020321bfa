// The home router's port forwarding over UPnP (an Internet gateway device,
// through miniupnpc): finding the router with a bounded wait, adding,
// deleting and listing port mappings, and the router's external address.
// Every call is a blocking exchange with the router, bounded by the
// library's socket time-outs (a few seconds); none is made on a thread that
// must not wait.
#ifndef ORVEL_PLATFORM_UPNP_H_
#define ORVEL_PLATFORM_UPNP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::platform {

// Results of the calls below: 0, a UPnP error code the router answered
// (402 invalid arguments, 501 action failed, 606 not authorised, 714 no
// such entry, 718 conflict, ...) or one of these.
inline constexpr int kUpnpOk = 0;
inline constexpr int kUpnpFailed = -1;       // an error the library could not name
inline constexpr int kUpnpBadArguments = -2;
inline constexpr int kUpnpNoAnswer = -3;     // no connection, or no HTTP answer
inline constexpr int kUpnpBadAnswer = -4;    // an answer that is not what was asked
inline constexpr int kUpnpNoMemory = -5;

// A router found on the local network.
struct UpnpRouter {
  std::string control_url;   // where its WAN connection service takes requests
  std::string service_type;  // that service's type, for the SOAP action
  std::string lan_address;   // our IPv4 address as the router sees it, dotted
  bool connected = false;    // the router reported its WAN side up
};

// One port mapping as the router lists it.
struct UpnpMapping {
  uint16_t external_port = 0;
  uint16_t internal_port = 0;
  std::string internal_client;
  std::string protocol;
  std::string description;
  bool enabled = false;
  int64_t lease_seconds = 0;  // left of its lease; 0 for a permanent one
};

// Looks for an Internet gateway with an SSDP search on the local network.
// Each kind of device searched for is waited for at most `wait_ms`; the
// description of every device that answered is read over HTTP. False when
// no gateway answered.
bool UpnpFindRouter(int wait_ms, UpnpRouter* router);

// Asks the router to forward `external_port` of `protocol` ("TCP") to
// `internal_client`:`internal_port`, named `description`, without a lease
// limit.
int UpnpAddPortMapping(const UpnpRouter& router, uint16_t external_port, uint16_t internal_port,
                       const std::string& internal_client, const std::string& description,
                       const std::string& protocol);
int UpnpDeletePortMapping(const UpnpRouter& router, uint16_t external_port,
                          const std::string& protocol);
// The router's external address as it reports it (text, unchecked).
int UpnpExternalAddress(const UpnpRouter& router, std::string* address);
// The router's mappings in its order, at most `limit`.
int UpnpListMappings(const UpnpRouter& router, size_t limit, std::vector<UpnpMapping>* out);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_UPNP_H_
