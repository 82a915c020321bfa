// The lines of a joint transfer's data connection: requests (FILE, MDIR,
// READ, OPEN, DELF, DELD, EXIT), and the DATA and DEOF lines of an upload.
// Most inputs are signed with the session keys first, so the fuzzer gets
// past the check to the fields and names; the raw input is also read as a
// line of another session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/joint_check.h"
#include "ftp/data/joint_transfer.h"

using namespace orvel;

namespace {

constexpr uint64_t kClientKey = 0x1234abcd5678ef01ull;
constexpr uint64_t kServerKey = 0x9a8b7c6d5e4f3a2bull;

void OneLine(std::string_view line) {
  ftp::JointRequest req;
  int r = ftp::ParseJointRequest(line, kClientKey, kServerKey, &req);
  if (r == 0 && req.verb != "EXIT") {
    if (req.name.empty() || req.verb.size() != 4) abort();
    ftp::JointFolderNameOk(req.name);
    ftp::JointFileNameOk(req.name);
  }
  ftp::JointBlockLine block;
  if (ftp::ParseJointBlockLine(line, kClientKey, kServerKey, &block) && !block.end &&
      (block.length < 1 || block.length > ftp::kMaxJointReceiveBlock)) {
    abort();
  }
  std::string_view text, check;
  if (auth::SplitJointLine(line, &text, &check)) {
    auth::JointCheckMatches(kClientKey, kServerKey, text, check);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  OneLine(in);
  // The signed form, without its CR LF, as the loop cuts it.
  std::string signed_line = auth::JointSignedLine(kClientKey, kServerKey, in);
  signed_line.resize(signed_line.size() - 2);
  OneLine(signed_line);
  return 0;
}
