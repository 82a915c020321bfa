// Rules the configuration readers apply to real folder paths: the folder rule
// (absolute, no parent steps, no characters that other systems' tools would
// read as wildcards or separators), separator runs and the trailing "/".
#ifndef ORVEL_CONFIG_PATH_RULES_H_
#define ORVEL_CONFIG_PATH_RULES_H_

#include <string>
#include <string_view>

namespace orvel {

// Runs of "/" become one "/".
std::string CollapseSlashes(std::string_view path);
// Appends "/" unless the path already ends with one.
void EnsureTrailingSlash(std::string* path);
// The folder rule: begins with "/"; holds neither "../" nor "/.."; holds no
// "\" at all; after the first character none of * : < > ? |.
bool PassesFolderRule(std::string_view path);

}  // namespace orvel

#endif  // ORVEL_CONFIG_PATH_RULES_H_
