// Admission of new connections.
#include "protect/admission.h"

#include "protect/address_class.h"
#include "protect/ip_address.h"

namespace orvel {

bool NetTypeAllows(int nettype, const platform::NetAddress& peer) {
  bool local = IsLocalNetwork(peer);
  return !((nettype == 1 && !local) || (nettype == 2 && local));
}

Admission Admit(const AdmissionRules& rules, const platform::NetAddress& peer,
                WL_IPFireWall* firewall, int sessions_of_peer) {
  if (rules.firewall_at_connect && firewall != nullptr &&
      !firewall->CheckConnect(IpAddress::FromNet(peer))) {
    return Admission::kFirewall;
  }
  if (rules.max_per_address > 0 && sessions_of_peer >= rules.max_per_address) {
    return Admission::kTooMany;
  }
  return Admission::kAdmitted;
}

}  // namespace orvel
