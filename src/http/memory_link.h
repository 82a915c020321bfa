// The memory link: a one-time link that SNMF arms for one client address
// and family; a request for it within 60 seconds streams zero bytes from
// memory (a bandwidth test that touches no file).
#ifndef ORVEL_HTTP_MEMORY_LINK_H_
#define ORVEL_HTTP_MEMORY_LINK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lock.h"
#include "platform/ip_address.h"

namespace orvel::http {

// How long an armed memory link waits for its request.
inline constexpr int64_t kMemoryLinkSeconds = 60;
// The size a memory-mode response announces: 2^40 bytes.
inline constexpr int64_t kMemoryModeBytes = int64_t{1} << 40;

// Thread-safety: every method may be called from any thread (SNMF on an
// FTP thread, requests on HTTP session threads, the protect check on a
// listener); `lock_` guards all fields.
class MemoryLink {
 public:
  MemoryLink();

  // Draws a new link text (at each service start) and disarms it. The text
  // is "%I64x/fx_0_0.m_e_m__P" of a value whose low 32 bits are all ones
  // and whose high 32 bits come from the secure generator.
  void Reset();
  // SNMF: arms the link for `client` from `now` on; returns its text.
  std::string Arm(const platform::IpAddress& client, int64_t now);
  // A request path (without its leading "/") asks for the armed link
  // (ASCII case ignored) from the armed address and family, at most
  // kMemoryLinkSeconds after arming: disarms it and answers true.
  bool TryTake(std::string_view path, const platform::IpAddress& client, int64_t now);
  // Protect mode at accept: disarms a link armed more than
  // kMemoryLinkSeconds ago. Returns whether it is still armed.
  bool DisarmIfStale(int64_t now);
  bool armed();
  std::string text();

 private:
  WL_Lock lock_;
  std::string text_;    // guarded by lock_
  bool armed_ = false;  // guarded by lock_
  int64_t armed_time_ = 0;
  platform::IpAddress client_;
};

}  // namespace orvel::http

#endif  // ORVEL_HTTP_MEMORY_LINK_H_
