// WL_IniRW: the INI document shared by the server and the administrator tool.
// Owns the reading rules of the settings, account, proxy and language files
// (line limits, classification, case-insensitive lookup, C-style numbers,
// bounded strings) and the editing side (set a key, save the whole document).
#ifndef ORVEL_CONFIG_INI_RW_H_
#define ORVEL_CONFIG_INI_RW_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// An INI document held as its ordered list of lines.
//
// Reading: at most kMaxLines lines; a physical line is read in pieces of at
// most `piece_chars` characters (its line end included), so a longer line
// becomes several lines. Each line is cut at its first CR, LF or NUL, trailing
// white space is removed and leading white space skipped. A line of at least 3
// characters in brackets is a section header; else a line beginning with '#',
// '/' or ';' is a comment; else a line with '=' at its second character or
// later is a key line; anything else is a line of no kind. Empty lines at the
// end are dropped.
//
// Lookup: the first header equal to "[section]" without regard to case, then
// the first key line before the next header whose key (the text before its
// first '=') equals the wanted key without regard to case. Only the first
// section of a name is searched. Leading white space of the value is skipped.
//
// Not thread-safe: one owner at a time (documents live for one load or one
// edit operation).
class WL_IniRW {
 public:
  enum class LineKind { kOther, kComment, kSection, kKey };
  struct Line {
    std::string text;
    LineKind kind = LineKind::kOther;
  };

  static constexpr size_t kMaxLines = 18000;
  // Piece size of the server's reader; the administrator tool reads with 3200.
  static constexpr size_t kServerPieceChars = 3600;
  static constexpr size_t kToolPieceChars = 3200;

  WL_IniRW() = default;
  virtual ~WL_IniRW() = default;

  // Clears the document and reads `path`. False (document left empty) when
  // the file is missing, not a regular file or unreadable.
  bool Open(const std::string& path, size_t piece_chars = kServerPieceChars);
  // Clears the document and parses `text` as the content of a file.
  void Parse(std::string_view text, size_t piece_chars = kServerPieceChars);
  void Clear();

  // Numbers: the value scanned as "%d", "%u", "%lld", "%llu". A missing key
  // or a value that does not scan gives `def`.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
  uint32_t GetUint(std::string_view section, std::string_view key, uint32_t def) const;
  int64_t GetInt64(std::string_view section, std::string_view key, int64_t def) const;
  uint64_t GetUint64(std::string_view section, std::string_view key, uint64_t def) const;
  // An int reduced to 0 or 1 (any value but 0 is 1).
  bool GetFlag(std::string_view section, std::string_view key, bool def) const;

  // The value into a buffer of `size` bytes (at most size-1 characters). A
  // value whose length is not below `size` counts as missing; `out` is then
  // empty and the result false. Trailing white space is removed; an empty
  // value is found and gives an empty string.
  bool GetString(std::string_view section, std::string_view key, size_t size,
                 std::string* out) const;
  // GetString with the value trimmed at both ends of blanks, tabs, CR, LF,
  // vertical tab, form feed and backspace.
  bool GetTrimmedString(std::string_view section, std::string_view key, size_t size,
                        std::string* out) const;
  // The whole value, unbounded.
  bool GetValue(std::string_view section, std::string_view key, std::string* out) const;

  // Editing. Sets key=value in the section, adding what is missing: a
  // missing section is appended as the last line; a present key line is
  // replaced by key + "=" + value (key spelled as passed); a missing key goes
  // directly after the header when the section is the last one or has no
  // lines, else before the section's last line (so a blank separator before
  // the next header stays last). Refused (false) for a section name of 3198
  // bytes or more, a key of more than 3200 bytes, an empty key, a key holding
  // '=', or any CR, LF or NUL in section, key or value (they would change the
  // document's structure).
  bool SetString(std::string_view section, std::string_view key, std::string_view value);
  bool SetInt(std::string_view section, std::string_view key, int32_t value);
  bool SetUint(std::string_view section, std::string_view key, uint32_t value);
  bool SetInt64(std::string_view section, std::string_view key, int64_t value);
  bool SetUint64(std::string_view section, std::string_view key, uint64_t value);

  // The document as saved: every line followed by "\n".
  std::string Serialize() const;
  // Writes Serialize() to `path` atomically with file mode `mode` (0600 for
  // the files that hold secrets). Clears the modified flag on success.
  bool Save(const std::string& path, unsigned mode = 0644);

  const std::vector<Line>& lines() const { return lines_; }
  bool modified() const { return modified_; }

 private:
  // Index of the first header of `section`, or npos.
  size_t FindSection(std::string_view section) const;
  // Index of the key line inside the section starting at header `sec`, or npos.
  size_t FindKeyLine(size_t sec, std::string_view key) const;
  bool FindRawValue(std::string_view section, std::string_view key, std::string_view* value) const;
  void AddLine(std::string_view raw);

  std::vector<Line> lines_;
  bool modified_ = false;
};

}  // namespace orvel

#endif  // ORVEL_CONFIG_INI_RW_H_
