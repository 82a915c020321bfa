// Digests through OpenSSL's EVP interface, random bytes from RAND_bytes and
// OPENSSL_cleanse for wiping secrets.
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace orvel::platform {
namespace {

static_assert(EVP_MAX_MD_SIZE >= kMaxDigestBytes);

const EVP_MD* MdFor(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return EVP_md5();
    case DigestKind::kSha256:
      return EVP_sha256();
    case DigestKind::kSha512:
      return EVP_sha512();
  }
  return nullptr;
}

// The library may hand back up to EVP_MAX_MD_SIZE bytes; callers give room
// for kMaxDigestBytes, so the digest passes through a buffer of full size.
size_t CopyOut(const unsigned char* md, unsigned int len, uint8_t* out) {
  if (len == 0 || len > kMaxDigestBytes) return 0;
  for (unsigned int i = 0; i < len; ++i) out[i] = md[i];
  return len;
}

}  // namespace

size_t DigestOf(DigestKind kind, const void* data, size_t size, uint8_t* out) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, md, &len, MdFor(kind), nullptr) != 1) return 0;
  return CopyOut(md, len, out);
}

struct DigestContext::Impl {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

DigestContext::DigestContext(DigestKind kind) : kind_(kind), impl_(std::make_unique<Impl>()) {
  impl_->md.reset(EVP_MD_CTX_new());
  Reset();
}

DigestContext::~DigestContext() = default;

bool DigestContext::Update(const void* data, size_t size) {
  if (!ok_) return false;
  if (size == 0) return true;
  return EVP_DigestUpdate(impl_->md.get(), data, size) == 1;
}

size_t DigestContext::Finish(uint8_t* out) {
  if (!ok_) return 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->md.get(), md, &len) != 1) return 0;
  return CopyOut(md, len, out);
}

bool DigestContext::Reset() {
  ok_ = impl_->md != nullptr && EVP_DigestInit_ex(impl_->md.get(), MdFor(kind_), nullptr) == 1;
  return ok_;
}

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  // RAND_bytes takes an int count.
  while (size > 0) {
    const int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, chunk) != 1) return false;
    p += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

void SecureZero(void* data, size_t size) {
  if (size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace orvel::platform
