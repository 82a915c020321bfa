// orveld: the server process. Its entry point only hands the process to the
// service dispatcher; started any other way it ends at once with the
// dispatcher's error code and writes nothing (--help prints its usage).
#include <cstdio>
#include <cstring>

#include "server/service_main.h"
#include "platform/fault_injection.h"
#include "platform/service.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs("usage: orveld [--help]\n"
               "The Orvel home file server. It runs only as a service: through the unit\n"
               "orveld.service or `orvelcfg service start`; started any other way it ends\n"
               "with status 39. See orveld(8).\n",
               stdout);
    return 0;
  }
  // Tests' fault rules, in a build that has the fault points; a rule that
  // does not parse stops the start, so a test never runs unarmed unawares.
  if (!orvel::platform::ArmFaultsFromEnvironment()) return 2;
  return orvel::platform::RunServiceDispatcher(orvel::kOrveldServiceName,
                                               orvel::OrveldServiceMain);
}
