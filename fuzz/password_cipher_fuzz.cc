// Encoded passwords from the configuration files (SPass_Word,
// Mail_spassword), decoded with the built-in keys and with keys taken from
// the input; and every text the encoder takes comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/password_cipher.h"

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string plain;
  if (DecodePassword(in, &plain) && plain.find('\0') != std::string::npos) abort();
  std::string stored = "untouched";
  if (!DecodeStoredPassword(in, 64, kDefaultCipherKey1, kDefaultCipherKey2, &stored) &&
      stored != "untouched") {
    abort();
  }

  // "key1\nkey2\nencoded": keys of a settings file.
  size_t a = in.find('\n');
  size_t b = a == std::string_view::npos ? a : in.find('\n', a + 1);
  if (b != std::string_view::npos) {
    std::string_view key1 = in.substr(0, a), key2 = in.substr(a + 1, b - a - 1);
    std::string_view rest = in.substr(b + 1);
    DecodePassword(rest, &plain, key1, key2);
    std::string encoded, back;
    if (EncodePasswordWithFillerSeed(rest, size, &encoded, key1, key2)) {
      // The plain text ends at its first zero byte.
      std::string_view expect = rest.substr(0, rest.find('\0'));
      if (!DecodePassword(encoded, &back, key1, key2) || back != expect) abort();
    }
  }
  return 0;
}
