// One router port mapping: the addition's steps with their texts, the
// external address check, the removal and reset.
#include "services/upnp_mapping.h"

#include <cstdio>

#include "core/utf_str.h"
#include "platform/endpoint.h"

namespace orvel::services {
namespace {

// The router takes its texts as Unicode: a text must be valid UTF-8 of at
// most kMaxTextChars characters. One that is not converts to nothing, which
// the verification step then refuses.
std::string ForRouter(const std::string& text) {
  if (!IsValidUtf8(text)) return std::string();
  size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return chars <= QTUpnp::kMaxTextChars ? text : std::string();
}

}  // namespace

QTUpnp::QTUpnp(UpnpGateway* gateway) : gateway_(gateway), ready_(true) {}

QTUpnp::~QTUpnp() { Remove(); }

void QTUpnp::SetStatus(const std::string& text) {
  status_ = text.substr(0, kMaxStatusChars);
}

bool QTUpnp::Map() {
  if (!AddMapping()) return false;
  if (external_address_text_.empty()) ReadExternalAddress();
  platform::IpAddress address;
  external_address_ = platform::ParseIp(external_address_text_, &address) && address.is_ipv4()
                          ? address
                          : platform::IpAddress();
  if (!external_address_.IsAny()) return true;
  // A router that gives no usable public address forwards nothing useful:
  // the mapping goes again.
  SetStatus(kUpnpNoExternalAddress);
  Remove();
  return false;
}

bool QTUpnp::AddMapping() {
  if (!ready_) {
    last_result_ = kUpnpResultNotReady;
    return false;
  }
  if (internal_port_ == 0 || internal_port_ > 65535 || external_port_ == 0 ||
      external_port_ > 65535 || protocol_.empty() || internal_client_.empty()) {
    SetStatus(kUpnpBadParameters);
    last_result_ = kUpnpResultBadParameters;
    return false;
  }
  const std::string protocol = ForRouter(protocol_);
  const std::string client = ForRouter(internal_client_);
  const std::string description = ForRouter(description_);
  char line[kMaxStatusChars + 1];
  std::snprintf(line, sizeof(line),
                "protocol is : %s , ip is : %s  mapname is : %s local port is : %d\n",
                protocol_.c_str(), internal_client_.c_str(), description_.c_str(),
                static_cast<int>(internal_port_));
  SetStatus(line);
  SetStatus(kUpnpStartCom);
  if (gateway_ == nullptr) {
    Remove();
    return false;
  }
  SetStatus(kUpnpCreateInstance);
  if (!gateway_->FindRouter()) {
    SetStatus(kUpnpNoCollection);
    last_result_ = kUpnpResultFail;
    Remove();
    return false;
  }
  SetStatus(kUpnpVerifyStrings);
  if (protocol.empty() || client.empty() || description.empty()) {
    SetStatus(kUpnpVerifyFailed);
    last_result_ = kUpnpResultOutOfMemory;
    Remove();
    return false;
  }
  SetStatus(kUpnpAddMap);
  last_result_ = gateway_->AddMapping(static_cast<uint16_t>(external_port_),
                                      static_cast<uint16_t>(internal_port_), client, description,
                                      protocol);
  if (last_result_ != 0) {
    SetStatus(kUpnpAddFailed);
    Remove();
    return false;
  }
  mapped_ = true;
  return true;
}

bool QTUpnp::ReadExternalAddress() {
  if (!ready_ || !mapped_ || gateway_ == nullptr || !gateway_->FindRouter()) return false;
  std::string address;
  last_result_ = gateway_->ExternalAddress(&address);
  if (last_result_ != 0) return false;
  external_address_text_ = address;
  return true;
}

void QTUpnp::Remove() {
  if (mapped_ && gateway_ != nullptr) {
    // The router port is the internal port: every user maps a port to
    // itself.
    last_result_ = gateway_->DeleteMapping(static_cast<uint16_t>(internal_port_), protocol_);
  }
  Reset();
}

void QTUpnp::Forget() { Reset(); }

void QTUpnp::Reset() {
  mapped_ = false;
  external_address_text_.clear();
  internal_client_.clear();
  description_ = "P2P";
  protocol_ = "TCP";
  internal_port_ = 0;
  external_port_ = 0;
  external_address_ = platform::IpAddress();
}

}  // namespace orvel::services
