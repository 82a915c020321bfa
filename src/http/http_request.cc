// Head buffering, line splitting, the request line, Range and Connection.
#include "http/http_request.h"

#include <string>

#include "config/c_scan.h"
#include "core/log_escape.h"
#include "config/text_util.h"

namespace orvel::http {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The value of the first header line of at least `min_bytes` that begins
// with `name` (any case), after blanks; false when there is none.
bool FirstHeaderValue(const std::vector<std::string_view>& lines, std::string_view name,
                      size_t min_bytes, std::string_view* value) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() >= min_bytes && StartsWithIgnoreCase(line, name)) {
      *value = SkipBlanks(line.substr(name.size()));
      return true;
    }
  }
  return false;
}

ByteRange Bad() { return ByteRange{RangeKind::kBad, 0, 0}; }

}  // namespace

size_t HeadBuffer::Append(std::string_view bytes) {
  size_t taken = bytes.size() < room() ? bytes.size() : room();
  if (data_.capacity() < kMaxHeadBytes) data_.reserve(kMaxHeadBytes);
  data_.append(bytes.data(), taken);
  return taken;
}

HeadBuffer::State HeadBuffer::state() const {
  if (data_.find(kHeadEnd) != std::string::npos) return State::kComplete;
  return data_.size() >= kMaxHeadBytes ? State::kTooLarge : State::kIncomplete;
}

std::string_view HeadBuffer::PeekHead() const {
  const size_t end = data_.find(kHeadEnd);
  if (end == std::string::npos) return {};
  return std::string_view(data_).substr(0, end);
}

void HeadBuffer::DropHead() {
  const size_t end = data_.find(kHeadEnd);
  if (end != std::string::npos) data_.erase(0, end + kHeadEnd.size());
}

std::string HeadBuffer::TakeHead() {
  std::string head(PeekHead());
  DropHead();
  return head;
}

bool SplitHeadLines(std::string_view head, HeadLines* out) {
  out->lines_.clear();
  out->joined_.clear();
  if (head.empty() || IsBlank(head.front())) return false;
  size_t start = 0;
  while (start <= head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && IsBlank(line.front())) {
      // A continued line: joined once, in storage that does not move.
      std::string_view& last = out->lines_.back();
      if (out->joined_.empty() || last.data() != out->joined_.back().data()) {
        out->joined_.emplace_back(last);
      }
      out->joined_.back().append(line);
      last = out->joined_.back();
    } else {
      out->lines_.push_back(line);
    }
    start = end + 2;
  }
  return true;
}

std::vector<std::string> HeadLogLines(std::string_view head, size_t max_chars) {
  // What TakeHead gives ends in the blank line; it says nothing in the log.
  while (head.size() >= 2 && head.substr(head.size() - 2) == "\r\n") head.remove_suffix(2);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string line = LogEscaped(head.substr(start, end - start));
    if (line.size() > max_chars) {
      line.resize(max_chars);
      line += "...";
    }
    out.push_back(std::move(line));
    start = end + 2;
  }
  return out;
}

RequestLine ParseRequestLine(std::string_view line) {
  RequestLine result;
  if (line.size() < kMinRequestLineBytes || line.size() > kMaxRequestLineBytes) return result;
  if (!StartsWithIgnoreCase(line, "GET")) return result;
  std::string_view rest = SkipBlanks(line.substr(3));
  if (rest.empty() || rest.front() != '/') return result;
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    result.kind = RequestKind::kNoPath;
    return result;
  }
  std::string_view path = rest.substr(0, blank);
  if (path == "/") {
    result.kind = RequestKind::kRoot;
    return result;
  }
  if (path.size() < kMinRequestPathBytes || path.size() > kMaxRequestPathBytes) return result;
  result.kind = RequestKind::kTarget;
  result.path = path;
  return result;
}

ByteRange ParseRange(const std::vector<std::string_view>& lines, int64_t size) {
  std::string_view raw;
  if (!FirstHeaderValue(lines, "Range:", kMinRangeLineBytes, &raw)) return {};
  if (raw.size() < kMinRangeValueChars || raw.size() > kMaxRangeValueChars) return {};
  // The value in lower case, on the stack: it is never longer than this.
  char lower[kMaxRangeValueChars];
  for (size_t i = 0; i < raw.size(); ++i) lower[i] = AsciiLower(raw[i]);
  const std::string_view value(lower, raw.size());
  size_t units = value.find("bytes=");
  if (units == std::string_view::npos) return Bad();
  std::string_view text = SkipBlanks(value.substr(units + 6));
  if (text.find(',') != std::string_view::npos) return Bad();
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return Bad();

  // A number that does not fit in 64 bits is unreadable (never saturated
  // into a far offset): the rules for unreadable numbers apply to it.
  ByteRange range{RangeKind::kRange, 0, size};
  if (dash == 0) {
    int64_t suffix = 0;
    if (ScanInt64Fitting(text.substr(1), &suffix)) {
      if (suffix < 0) suffix = 0;
      range.start = suffix >= size ? 0 : size - suffix;
      range.length = suffix > size ? size : suffix;
    }
  } else {
    int64_t first = 0;
    if (!ScanInt64Fitting(text.substr(0, dash), &first) || first < 0) first = 0;
    int64_t last = size - 1;
    int64_t asked = 0;
    if (ScanInt64Fitting(text.substr(dash + 1), &asked) && asked < last) last = asked;
    // Checked before subtracting: `last` may be a huge negative number
    // read from the header.
    if (last < first - 1) return Bad();
    range.start = first;
    range.length = last - first + 1;
    if (range.length > size) return Bad();
    // "bytes=10-9" names no byte before the end; no 206 head can say so.
    if (range.length == 0 && first < size) return Bad();
  }
  if (range.start >= size) range.kind = RangeKind::kUnsatisfiable;
  return range;
}

bool WantsClose(const std::vector<std::string_view>& lines) {
  std::string_view value;
  if (!FirstHeaderValue(lines, "Connection:", kMinConnectionLineBytes, &value)) return false;
  return value.size() > 4 && StartsWithIgnoreCase(value, "close");
}

}  // namespace orvel::http
