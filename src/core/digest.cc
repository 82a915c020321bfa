// Digests through OpenSSL's EVP interface; Base64 by table.
#include "core/digest.h"

#include <openssl/evp.h>

namespace orvel {
namespace {

const EVP_MD* MdFor(Hasher::Kind kind) {
  switch (kind) {
    case Hasher::Kind::kMd5:
      return EVP_md5();
    case Hasher::Kind::kSha256:
      return EVP_sha256();
    case Hasher::Kind::kSha512:
      return EVP_sha512();
  }
  return nullptr;
}

// One-shot digest into `out` (at least 64 bytes); its length, 0 on failure.
unsigned int DigestOf(Hasher::Kind kind, std::string_view bytes, unsigned char* out) {
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, MdFor(kind), nullptr) != 1) return 0;
  return len;
}

std::string HexDigestOf(Hasher::Kind kind, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = DigestOf(kind, bytes, md);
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
  unsigned char md[EVP_MAX_MD_SIZE];
  if (DigestOf(Hasher::Kind::kMd5, bytes, md) == digest.size()) {
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = md[i];
  }
  return digest;
}

std::string Md5Hex(std::string_view bytes) { return HexDigestOf(Hasher::Kind::kMd5, bytes); }
std::string Sha256Hex(std::string_view bytes) { return HexDigestOf(Hasher::Kind::kSha256, bytes); }
std::string Sha512Hex(std::string_view bytes) { return HexDigestOf(Hasher::Kind::kSha512, bytes); }

std::string HexLower(const void* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 0x0F];
  }
  return out;
}

// ---------------------------------------------------------------------------

struct Hasher::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

Hasher::Hasher(Kind kind) : kind_(kind), ctx_(std::make_unique<Ctx>()) {
  ctx_->md.reset(EVP_MD_CTX_new());
  ok_ = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md.get(), MdFor(kind_), nullptr) == 1;
}

Hasher::~Hasher() = default;

void Hasher::Update(const void* data, size_t size) {
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_->md.get(), data, size) == 1;
}

std::string Hasher::FinishHex() {
  std::string hex;
  if (ok_) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), md, &len) == 1) hex = HexLower(md, len);
  }
  ok_ = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md.get(), MdFor(kind_), nullptr) == 1;
  return hex;
}

// ---------------------------------------------------------------------------

std::string WL_Base64::Encode(std::string_view bytes) {
  std::string out;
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
  if (pad > 0 && text.size() % 4 != 0) return false;
  if (body.size() % 4 == 1) return false;
  out->reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const int v = Base64Value(c);
    if (v < 0) {
      out->clear();
      return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace orvel
