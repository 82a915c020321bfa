// Firewall rule commands for ufw, firewall-cmd and nftables.
#include "platform/firewall.h"

namespace orvel::platform {

FirewallFrontEnd DetectFirewallFrontEnd() {
  // ufw is checked first, so a host with both ufw and firewall-cmd installed gets ufw; nftables is
  // the fallback when neither is found.
  if (!FindProgram("ufw").empty()) return FirewallFrontEnd::kUfw;
  if (!FindProgram("firewall-cmd").empty()) return FirewallFrontEnd::kFirewalld;
  return FirewallFrontEnd::kNftables;
}

std::vector<std::vector<std::string>> FirewallCommands(FirewallFrontEnd front_end,
                                                       const std::vector<FirewallRule>& rules) {
  std::vector<std::vector<std::string>> out;
  std::string nft;
  for (const FirewallRule& r : rules) {
    // Program rules and rules without a port give no command.
    if (!r.program.empty() || r.port == 0) continue;
    std::string port = std::to_string(r.port);
    switch (front_end) {
      case FirewallFrontEnd::kUfw:
        out.push_back({"ufw", "allow", "proto", "tcp", "from", r.family == 6 ? "::/0" : "0.0.0.0/0",
                       "to", "any", "port", port, "comment", r.name});
        break;
      case FirewallFrontEnd::kFirewalld:
        out.push_back({"firewall-cmd", "--permanent", "--add-port=" + port + "/tcp"});
        break;
      case FirewallFrontEnd::kNftables:
        // nftables rules are collected into one text so that a single nft run adds them all after
        // the table and chain.
        nft += "add rule inet orvel input meta nfproto " +
               std::string(r.family == 6 ? "ipv6" : "ipv4") + " tcp dport " + port +
               " accept comment \"" + r.name + "\"; ";
        break;
    }
  }
  // --permanent changes only the stored configuration; one reload at the end, made only when a
  // port command exists, applies them.
  if (front_end == FirewallFrontEnd::kFirewalld && !out.empty()) {
    out.push_back({"firewall-cmd", "--reload"});
  }
  if (front_end == FirewallFrontEnd::kNftables && !nft.empty()) {
    out.push_back({"nft",
                   "add table inet orvel; add chain inet orvel input { type filter hook input "
                   "priority 0; policy accept; }; " + nft});
  }
  return out;
}

int AddFirewallRules(const std::vector<FirewallRule>& rules, FirewallFrontEnd front_end,
                     bool as_root, ProgramLauncher* launcher) {
  int started = 0;
  for (std::vector<std::string> argv : FirewallCommands(front_end, rules)) {
    // argv is a copy, so prefixing pkexec leaves the generated commands as they were.
    if (!as_root) argv.insert(argv.begin(), "pkexec");
    if (launcher->Launch(argv)) ++started;
  }
  return started;
}

}  // namespace orvel::platform
