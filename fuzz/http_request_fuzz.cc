// The bytes of an HTTP client, as a session thread reads them: gathered in
// the head buffer in pieces, each head split into lines, logged, its
// request line, Range and Connection read. A range answered must lie
// inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"

using namespace orvel::http;

namespace {

void OneHead(const std::string& head, int64_t size) {
  for (const std::string& l : HeadLogLines(head, kHeadLogLineChars)) {
    if (l.size() > kHeadLogLineChars + 3) abort();
  }
  HeadLines lines;
  if (!SplitHeadLines(head, &lines)) return;
  if (lines.size() == 0) abort();
  RequestLine rl = ParseRequestLine(lines[0]);
  if (rl.kind == RequestKind::kTarget &&
      (rl.path.size() < kMinRequestPathBytes || rl.path.size() > kMaxRequestPathBytes ||
       rl.path[0] != '/')) {
    abort();
  }
  ByteRange r = ParseRange(lines.lines(), size);
  if (r.kind == RangeKind::kRange &&
      (r.start < 0 || r.length < 1 || r.start >= size || r.length > size - r.start)) {
    abort();
  }
  WantsClose(lines.lines());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Two bytes pick the file's size (small ones and edges), one the size of
  // the pieces the socket delivers.
  static const int64_t kSizes[] = {0, 1, 2, 10, 100, 4096, 1 << 30, INT64_MAX - 1, INT64_MAX};
  const int64_t file_size = data[0] < 9 ? kSizes[data[0]] : data[0] * 257 + data[1];
  const size_t piece = data[2] * 64 + 1;
  data += 3;
  size -= 3;
  HeadBuffer buffer;
  for (size_t at = 0; at < size;) {
    size_t n = std::min({piece, buffer.room(), size - at});
    if (buffer.Append(std::string_view(reinterpret_cast<const char*>(data + at), n)) != n) abort();
    at += n;
    for (;;) {
      HeadBuffer::State st = buffer.state();
      if (st == HeadBuffer::State::kTooLarge) {
        buffer.Clear();
        break;
      }
      if (st != HeadBuffer::State::kComplete) break;
      OneHead(buffer.TakeHead(), file_size);
    }
    if (buffer.room() == 0 && buffer.state() == HeadBuffer::State::kIncomplete) abort();
  }
  return 0;
}
