// WL_IniRW: parsing, lookup, editing and saving of INI documents.
#include "config/ini_rw.h"

#include <algorithm>

#include "config/c_scan.h"
#include "config/text_util.h"
#include "platform/file.h"

namespace orvel {
namespace {

// Bounds used by SetString: a section of 3198 bytes is refused, while a key of exactly 3200 bytes
// is accepted.
constexpr size_t kMaxSectionBytes = 3198;  // refused from this length on
constexpr size_t kMaxKeyBytes = 3200;      // refused above this length

bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length 3 puts the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

void WL_IniRW::Clear() {
  lines_.clear();
  modified_ = false;
}

bool WL_IniRW::Open(const std::string& path, size_t piece_chars) {
  // Clearing first means a failed read leaves an empty document, not the previous one.
  Clear();
  if (piece_chars == 0) piece_chars = kServerPieceChars;
  std::string content;
  // Nothing beyond the last line the reader could take is needed.
  if (!platform::ReadFile(path, &content, kMaxLines * piece_chars)) return false;
  Parse(content, piece_chars);
  return true;
}

void WL_IniRW::AddLine(std::string_view raw) {
  // Cut at the first CR, LF or NUL (the reader works on C strings).
  size_t cut = raw.find_first_of(std::string_view("\r\n\0", 3));
  // Text after the first CR, LF or NUL is lost, so "k=5\0garbage=9" is read as "k=5".
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  while (!raw.empty() && IsCSpace(raw.back())) raw.remove_suffix(1);
  while (!raw.empty() && IsCSpace(raw.front())) raw.remove_prefix(1);
  Line line;
  line.text.assign(raw);
  // Headers are checked before comments. "[]" has only 2 characters and is classed as kOther.
  if (raw.size() >= 3 && raw.front() == '[' && raw.back() == ']') {
    line.kind = LineKind::kSection;
  } else if (!raw.empty() && (raw[0] == '#' || raw[0] == '/' || raw[0] == ';')) {
    line.kind = LineKind::kComment;
  } else {
    size_t eq = raw.find('=');
    // The '=' must be at index 1 or later, so "=12" is a line of no kind.
    line.kind = (eq != std::string_view::npos && eq >= 1) ? LineKind::kKey : LineKind::kOther;
  }
  lines_.push_back(std::move(line));
}

void WL_IniRW::Parse(std::string_view text, size_t piece_chars) {
  Clear();
  if (piece_chars == 0) piece_chars = kServerPieceChars;
  size_t pos = 0;
  while (pos < text.size() && lines_.size() < kMaxLines) {
    // One piece: up to piece_chars characters, ending after the first LF.
    size_t limit = std::min(text.size(), pos + piece_chars);
    size_t lf = text.find('\n', pos);
    // A piece ends just after its LF when the LF is within piece_chars, else at the limit.
    // Example: 3600 'x' followed by "Key=7\n" gives a line of x's, and then "Key=7" as its own key
    // line.
    size_t end = (lf != std::string_view::npos && lf < limit) ? lf + 1 : limit;
    AddLine(text.substr(pos, end - pos));
    pos = end;
  }
  while (!lines_.empty() && lines_.back().text.empty()) lines_.pop_back();
}

size_t WL_IniRW::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    // The length check allows exactly the brackets around the name; then the inner text is
    // compared without regard to case. The first match wins.
    if (l.kind != LineKind::kSection || l.text.size() != section.size() + 2) continue;
    if (EqualsIgnoreCase(std::string_view(l.text).substr(1, section.size()), section)) return i;
  }
  return std::string::npos;
}

size_t WL_IniRW::FindKeyLine(size_t sec, std::string_view key) const {
  for (size_t i = sec + 1; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == LineKind::kSection) break;
    if (l.kind != LineKind::kKey) continue;
    size_t eq = l.text.find('=');
    // The key must equal the whole text before the first '='. "User_Max =5" has its '=' at 9, not
    // 8, so it is skipped and the search goes on to later lines.
    if (eq == key.size() && EqualsIgnoreCase(std::string_view(l.text).substr(0, eq), key)) {
      return i;
    }
  }
  return std::string::npos;
}

bool WL_IniRW::FindRawValue(std::string_view section, std::string_view key,
                            std::string_view* value) const {
  size_t sec = FindSection(section);
  if (sec == std::string::npos) return false;
  size_t k = FindKeyLine(sec, key);
  if (k == std::string::npos) return false;
  // This is only reached when the '=' sits at key.size(), so the value starts right after it.
  std::string_view v = std::string_view(lines_[k].text).substr(key.size() + 1);
  while (!v.empty() && IsCSpace(v.front())) v.remove_prefix(1);
  *value = v;
  return true;
}

int32_t WL_IniRW::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  std::string_view v;
  int32_t n;
  return FindRawValue(section, key, &v) && ScanInt32(v, &n) ? n : def;
}

uint32_t WL_IniRW::GetUint(std::string_view section, std::string_view key, uint32_t def) const {
  std::string_view v;
  uint32_t n;
  return FindRawValue(section, key, &v) && ScanUint32(v, &n) ? n : def;
}

