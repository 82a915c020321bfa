// Digests as thin users of platform/crypto (bytes to hex, the Hasher's
// restart rule); Base64 by table.
#include "core/digest.h"

#include "platform/crypto.h"

namespace orvel {
namespace {

// Computes MD5, SHA-256 and SHA-512 digests by handing bytes to platform::DigestOf or a
// platform::DigestContext and turning their raw output into lower-case hex. It also encodes and
// decodes Base64 with its own table, without platform code. The one-shot hex functions share
// HexDigestOf. Hasher keeps a platform context behind Ctx and an ok_ flag that every Update and
// FinishHex consult. The assertion keeps buffers sized by Hasher::kMaxDigestBytes large enough for
// what the platform writes.
static_assert(Hasher::kMaxDigestBytes == platform::kMaxDigestBytes);

// Maps the enums case by case; the return after the switch is reached only by a value outside the
// three enumerators, which falls back to MD5.
platform::DigestKind KindFor(Hasher::Kind kind) {
  switch (kind) {
    case Hasher::Kind::kMd5:
      return platform::DigestKind::kMd5;
    case Hasher::Kind::kSha256:
      return platform::DigestKind::kSha256;
    case Hasher::Kind::kSha512:
      return platform::DigestKind::kSha512;
  }
  return platform::DigestKind::kMd5;
}

std::string HexDigestOf(platform::DigestKind kind, std::string_view bytes) {
  uint8_t md[platform::kMaxDigestBytes];
  const size_t len = platform::DigestOf(kind, bytes.data(), bytes.size(), md);
  // A length of 0 from the platform means failure and gives empty text rather than hex of nothing.
  return len == 0 ? std::string() : HexLower(md, len);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 for anything else.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Md5Digest Md5(std::string_view bytes) {
  Md5Digest digest{};
  uint8_t md[platform::kMaxDigestBytes];
  // The bytes are copied only when the platform returns exactly 16 of them; any other length
  // leaves the digest all zero.
  if (platform::DigestOf(platform::DigestKind::kMd5, bytes.data(), bytes.size(), md) ==
      digest.size()) {
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = md[i];
  }
  return digest;
}

std::string Md5Hex(std::string_view bytes) {
  return HexDigestOf(platform::DigestKind::kMd5, bytes);
}
std::string Sha256Hex(std::string_view bytes) {
  return HexDigestOf(platform::DigestKind::kSha256, bytes);
}
std::string Sha512Hex(std::string_view bytes) {
  return HexDigestOf(platform::DigestKind::kSha512, bytes);
}

std::string HexLower(const void* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  // Two characters per byte, high nibble first: byte 0x9f becomes "9f".
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 0x0F];
  }
  return out;
}

// ---------------------------------------------------------------------------

struct Hasher::Ctx {
  explicit Ctx(Kind kind) : digest(KindFor(kind)) {}
  platform::DigestContext digest;
};

Hasher::Hasher(Kind kind) : kind_(kind), ctx_(std::make_unique<Ctx>(kind)) {
  ok_ = ctx_->digest.ok();
}

Hasher::~Hasher() = default;

void Hasher::Update(const void* data, size_t size) {
  // Once a step has failed, later pieces are ignored so that FinishHex reports the failure; empty
  // pieces are never passed on.
  if (ok_ && size > 0) ok_ = ctx_->digest.Update(data, size);
}

std::string Hasher::FinishHex() {
  std::string hex;
  if (ok_) {
    uint8_t md[kMaxDigestBytes];
    const size_t len = ctx_->digest.Finish(md);
    if (len > 0) hex = HexLower(md, len);
  }
  // Reset runs whether or not the digest succeeded, so the next use starts afresh, and ok_ then
  // reflects only whether the reset worked.
  ok_ = ctx_->digest.Reset();
  return hex;
}

// ---------------------------------------------------------------------------

std::string WL_Base64::Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes becomes four characters: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes fill the top of a 24-bit group: "f" (0x66) gives v = 0x660000,
    // indices 25 and 32, so "Zg==" with two pads, while two leftover bytes keep a third character
    // and one pad.
    uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool WL_Base64::Decode(std::string_view text, std::string* out) {
  out->clear();
  // Padding may only close the text, with at most two "=" completing a
  // group of four.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  // Padding is accepted only on text whose whole length is a multiple of four, so "Zg=" fails; a
  // third "=" stays in the body and fails there as a non-alphabet character.
  if (pad > 0 && text.size() % 4 != 0) return false;
  // A body of 4k+1 characters would end with 6 bits, less than a byte, which no encoding produces.
  if (body.size() % 4 == 1) return false;
  out->reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = Base64Value(c);
    // Any character outside the alphabet, including spaces, line ends and the URL-safe "-" and
    // "_", empties out and refuses the whole text.
    if (v < 0) {
      out->clear();
      return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Whenever 8 or more bits have gathered, the top 8 of them form a byte; fewer than 8 left at
    // the end are dropped, so "Zm8" yields two bytes with 2 bits to spare.
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace orvel
