// Path arguments as standard clients send them: listing options in front,
// "." and ".." components, paths relative to the current directory, and the
// "*" and "?" patterns of NLST. Pure text functions; every result still goes
// through the virtual file system's checks.
#ifndef ORVEL_FTP_COMMANDS_STD_PATHS_H_
#define ORVEL_FTP_COMMANDS_STD_PATHS_H_

#include <string>
#include <string_view>

namespace orvel::ftp {

// Removes every leading option word ("-a", "-la", "-R", "--") with the
// blanks after it. A name that begins with "-" cannot be listed by name.
std::string_view StripLeadingOptions(std::string_view argument);

// The absolute virtual path of `argument` seen from `current_dir`: "\"
// becomes "/", a relative path is joined to the current directory, runs of
// "/" collapse, "." components vanish and ".." removes the component before
// it (never above "/"), and a trailing "/" is dropped. An empty argument is
// the current directory. False when the result is longer than `max_bytes`.
bool AbsoluteVirtualPath(std::string_view current_dir, std::string_view argument, size_t max_bytes,
                         std::string* out);

// Splits an absolute path into its folder and its last name ("/a/b" into
// "/a" and "b"; "/a" into "/" and "a"; "/" into "/" and "").
void SplitLastName(std::string_view path, std::string* folder, std::string* name);

// The name holds a "*" or a "?".
bool HasPattern(std::string_view name);
// Shell-style match of a whole name: "*" any run of bytes, "?" one byte.
bool PatternMatches(std::string_view pattern, std::string_view name);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_STD_PATHS_H_
