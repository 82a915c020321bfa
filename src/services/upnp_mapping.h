// QTUpnp: one router port mapping, made and removed through the router
// gateway below, with the step texts and results the owner's log shows.
// UpnpGateway is what a mapping asks of the router; the server's finds the
// router once and keeps it (upnp_gateway.h), tests hand in a fake.
#ifndef ORVEL_SERVICES_UPNP_MAPPING_H_
#define ORVEL_SERVICES_UPNP_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "platform/upnp.h"

namespace orvel::services {

// Thread safety: implementations may be called from several threads at once.
class UpnpGateway {
 public:
  virtual ~UpnpGateway() = default;
  // Finds the router, or knows it already; false when none answers.
  virtual bool FindRouter() = 0;
  // The calls of the router found last: 0 or the router's (or the
  // library's) error code. Without a router they fail at once.
  virtual int AddMapping(uint16_t external_port, uint16_t internal_port,
                         const std::string& internal_client, const std::string& description,
                         const std::string& protocol) = 0;
  virtual int DeleteMapping(uint16_t external_port, const std::string& protocol) = 0;
  virtual int ExternalAddress(std::string* address) = 0;
  // The router's mappings, at most `limit`.
  virtual int ListMappings(size_t limit, std::vector<platform::UpnpMapping>* out) = 0;
  // Our IPv4 address as the router sees it (empty when no router is known).
  virtual std::string LanAddress() = 0;
};

// The step texts of an addition (each is set before its step, so that a
// failure leaves the text of the step that failed).
inline constexpr char kUpnpBadParameters[] = "Bad parameters of upnp\n";
inline constexpr char kUpnpStartCom[] = "Failed to start com model \n";
inline constexpr char kUpnpCreateInstance[] = "Failed to call cocreateinstance function \n";
inline constexpr char kUpnpNoCollection[] = "Failed to call get static port map , upnp failed\n";
inline constexpr char kUpnpVerifyStrings[] = "Failed to verify parameters of string for upnp\n";
inline constexpr char kUpnpVerifyFailed[] = "Failed to verify parameters \n";
inline constexpr char kUpnpAddMap[] = "Failed to add port map\n";
inline constexpr char kUpnpAddFailed[] = "Failed to add port map , result failed\n";
// The router took the mapping but named no usable external address (the
// mapping is removed again).
inline constexpr char kUpnpNoExternalAddress[] = "Failed to get external address , upnp failed\n";

// Results of the steps that have no router code of their own.
inline constexpr int32_t kUpnpResultNotReady = -2;
inline constexpr int32_t kUpnpResultBadParameters = -1;
inline constexpr int32_t kUpnpResultFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kUpnpResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// One mapping at a time. A user calls Remove() (dropping what it mapped
// before), sets the ports, description, protocol and internal client, then
// Map(); and Remove() again when it ends. Remove() resets the parameters,
// so Map() after it needs them set anew.
//
// Thread safety: none; the owner serialises the calls.
class QTUpnp {
 public:
  // Texts longer than this count as not convertible for the router.
  static constexpr size_t kMaxTextChars = 999;
  static constexpr size_t kMaxStatusChars = 254;

  // `gateway` must outlive the object.
  explicit QTUpnp(UpnpGateway* gateway);
  ~QTUpnp();
  QTUpnp(const QTUpnp&) = delete;
  QTUpnp& operator=(const QTUpnp&) = delete;

  void SetPorts(uint32_t internal_port, uint32_t external_port) {
    internal_port_ = internal_port;
    external_port_ = external_port;
  }
  void SetProtocol(std::string protocol) { protocol_ = std::move(protocol); }
  void SetInternalClient(std::string client) { internal_client_ = std::move(client); }
  void SetDescription(std::string description) { description_ = std::move(description); }

  // Adds the mapping, then reads the router's external address; a router
  // that accepts the mapping but gives no usable address gets it removed
  // again. True when the mapping is in place.
  bool Map();
  // Removes the mapping made here (when there is one) and resets every
  // parameter.
  void Remove();
  // Resets like Remove() without asking the router: the router's mapping
  // at this port has become another object's.
  void Forget();

  bool ready() const { return ready_; }
  bool mapped() const { return mapped_; }
  uint32_t internal_port() const { return internal_port_; }
  uint32_t external_port() const { return external_port_; }
  int32_t last_result() const { return last_result_; }
  // 0.0.0.0 until a mapping gave a usable public IPv4 address.
  const platform::IpAddress& external_address() const { return external_address_; }
  const std::string& internal_client() const { return internal_client_; }
  const std::string& external_address_text() const { return external_address_text_; }
  const std::string& description() const { return description_; }
  const std::string& protocol() const { return protocol_; }
  const std::string& status() const { return status_; }

 private:
  bool AddMapping();
  bool ReadExternalAddress();
  void SetStatus(const std::string& text);
  void Reset();

  UpnpGateway* const gateway_;
  bool ready_ = false;
  bool mapped_ = false;
  uint32_t internal_port_ = 0;
  uint32_t external_port_ = 0;
  int32_t last_result_ = 0;
  platform::IpAddress external_address_;
  std::string internal_client_ = "0.0.0.0";
  std::string external_address_text_;
  std::string description_ = "P2P";
  std::string protocol_ = "TCP";
  std::string status_;
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_UPNP_MAPPING_H_
