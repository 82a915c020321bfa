// Message digests and Base64: MD5 (RFC 1321), SHA-256 and SHA-512
// (FIPS 180-4) as raw bytes or lower-case hex text, an incremental hasher
// for files and streams, and Base64 (RFC 4648) as WL_Base64.
#ifndef ORVEL_CORE_DIGEST_H_
#define ORVEL_CORE_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvel {

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
std::string Sha512Hex(std::string_view bytes);

// Lower-case hex text of `size` bytes.
std::string HexLower(const void* data, size_t size);

// A digest fed in pieces (file hashes, block checksums). Not thread-safe:
// one user at a time.
class Hasher {
 public:
  enum class Kind { kMd5, kSha256, kSha512 };
  static constexpr size_t kMaxDigestBytes = 64;

  explicit Hasher(Kind kind);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // False when the digest could not be set up or has failed since.
  bool ok() const { return ok_; }
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The lower-case hex digest of everything fed; empty on failure. Starts
  // the hasher afresh for the next use.
  std::string FinishHex();

 private:
  struct Ctx;
  [[maybe_unused]] Kind kind_;  // what `ctx_` was made for
  bool ok_ = false;
  std::unique_ptr<Ctx> ctx_;
};

// Base64 of RFC 4648 with the standard alphabet and "=" padding.
class WL_Base64 {
 public:
  static std::string Encode(std::string_view bytes);
  // Decodes `text` into `out`; false (and `out` empty) when it holds a
  // character outside the alphabet, misplaced padding, or a length that no
  // encoding has. Unpadded text is accepted.
  static bool Decode(std::string_view text, std::string* out);
};

inline std::string Base64Encode(std::string_view bytes) { return WL_Base64::Encode(bytes); }
inline bool Base64Decode(std::string_view text, std::string* out) {
  return WL_Base64::Decode(text, out);
}

}  // namespace orvel

#endif  // ORVEL_CORE_DIGEST_H_
