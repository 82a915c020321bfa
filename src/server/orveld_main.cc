// orveld: the server process. Its entry point only hands the process to the
// service dispatcher; started any other way it ends at once with the
// dispatcher's error code and writes nothing.
#include "server/service_main.h"
#include "platform/service.h"

int main() {
  return orvel::platform::RunServiceDispatcher(orvel::kOrveldServiceName,
                                               orvel::OrveldServiceMain);
}
