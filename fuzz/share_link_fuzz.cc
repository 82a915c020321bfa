// Share link paths of HTTP requests and the link texts of RMAP: what is
// read back is what the link writer would have written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/share_link.h"

using namespace orvel::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  LinkRequest req;
  if (ParseLinkPath(in, &req)) {
    if (!req.protect_code.empty() && req.protect_code.size() != kProtectCodeChars) abort();
    // The written form of the same keys reads back to them.
    std::string again = "/" + FormatLink(req.keys, req.extension, req.protect_code);
    LinkRequest back;
    if (!ParseLinkPath(again, &back) || !(back.keys == req.keys)) abort();
  }
  LinkKeys keys;
  ParseLinkForRemoval(in, &keys);
  uint64_t value = 0;
  size_t used = 0;
  if (ReadHex64(in, &value, &used) && (used == 0 || used > 16 || used > in.size())) abort();
  return 0;
}
