// The password encode command of the administrator tool's command line.
#include "admin/password_cli.h"

#include <cstdio>
#include <iostream>

#include "config/password_cipher.h"
#include "config/path_rules.h"
#include "config/settings.h"
#include "platform/service.h"

namespace orvel::admin {

// Only "encode" is accepted, optionally followed by "--base" and its value. Anything else prints
// the usage and returns 2. The installation's settings are loaded only for their two cipher texts.
int RunPasswordCommand(const std::vector<std::string>& args, const std::string& tool_dir) {
  std::string base = platform::DefaultBaseDir(tool_dir);
  if (args.empty() || args[0] != "encode") {
    std::fprintf(stderr, "usage: orvelcfg password encode [--base DIR] < password\n");
    return 2;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--base" && i + 1 < args.size()) {
      base = args[++i];
      // An empty base stays empty: it means the current folder.
      if (!base.empty()) EnsureTrailingSlash(&base);
    } else {
      std::fprintf(stderr, "usage: orvelcfg password encode [--base DIR] < password\n");
      return 2;
    }
  }
  Settings settings;
  LoadSettings(base + std::string(kSettingsFile), base, &settings);
  std::string plain;
  std::getline(std::cin, plain);
  // Drops the CR of a line typed with a CRLF ending.
  if (!plain.empty() && plain.back() == '\r') plain.pop_back();
  // The encoder takes 1 to 119 characters.
  size_t chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "é" is two
  // bytes but counts as one character. A text within 119 characters can still be refused by the
  // encoder, giving exit code 1.
  for (unsigned char c : plain) chars += (c & 0xC0) != 0x80;
  if (plain.empty() || chars > 119) {
    std::fprintf(stderr, "orvelcfg: a password has 1 to 119 characters\n");
    return 1;
  }
  std::string encoded;
  if (!EncodePassword(plain, &encoded, settings.cipher_key1, settings.cipher_key2)) {
    std::fprintf(stderr, "orvelcfg: the password cannot be encoded\n");
    return 1;
  }
  // The plain text is overwritten once it has been encoded, before the result is printed.
  std::fill(plain.begin(), plain.end(), '\0');
  std::printf("%s\n", encoded.c_str());
  return 0;
}

}  // namespace orvel::admin
