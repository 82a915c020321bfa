// PORT, EPRT and EPSV arguments as a client sends them. A port that is
// accepted must be one a data connection may use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ftp/data/data_port_args.h"

using namespace orvel::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view arg(reinterpret_cast<const char*>(data), size);
  uint16_t port = 0;
  if (ParsePortArgument(arg, &port) == PortArgument::kOk && (port < 1024 || port > 65534)) abort();
  port = 0;
  if (ParseEprtArgument(arg, &port) && (port < 1024 || port > 65534)) abort();
  EpsvArgumentAccepted(arg, 4);
  EpsvArgumentAccepted(arg, 6);
  return 0;
}
