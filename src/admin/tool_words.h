// Texts of the tool's own beyond the fixed pages: the messages that name a
// field, the live view, the tray's "Show window". Each is read from section
// Tool_Words of the language file with its English fallback; "%1", "%2", ...
// in a text stand for the values filled in (never a printf format, so a
// language file cannot make the tool read what is not there).
#ifndef ORVEL_ADMIN_TOOL_WORDS_H_
#define ORVEL_ADMIN_TOOL_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "admin/lang_strings.h"

namespace orvel::admin {

inline constexpr std::string_view kToolWordsSection = "Tool_Words";

// `pattern` with "%1" ... "%9" replaced by args[0] ... args[8] in one pass
// (a value is never scanned again); "%%" is one "%".
std::string FillIn(std::string_view pattern, const std::vector<std::string>& args);

// The text of `key` in Tool_Words (fallback when missing), filled in.
std::string ToolWord(const LangStrings& lang, std::string_view key, std::string_view fallback,
                     const std::vector<std::string>& args = {});

// A caption as a field name in a message: trimmed, without a trailing
// colon (ASCII or full-width) or an accelerator "&".
std::string FieldName(std::string_view caption);

// A number field's refusal: "<field>: Please enter an integer between lo
// and hi." (or "an integer", "a positive integer" without a range).
enum class NumberRule { kInteger, kPositive, kRange };
std::string NumberRefusal(const LangStrings& lang, std::string_view field, NumberRule rule,
                          int64_t lo = 0, int64_t hi = 0);

// The whole text as a decimal integer in lo..hi (blanks around it allowed).
bool ParseWholeNumber(std::string_view text, int64_t lo, int64_t hi, int64_t* out);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_TOOL_WORDS_H_
