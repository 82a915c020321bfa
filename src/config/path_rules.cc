// Folder rule and path normalisation for configured real paths.
#include "config/path_rules.h"

namespace orvel {

// Only "/" runs shrink, so "/a//b///c" becomes "/a/b/c" and every other character is kept as it
// is.
std::string CollapseSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

void EnsureTrailingSlash(std::string* path) {
  // An empty path becomes "/".
  if (path->empty() || path->back() != '/') path->push_back('/');
}

bool PassesFolderRule(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find("../") != std::string_view::npos) return false;
  // This refuses "/.." anywhere, so a component such as "/a/..b" that merely starts with two dots
  // fails too.
  if (path.find("/..") != std::string_view::npos) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // The search starts at 1 because index 0 is already known to be "/".
  return path.find_first_of("*:<>?|", 1) == std::string_view::npos;
}

}  // namespace orvel
