// Admission of new connections.
#include "protect/admission.h"

#include "platform/ip_address.h"
#include "protect/address_class.h"

namespace orvel {

bool NetTypeAllows(int nettype, const platform::Endpoint& peer) {
  bool local = IsLocalNetwork(peer);
  // Type 1 refuses Internet peers and type 2 local ones; 0 and any other value admit everyone.
  return !((nettype == 1 && !local) || (nettype == 2 && local));
}

Admission Admit(const AdmissionRules& rules, const platform::Endpoint& peer,
                WL_IPFireWall* firewall, int sessions_of_peer) {
  // The firewall is asked first, so a refused address reports kFirewall even at its limit; a null
  // firewall skips it.
  if (rules.firewall_at_connect && firewall != nullptr && !firewall->CheckConnect(peer.address())) {
    return Admission::kFirewall;
  }
  // With a limit of 3, a peer holding 2 sessions is admitted and one holding 3 is refused.
  if (rules.max_per_address > 0 && sessions_of_peer >= rules.max_per_address) {
    return Admission::kTooMany;
  }
  return Admission::kAdmitted;
}

}  // namespace orvel
