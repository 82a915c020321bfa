// The listing arguments of standard clients (LIST, NLST, MLSD, OPTS MLST):
// options in front, a path made absolute, a pattern in its last name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftp/commands/std_commands.h"
#include "ftp/commands/std_paths.h"
#include "ftp/data/listing.h"
#include "vfs/vfs.h"

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // "argument\nname": the second part is an entry name a pattern is
  // matched against.
  size_t lf = in.find('\n');
  std::string_view argument = in.substr(0, lf);
  std::string_view entry = lf == std::string_view::npos ? in : in.substr(lf + 1);

  std::string_view stripped = ftp::StripLeadingOptions(argument);
  if (stripped.size() > argument.size()) abort();
  std::string dialect(argument);
  ftp::StripListOptions(&dialect);
  ftp::StandardMlstOptions(argument);

  std::string path;
  if (!ftp::AbsoluteVirtualPath("/pub/a", stripped, vfs::kMaxPathArgumentBytes, &path)) return 0;
  std::string folder, name;
  ftp::SplitLastName(path, &folder, &name);
  if (folder.empty() || folder.front() != '/' || name.find('/') != std::string::npos) abort();
  if (ftp::HasPattern(name)) {
    ftp::PatternMatches(name, entry);
    // A pattern always matches itself read as a name, and "*" anything.
    if (!ftp::PatternMatches(name, name)) abort();
  }
  if (!ftp::PatternMatches("*", entry)) abort();
  if (!ftp::PatternMatches(entry, entry) && !ftp::HasPattern(entry)) abort();
  return 0;
}
