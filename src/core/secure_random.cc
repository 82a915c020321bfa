// Secure random numbers: thin users of the platform's cryptographic
// generator.
#include "core/secure_random.h"

#include <cstdlib>

#include "platform/crypto.h"

namespace orvel {

bool SecureRandomBytes(void* out, size_t size) { return platform::RandomBytes(out, size); }

uint64_t SecureRandom64() {
  uint64_t v = 0;
  if (!SecureRandomBytes(&v, sizeof(v))) std::abort();
  return v;
}

}  // namespace orvel
