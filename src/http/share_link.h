// The share link text: the three numbers of a link (slot key, link key,
// file key), how a link is written ("%I64x/fx_%I64x_%I64x.%s" and its
// protected form), how a request path and an RMAP argument are read back,
// the protect code and the file key.
#ifndef ORVEL_HTTP_SHARE_LINK_H_
#define ORVEL_HTTP_SHARE_LINK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::http {

// Characters of a protect code in a link.
inline constexpr size_t kProtectCodeChars = 10;
// The map slot is encoded in the low 16 bits of the slot key, modulo this.
inline constexpr uint64_t kSlotModulus = 1000;
// Longest "fx_" part of a request path, and the bounds of the part before.
inline constexpr size_t kMaxFilePartChars = 199;
inline constexpr size_t kMaxSlotPartChars = 52;

// The three numbers of a link, in the order they appear in it.
struct LinkKeys {
  uint64_t slot_key = 0;
  uint64_t link_key = 0;
  uint64_t file_key = 0;

  friend bool operator==(const LinkKeys&, const LinkKeys&) = default;
};

// The map slot a slot key points to.
inline int SlotOfKey(uint64_t slot_key) {
  return static_cast<int>((slot_key & 0xFFFF) % kSlotModulus);
}

// The link path (no leading "/"): slot key, "_" and the protect code when
// there is one, "/fx_", link key, "_", file key, and "." with the extension
// when there is one; numbers in lower-case hexadecimal without leading
// zeros.
std::string FormatLink(const LinkKeys& keys, std::string_view extension,
                       std::string_view protect_code = {});

// What a request path names.
struct LinkRequest {
  LinkKeys keys;
  std::string extension;     // by the extension rule of mime.h; may be empty
  std::string protect_code;  // kProtectCodeChars characters, or empty
};

// Reads a request path of the link form ("/" + FormatLink(...), possibly
// followed by "%..." which is ignored). The part before the second "/" is
// at most kMaxSlotPartChars long; a "_" after its first character starts
// the protect code (its first kProtectCodeChars characters when that many
// follow, else none); what stays must be 1 to 16 hexadecimal digits. The
// part after it must begin with "fx_" (any case), hold only letters,
// digits, "_" and ".", be at most kMaxFilePartChars long, and carry the
// link key and file key as "hex_hex" ending there or at a ".". False for
// anything else.
bool ParseLinkPath(std::string_view path, LinkRequest* out);

// Reads the link text of RMAP or a session's last link: the slot key at the
// start, then link key and file key as the numbers after the first and the
// second "_" of the text after the first "/" (the whole text when it has
// none), so "1a/fx_2_3.mp4", "1a_0123456789/fx_2_3" and "1a_2_3" all name
// the keys 1a, 2, 3. False when a number is missing.
bool ParseLinkForRemoval(std::string_view text, LinkKeys* out);

// The protect code of a short-time link: the first kProtectCodeChars
// characters of the lower-case hexadecimal SHA-256 of "%I64x_%s_%I64x"
// (link key, the session's login key, file key).
std::string ProtectCode(uint64_t link_key, std::string_view login_key, uint64_t file_key);

// The file key of `path` for `owner` (a user number for short-time links, a
// value drawn at each start for long-time links): a 64-bit hash of the path
// with its ASCII letters folded to lower case, mixed with the owner. Equal
// inputs give equal keys within one run. Not a secret; the link key is.
uint64_t FileKey(std::string_view path, uint64_t owner);

// Hexadecimal digits at the start of `text` (1 to 16, any case). False
// when there are none or more than 16. `used` (optional) gets the count.
bool ReadHex64(std::string_view text, uint64_t* value, size_t* used = nullptr);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_SHARE_LINK_H_
