// Cryptographic primitives taken from the system's crypto library: MD5,
// SHA-256 and SHA-512 digests (one-shot and fed in pieces), random bytes for
// secrets, and a wipe of secret buffers that the compiler may not drop.
// Apart from the TLS files (tls.cc and its test), only crypto.cc includes the
// crypto library's headers.
#ifndef ORVEL_PLATFORM_CRYPTO_H_
#define ORVEL_PLATFORM_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvel::platform {

enum class DigestKind { kMd5, kSha256, kSha512 };

// The longest digest of any kind, in bytes (SHA-512).
inline constexpr size_t kMaxDigestBytes = 64;

// Digest of `size` bytes at `data` into `out` (room for kMaxDigestBytes).
// Returns the digest's length, 0 when the library failed. Thread-safe.
size_t DigestOf(DigestKind kind, const void* data, size_t size, uint8_t* out);

// A digest fed in pieces. Not thread-safe: one user at a time.
class DigestContext {
 public:
  explicit DigestContext(DigestKind kind);
  ~DigestContext();
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  // False when the digest could not be set up (or set up again by Reset).
  bool ok() const { return ok_; }
  // False when the library failed; the digest must then be thrown away.
  bool Update(const void* data, size_t size);
  // Writes the digest of everything fed to `out` (room for kMaxDigestBytes)
  // and returns its length; 0 on failure. Call Reset before feeding again.
  size_t Finish(uint8_t* out);
  // Starts a new digest of the same kind; false (and !ok()) on failure.
  bool Reset();

 private:
  struct Impl;
  DigestKind kind_;
  bool ok_ = false;
  std::unique_ptr<Impl> impl_;
};

// Fills `size` bytes at `out` from the library's cryptographic generator.
// False when it failed; the bytes must not be used then. Thread-safe.
bool RandomBytes(void* out, size_t size);

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps
// even when the buffer is freed right after.
void SecureZero(void* data, size_t size);

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_CRYPTO_H_
