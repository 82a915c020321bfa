// config/myshare.txt as the server reads it at start. Every share taken
// must keep the rules the path code relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/shares.h"

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ShareTable table;
  int n = ParseShares(std::string_view(reinterpret_cast<const char*>(data), size), &table);
  if (n < 0 || static_cast<size_t>(n) != table.shares.size() || table.shares.size() > kMaxShares)
    abort();
  for (const Share& s : table.shares) {
    if (s.name.empty() || s.path.empty() || s.path.front() != '/' || s.path.back() != '/') abort();
    if (s.name == "." || s.name == ".." || s.name.find_first_of("*\"<>?|\\:") != s.name.npos)
      abort();
    if (s.name_length != static_cast<int32_t>(s.name.size())) abort();
  }
  return 0;
}
