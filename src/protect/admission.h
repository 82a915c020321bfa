// Admission of a new client connection, shared by the FTP and HTTP
// services: the net type rule (who may connect over a family), the
// firewall at connect time and the limit of sessions per client address.
// The services keep the order of their own lines and replies around it.
#ifndef ORVEL_PROTECT_ADMISSION_H_
#define ORVEL_PROTECT_ADMISSION_H_

#include "platform/endpoint.h"
#include "protect/ip_firewall.h"

namespace orvel {

// Net type of a family: 0 anyone, 1 only local-network addresses, 2 only
// Internet addresses.
bool NetTypeAllows(int nettype, const platform::Endpoint& peer);

struct AdmissionRules {
  bool firewall_at_connect = false;  // Ipwall_connect
  int max_per_address = 0;           // User_MaxPerIp; 0 is no limit
};

enum class Admission {
  kAdmitted,
  kFirewall,  // the firewall refuses the address: closed without a word
  kTooMany,   // the address holds its limit of sessions already
};

// The checks made once a session place is free. `sessions_of_peer` counts
// the sessions the address holds in the service now. Thread-safe as the
// firewall is.
Admission Admit(const AdmissionRules& rules, const platform::Endpoint& peer,
                WL_IPFireWall* firewall, int sessions_of_peer);

}  // namespace orvel

#endif  // ORVEL_PROTECT_ADMISSION_H_
