// Writing and reading link texts, the protect code and the file key.
#include "http/share_link.h"

#include <cinttypes>
#include <cstdio>

#include "config/text_util.h"
#include "core/bit_mix.h"
#include "core/digest.h"
#include "http/mime.h"

namespace orvel::http {
namespace {

// Turns the three keys of a share link into link text and back, and derives the protect code and
// the file key. FormatLink writes the keys as unpadded lower-case hex. ParseLinkPath splits a
// request path at its second "/" and fills one LinkRequest through ParseSlotPart and then
// ParseFilePart. ParseLinkForRemoval reads looser text by jumping from "_" to "_". Every number
// goes through ReadHex64, which refuses an empty run of digits or one that is too long.
// ProtectCode hashes two keys with a login key, and FileKey hashes a path with an owner.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters a slot part may hold before its first ".".
bool IsSlotPartChar(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '/' || c == ' ' || c == '\r' || c == '\n';
}

bool IsFilePartChar(char c) { return IsAsciiAlnum(c) || c == '_' || c == '.'; }

std::string Hex(uint64_t value) {
  // 17 bytes hold the longest result plus its NUL: 16 digits for UINT64_MAX.
  char text[17];
  std::snprintf(text, sizeof(text), "%" PRIx64, value);
  return text;
}

// The slot part: slot key, and the protect code after a "_" that is not the
// first character.
bool ParseSlotPart(std::string_view part, LinkRequest* out) {
  // Only the text before the first "." has its characters and length checked. The hex read below
  // covers the whole slot text, so "1a.x" passes here and fails there: ReadHex64 stops after "1a"
  // with used 2 of 4.
  std::string_view checked = part.substr(0, part.find('.'));
  if (checked.empty() || checked.size() > kMaxSlotPartChars) return false;
  for (char c : checked) {
    if (!IsSlotPartChar(c)) return false;
  }
  // Searching from index 1 means a leading "_" is never a code mark. It stays in slot_text, and
  // the hex read then fails on it.
  size_t underscore = part.find('_', 1);
  std::string_view slot_text = part.substr(0, underscore);
  out->protect_code.clear();
  if (underscore != std::string_view::npos) {
    std::string_view code = part.substr(underscore + 1);
    // A shorter code is dropped, not refused. "a_12345" gives slot key 0xa and no code, while
    // "a_0123456789xyz" keeps "0123456789".
    if (code.size() >= kProtectCodeChars)
      out->protect_code.assign(code.substr(0, kProtectCodeChars));
  }
  size_t used = 0;
  return ReadHex64(slot_text, &out->keys.slot_key, &used) && used == slot_text.size();
}

// The "fx_" part: link key "_" file key, then the end or a ".".
bool ParseFilePart(std::string_view part, LinkRequest* out) {
  if (part.size() > kMaxFilePartChars || !StartsWithIgnoreCase(part, "fx_")) return false;
  for (char c : part) {
    if (!IsFilePartChar(c)) return false;
  }
  std::string_view rest = part.substr(3);
  size_t used = 0;
  if (!ReadHex64(rest, &out->keys.link_key, &used)) return false;
  rest.remove_prefix(used);
  // For "fx_b_c.mp4" the first read consumes "b" (used 1) and leaves "_c.mp4". An empty rest, or
  // any other character here, means there is no file key.
  if (rest.empty() || rest.front() != '_') return false;
  rest.remove_prefix(1);
  if (!ReadHex64(rest, &out->keys.file_key, &used)) return false;
  rest.remove_prefix(used);
  // Only the end or a "." may follow the file key, so "fx_b_cz" and "fx_b_c_d" are refused.
  if (!rest.empty() && rest.front() != '.') return false;
  out->extension = FileExtension(part);
  return true;
}

// The number after the first "_" of `text` (and the text after it).
bool NumberAfterUnderscore(std::string_view* text, uint64_t* value) {
  size_t underscore = text->find('_');
  if (underscore == std::string_view::npos) return false;
  text->remove_prefix(underscore + 1);
  return ReadHex64(*text, value);
}

}  // namespace

bool ReadHex64(std::string_view text, uint64_t* value, size_t* used) {
  uint64_t result = 0;
  size_t count = 0;
  while (count < text.size()) {
    int digit = HexValue(text[count]);
    if (digit < 0) break;
    // This is reached only when a 17th digit is present. The whole read fails rather than shifting
    // digits out of 64 bits.
    if (count == 16) return false;
    result = (result << 4) | static_cast<uint64_t>(digit);
    ++count;
  }
  if (count == 0) return false;
  *value = result;
  if (used) *used = count;
  return true;
}

std::string FormatLink(const LinkKeys& keys, std::string_view extension,
                       std::string_view protect_code) {
  std::string link = Hex(keys.slot_key);
  if (!protect_code.empty()) {
    link += '_';
    link += protect_code;
  }
  link += "/fx_";
  link += Hex(keys.link_key);
  link += '_';
  link += Hex(keys.file_key);
  if (!extension.empty()) {
    link += '.';
    link += extension;
  }
  return link;
}

bool ParseLinkPath(std::string_view path, LinkRequest* out) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view file_part = path.substr(slash + 1);
  // Everything from the first "%" on is cut before parsing. For "fx_b_c%2Ejpg" the file part
  // becomes "fx_b_c", and the extension comes out empty.
  file_part = file_part.substr(0, file_part.find('%'));
  // Results go into a local request, so *out stays untouched on every refusal.
  LinkRequest parsed;
  if (!ParseSlotPart(path.substr(0, slash), &parsed)) return false;
  if (!ParseFilePart(file_part, &parsed)) return false;
  *out = std::move(parsed);
  return true;
}

bool ParseLinkForRemoval(std::string_view text, LinkKeys* out) {
  LinkKeys keys;
  if (!ReadHex64(text, &keys.slot_key)) return false;
  size_t slash = text.find('/');
  // Starting after the first "/" leaves the protect code behind, so its digits are never read as
  // the link key. Text without a "/", such as "1a_2_3", is searched whole.
  std::string_view rest = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (!NumberAfterUnderscore(&rest, &keys.link_key)) return false;
  if (!NumberAfterUnderscore(&rest, &keys.file_key)) return false;
  *out = keys;
  return true;
}

std::string ProtectCode(uint64_t link_key, std::string_view login_key, uint64_t file_key) {
  std::string text = Hex(link_key);
  text += '_';
  text += login_key;
  text += '_';
  text += Hex(file_key);
  return Sha256Hex(text).substr(0, kProtectCodeChars);
}

uint64_t FileKey(std::string_view path, uint64_t owner) {
  // FNV-1a spreads the path; Mix64 then ties the owner into every bit.
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (char c : path) {
    // Each byte is lower-cased before it is hashed, so "/srv/Movie.MKV" and "/srv/movie.mkv" give
    // one key for one owner.
    hash ^= static_cast<uint8_t>(AsciiLower(c));
    hash *= 0x100000001B3ULL;
  }
  return Mix64(hash ^ Mix64(owner));
}

}  // namespace orvel::http
