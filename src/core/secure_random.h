// Random bytes for secrets (session nonces, link keys, tokens, server keys,
// generated passwords), from the platform's cryptographic generator.
#ifndef ORVEL_CORE_SECURE_RANDOM_H_
#define ORVEL_CORE_SECURE_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace orvel {

// Fills `size` bytes at `out`. False when the generator failed; the bytes
// must not be used then. Thread-safe.
bool SecureRandomBytes(void* out, size_t size);

// Eight secure random bytes as a number. Aborts the process if the system
// generator fails, since no caller can go on safely without a secret.
uint64_t SecureRandom64();

}  // namespace orvel

#endif  // ORVEL_CORE_SECURE_RANDOM_H_
