// The reversible password cipher of the configuration files: the encoded
// form of SPass_Word and Mail_spassword, shared by the server (decode) and
// the administrator tool (encode). An obfuscation of stored passwords keyed
// by two texts, not a protection against someone holding the programs.
#ifndef ORVEL_CONFIG_PASSWORD_CIPHER_H_
#define ORVEL_CONFIG_PASSWORD_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// Compiled-in key texts. Settings may replace both (section OrvSvrSetStr,
// keys Cipher_Key1 and Cipher_Key2, see settings.h); the second is also the
// default account salt text.
inline constexpr std::string_view kDefaultCipherKey1 =
    "Orvel/home-file-server:cipher#key.one~2024!Qz7Wm";
inline constexpr std::string_view kDefaultCipherKey2 = "OrvelSalt~K2#d9Vq4";
static_assert(kDefaultCipherKey1.size() == 48);
static_assert(kDefaultCipherKey2.size() == 18);

// Plain texts of this many bytes or more are refused by the encoder.
inline constexpr size_t kCipherMaxPlainBytes = 128;

// Encodes `plain` (1..127 bytes) into 2 x L lower-case hex digits, where
// L = ((n + 1) / 8) * 8 + 16. Two encodings of one text differ (the filler
// after the terminating zero changes). False, `encoded` empty, for an empty
// or too long text or an empty key. Thread-safe.
bool EncodePassword(std::string_view plain, std::string* encoded,
                    std::string_view key1 = kDefaultCipherKey1,
                    std::string_view key2 = kDefaultCipherKey2);

// EncodePassword with the filler after the terminating zero drawn from
// `filler_seed` alone instead of the tick count and a counter, so that one
// text always gives one encoding. Known-answer tests pin the stored form
// through it; the programs call EncodePassword.
bool EncodePasswordWithFillerSeed(std::string_view plain, uint64_t filler_seed,
                                  std::string* encoded, std::string_view key1 = kDefaultCipherKey1,
                                  std::string_view key2 = kDefaultCipherKey2);

// Decodes an encoded text. The plain text ends at the first zero byte of the
// block. False, `plain` empty, for an odd length, a digit that is not
// hexadecimal, a block shorter than 8 bytes or longer than 1024 bytes, a
// block without a zero byte, or an empty key. The caller decides which
// lengths of the result it accepts. Thread-safe.
bool DecodePassword(std::string_view encoded, std::string* plain,
                    std::string_view key1 = kDefaultCipherKey1,
                    std::string_view key2 = kDefaultCipherKey2);

// Reads a stored encoded password (SPass_Word, Mail_spassword): true, and
// `plain` set, when `encoded` decodes to a text of 1..`max_plain` bytes.
// Otherwise false and `plain` untouched, so the caller falls back to the
// plain-text key. Thread-safe.
bool DecodeStoredPassword(std::string_view encoded, size_t max_plain, std::string_view key1,
                          std::string_view key2, std::string* plain);

}  // namespace orvel

#endif  // ORVEL_CONFIG_PASSWORD_CIPHER_H_
