// Address texts through the C library's inet_ntop and inet_pton, with the
// input copied into a bounded, terminated buffer first.
#include "platform/net_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace orvel::platform {
namespace {

// Longest address text inet_pton accepts (INET6_ADDRSTRLEN less its NUL).
constexpr size_t kMaxText = INET6_ADDRSTRLEN - 1;

// Copies `text` into `buf` with a terminating zero; false when too long or
// when it holds a zero byte of its own.
bool Terminated(std::string_view text, char (&buf)[INET6_ADDRSTRLEN]) {
  if (text.size() > kMaxText || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

}  // namespace

std::string Ipv6ToText(const std::array<uint8_t, 16>& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, bytes.data(), buf, sizeof(buf)) == nullptr) return std::string();
  return std::string(buf);
}

bool TextToIpv6(std::string_view text, std::array<uint8_t, 16>* bytes) {
  char buf[INET6_ADDRSTRLEN];
  if (!Terminated(text, buf)) return false;
  struct in6_addr addr;
  if (::inet_pton(AF_INET6, buf, &addr) != 1) return false;
  std::memcpy(bytes->data(), &addr, 16);
  return true;
}

bool TextToIpv4(std::string_view text, uint32_t* host_order) {
  char buf[INET6_ADDRSTRLEN];
  if (!Terminated(text, buf)) return false;
  struct in_addr addr;
  if (::inet_pton(AF_INET, buf, &addr) != 1) return false;
  *host_order = ntohl(addr.s_addr);
  return true;
}

}  // namespace orvel::platform