int64_t WL_IniRW::GetInt64(std::string_view section, std::string_view key, int64_t def) const {
  std::string_view v;
  int64_t n;
  return FindRawValue(section, key, &v) && ScanInt64(v, &n) ? n : def;
}

uint64_t WL_IniRW::GetUint64(std::string_view section, std::string_view key, uint64_t def) const {
  std::string_view v;
  uint64_t n;
  return FindRawValue(section, key, &v) && ScanUint64(v, &n) ? n : def;
}

bool WL_IniRW::GetFlag(std::string_view section, std::string_view key, bool def) const {
  // The default is turned into 1 or 0 before the lookup; any nonzero value, such as -3, reads as
  // true.
  return GetInt(section, key, def ? 1 : 0) != 0;
}

bool WL_IniRW::GetString(std::string_view section, std::string_view key, size_t size,
                         std::string* out) const {
  out->clear();
  std::string_view v;
  // The size test counts trailing blanks, which are removed only afterwards. "abc\t " is 5
  // characters long, so a size of 5 refuses it.
  if (!FindRawValue(section, key, &v) || v.size() >= size) return false;
  while (!v.empty() && IsCSpace(v.back())) v.remove_suffix(1);
  out->assign(v);
  return true;
}

bool WL_IniRW::GetTrimmedString(std::string_view section, std::string_view key, size_t size,
                                std::string* out) const {
  if (!GetString(section, key, size, out)) return false;
  auto trimmed = [](char c) { return IsCSpace(c) || c == '\b'; };
  size_t b = 0, e = out->size();
  while (b < e && trimmed((*out)[b])) ++b;
  while (e > b && trimmed((*out)[e - 1])) --e;
  *out = out->substr(b, e - b);
  return true;
}

bool WL_IniRW::GetValue(std::string_view section, std::string_view key, std::string* out) const {
  out->clear();
  std::string_view v;
  if (!FindRawValue(section, key, &v)) return false;
  out->assign(v);
  return true;
}

bool WL_IniRW::SetString(std::string_view section, std::string_view key, std::string_view value) {
  // All checks run before anything changes, so a refusal leaves both the lines and the modified
  // flag untouched.
  if (section.size() >= kMaxSectionBytes || key.empty() || key.size() > kMaxKeyBytes ||
      key.find('=') != std::string_view::npos || HasLineBreakOrNul(section) ||
      HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
    return false;
  }
  Line line;
  line.text.reserve(key.size() + 1 + value.size());
  line.text.append(key).append("=").append(value);
  line.kind = LineKind::kKey;

  size_t sec = FindSection(section);
  // A missing section is appended as a header at the end, with the key inserted below it.
  if (sec == std::string::npos) {
    Line header;
    header.text.reserve(section.size() + 2);
    header.text.append("[").append(section).append("]");
    header.kind = LineKind::kSection;
    lines_.push_back(std::move(header));
    sec = lines_.size() - 1;
  }
  // Set even when the new line equals the old one.
  modified_ = true;
  size_t k = FindKeyLine(sec, key);
  if (k != std::string::npos) {
    lines_[k] = std::move(line);
    return true;
  }
  size_t next = sec + 1;
  while (next < lines_.size() && lines_[next].kind != LineKind::kSection) ++next;
  size_t at;
  // Example: for "[A]\na=1\n\n[B]", sec is 0 and next is 3, so at is 2 and the key lands before
  // the blank line. In the last section, at is always sec+1, so keys come out in reverse order of
  // writing.
  if (next == lines_.size() || next == sec + 1) {
    at = sec + 1;  // last section, or a section without lines
  } else {
    at = next - 1;  // before the section's last line
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  return true;
}

bool WL_IniRW::SetInt(std::string_view section, std::string_view key, int32_t value) {
  // Decimal text from std::to_string, which the matching Get* reads back unchanged.
  return SetString(section, key, std::to_string(value));
}

bool WL_IniRW::SetUint(std::string_view section, std::string_view key, uint32_t value) {
  return SetString(section, key, std::to_string(value));
}

bool WL_IniRW::SetInt64(std::string_view section, std::string_view key, int64_t value) {
  return SetString(section, key, std::to_string(value));
}

bool WL_IniRW::SetUint64(std::string_view section, std::string_view key, uint64_t value) {
  return SetString(section, key, std::to_string(value));
}

// Every line ends with a single LF, so a file read with CR LF is saved with LF. Comment lines and
// lines of no kind are written back as read.
std::string WL_IniRW::Serialize() const {
  std::string out;
  for (const Line& l : lines_) {
    out.append(l.text);
    out.push_back('\n');
  }
  return out;
}

bool WL_IniRW::Save(const std::string& path, unsigned mode) {
  if (!platform::WriteFileAtomic(path, Serialize(), mode)) return false;
  // The flag clears only after a successful write, so a failed save still reports unsaved changes.
  modified_ = false;
  return true;
}

}  // namespace orvel
