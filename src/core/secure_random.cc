// Secure random numbers on OpenSSL's default generator.
#include "core/secure_random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace orvel {

bool SecureRandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

uint64_t SecureRandom64() {
  uint64_t v = 0;
  if (!SecureRandomBytes(&v, sizeof(v))) std::abort();
  return v;
}

}  // namespace orvel
