// The file sending path over TLS: large reads into the caller's buffer,
// records written until the socket is full.
#include "platform/tls_file_sender.h"

#include <algorithm>

namespace orvel::platform {

TlsFileSender::TlsFileSender(TlsConnection& connection, FileHandle& file, uint8_t* buffer,
                             size_t capacity)
    : connection_(connection), file_(file), buffer_(buffer), capacity_(capacity) {}

int64_t TlsFileSender::Send(int64_t offset, size_t count, TlsStatus* status) {
  file_failed_ = false;
  *status = TlsStatus::kOk;
  if (count == 0) return 0;
  // The buffer is read again only when the offset has left it. A record the
  // socket took only in part waits inside the layer and is finished with
  // the same bytes, which the buffer still holds.
  const bool held =
      start_ >= 0 && offset >= start_ && offset < start_ + static_cast<int64_t>(filled_);
  if (!held) {
    const size_t want = std::min(capacity_, count);
    int64_t n = file_.ReadAt(buffer_, want, offset);
    if (n < 0) {
      start_ = -1;
      filled_ = 0;
      file_failed_ = true;
      *status = TlsStatus::kFailed;
      return -1;
    }
    if (n == 0) return 0;
    start_ = offset;
    filled_ = static_cast<size_t>(n);
  }
  const size_t at = static_cast<size_t>(offset - start_);
  const size_t ready = std::min(filled_ - at, count);
  // Records stay gathered while the range goes on beyond what is at hand.
  int64_t n = connection_.WriteBulk(buffer_ + at, ready, ready < count, status);
  if (n > 0) return n;
  if (*status == TlsStatus::kOk) *status = TlsStatus::kWantWrite;
  return -1;
}

}  // namespace orvel::platform
