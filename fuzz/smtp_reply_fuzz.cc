// What a mail server sends back, read as the mail sender reads its
// replies: in pieces of any size, with the reader's bounded buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/smtp_client.h"

using namespace orvel::services;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the "socket" delivers.
  const size_t piece = data[0] % 64 + 1;
  ++data;
  --size;
  std::string input, line;
  bool skip_line = false;
  for (size_t at = 0; at < size;) {
    // The reader never reads beyond its buffer.
    size_t room = kSmtpReplyBuffer - input.size();
    size_t n = std::min({piece, room, size - at});
    input.append(reinterpret_cast<const char*>(data + at), n);
    at += n;
    int code = -1;
    while (TakeSmtpReply(&input, &skip_line, &line, &code)) {
      if (code < 0 || code > 999 || line.size() < 4 || line.size() > 997 || line[3] != ' ') abort();
    }
    if (input.size() >= kSmtpReplyBuffer) abort();
  }
  return 0;
}
