// Firewall rules for the server: the named rules of the administrator tool
// (program rules and TCP ports per address family) turned into commands of
// the host's firewall front end (ufw, firewall-cmd, or plain nftables in a
// table of our own), run elevated through pkexec when not root. Commands
// are argument vectors, never shell text, so no rule value can change what
// a command does. Tests hand in a recording launcher.
#ifndef ORVEL_PLATFORM_FIREWALL_H_
#define ORVEL_PLATFORM_FIREWALL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace orvel::platform {

struct FirewallRule {
  std::string name;     // "OrveldTcp21_openv4", "Orveld_Prog", ...
  std::string program;  // a program rule: the program's path; else empty
  uint16_t port = 0;    // a port rule: the TCP port
  int family = 4;       // 4 or 6
};

enum class FirewallFrontEnd { kNftables, kUfw, kFirewalld };

// The front end this host uses: ufw when installed, else firewall-cmd when
// installed, else nftables.
FirewallFrontEnd DetectFirewallFrontEnd();

// The commands that add `rules`, in order. Program rules have no form in
// these front ends (they filter by port, not by program) and give no
// command. nftables: one command that creates table "inet orvel" with an
// input chain (when missing) and adds each port rule with its name as the
// comment.
std::vector<std::vector<std::string>> FirewallCommands(FirewallFrontEnd front_end,
                                                       const std::vector<FirewallRule>& rules);

// Starts each command through `launcher`, prefixed with "pkexec" unless
// `as_root`. Returns the number of commands started.
int AddFirewallRules(const std::vector<FirewallRule>& rules, FirewallFrontEnd front_end,
                     bool as_root, ProgramLauncher* launcher);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_FIREWALL_H_
