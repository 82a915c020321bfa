// Standard clients' path arguments.
#include "ftp/commands/std_paths.h"

#include <vector>

namespace orvel::ftp {
namespace {

// Only space and tab separate option words.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view StripLeadingOptions(std::string_view argument) {
  std::string_view arg = argument;
  while (!arg.empty() && IsBlank(arg.front())) arg.remove_prefix(1);
  // A word is an option only when it starts with "-" followed by a non-blank byte, so "-" alone
  // and "- x" are kept. Only leading words are taken: "sub -a" is left whole.
  while (arg.size() >= 2 && arg[0] == '-' && !IsBlank(arg[1])) {
    size_t end = 1;
    while (end < arg.size() && !IsBlank(arg[end])) ++end;
    arg.remove_prefix(end);
    while (!arg.empty() && IsBlank(arg.front())) arg.remove_prefix(1);
  }
  return arg;
}

bool AbsoluteVirtualPath(std::string_view current_dir, std::string_view argument, size_t max_bytes,
                         std::string* out) {
  std::string text;
  // An empty argument or one without a leading "/" or "\" is relative. An empty current directory
  // counts as "/".
  if (argument.empty() || (argument.front() != '/' && argument.front() != '\\')) {
    text.assign(current_dir.empty() ? std::string_view("/") : current_dir);
    text += '/';
  }
  text += argument;
  std::vector<std::string_view> parts;
  // Backslashes become slashes before splitting, so "a\b" seen from "/pub" gives "/pub/a/b".
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts (from "//" or a trailing "/") and "." are dropped. "..." is an ordinary name.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root changes nothing, so "a/../../../etc" from "/" gives "/etc".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string path;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  if (path.empty()) path = "/";
  // The limit applies to the normalized path. On failure `out` is left untouched.
  if (path.size() > max_bytes) return false;
  *out = std::move(path);
  return true;
}

void SplitLastName(std::string_view path, std::string* folder, std::string* name) {
  // A path without a slash is treated as a name in "/".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    folder->assign("/");
    name->assign(path);
    return;
  }
  folder->assign(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  name->assign(path.substr(slash + 1));
}

bool HasPattern(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool PatternMatches(std::string_view pattern, std::string_view name) {
  // Iterative match with one back-tracking point for the last "*".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A "*" is always a wildcard, also against a "*" of the name.
    if (p < pattern.size() && pattern[p] == '*') {
      // The latest "*" and the name position it started at are recorded. On a later mismatch, the
      // "*" takes one more byte and matching resumes after it.
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // For example, "*c" against "*bc": the mismatches at "*" and "b" each move `mark` on, until
      // "c" matches at the end.
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace orvel::ftp
