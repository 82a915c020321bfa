/*
 * Builds the tool's own messages: language texts from Tool_Words with numbered placeholders filled
 * in, field names cut from captions, the refusal texts of number fields, and the integer parse
 * those fields use. ToolWord reads the text and passes it to FillIn. NumberRefusal picks one of
 * three keys and hands the field name and bounds to ToolWord.
 */
#include "admin/tool_words.h"

#include <cstdint>

#include "admin/editor_pages.h"

namespace orvel::admin {

std::string FillIn(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char n = pattern[i + 1];
      if (n == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With args {"Port", "1", "65535"}, "%1: %2..%3" gives "Port: 1..65535". A number past the
      // args gives nothing, and "%0", "%x" or a final lone "%" are copied as they are.
      if (n >= '1' && n <= '9') {
        size_t k = static_cast<size_t>(n - '1');
        if (k < args.size()) out += args[k];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string ToolWord(const LangStrings& lang, std::string_view key, std::string_view fallback,
                     const std::vector<std::string>& args) {
  return FillIn(lang.Get(kToolWordsSection, key, fallback, kLangListLimit), args);
}

std::string FieldName(std::string_view caption) {
  std::string s = Trimmed(caption);
  std::string out;
  for (char c : s) {
    // Every "&" is dropped, not only an accelerator, and then at most one trailing colon, so
    // "&Port: " becomes "Port".
    if (c != '&') out += c;
  }
  for (std::string_view colon : {std::string_view(":"), std::string_view("\xEF\xBC\x9A")}) {
    if (out.size() >= colon.size() && out.compare(out.size() - colon.size(), colon.size(), colon) == 0) {
      out.resize(out.size() - colon.size());
      break;
    }
  }
  return Trimmed(out);
}

std::string NumberRefusal(const LangStrings& lang, std::string_view field, NumberRule rule,
                          int64_t lo, int64_t hi) {
  std::string f(field);
  switch (rule) {
    case NumberRule::kRange:
      return ToolWord(lang, "Msg_NumberRange", "%1: Please enter an integer between %2 and %3.",
                      {f, std::to_string(lo), std::to_string(hi)});
    case NumberRule::kPositive:
      return ToolWord(lang, "Msg_NumberPositive", "%1: Please enter a positive integer.", {f});
    case NumberRule::kInteger:
      break;
  }
  return ToolWord(lang, "Msg_Number", "%1: Please enter an integer.", {f});
}

bool ParseWholeNumber(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // At most nineteen digits keep v within uint64 while it is built. A lone sign, inner blanks or a
  // second sign fail.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // This also refuses -9223372036854775808, because its magnitude is over INT64_MAX.
  if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t s = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  if (s < lo || s > hi) return false;
  *out = s;
  return true;
}

}  // namespace orvel::admin
