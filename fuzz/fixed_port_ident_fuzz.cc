// The identification line a client sends on the fixed data port (its 43
// bytes as received), and the hexadecimal reading of the control commands
// that carry values for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ftp/data/fixed_port_table.h"

using namespace orvel::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view line = all.substr(0, kIdentLineBytes);
  IdentLine ident = ParseIdentLine(line);
  if (ident.key.size() > kFixedKeyChars + 1 || ident.text.size() > kIdentLineBytes) abort();
  if (ident.line_ok && line.size() == kIdentLineBytes && line.substr(kIdentLineBytes - 2) != "\r\n") {
    abort();
  }
  uint64_t value = 0;
  ScanHex64(all, &value);
  return 0;
}
