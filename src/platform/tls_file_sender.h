// Sending a file over a TLS connection: the one path by which FTP data
// connections and HTTPS bodies send file bytes when no speed limit holds
// them back. It reads the file into the caller's buffer in large pieces and
// writes records until the socket is full (TlsConnection::WriteBulk), so the
// system gathers them into full segments. It has the shape of
// Socket::SendFile, so a transfer loop keeps its waits, time-outs, counters
// and answers whether the connection is plain or protected.
#ifndef ORVEL_PLATFORM_TLS_FILE_SENDER_H_
#define ORVEL_PLATFORM_TLS_FILE_SENDER_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_handle.h"
#include "platform/tls.h"

namespace orvel::platform {

// One transfer of one file. The connection, the file and the buffer belong
// to the caller and outlive the sender.
//
// Thread safety: one thread at a time, the one that owns the connection.
class TlsFileSender {
 public:
  // `capacity` bytes at `buffer` hold what has been read of the file and not
  // sent yet: at least one record's worth (16 KiB); more means fewer reads.
  TlsFileSender(TlsConnection& connection, FileHandle& file, uint8_t* buffer, size_t capacity);
  TlsFileSender(const TlsFileSender&) = delete;
  TlsFileSender& operator=(const TlsFileSender&) = delete;

  // Sends from the bytes [offset, offset + count) of the file as much as
  // the socket takes now, without waiting: the count sent (> 0), 0 when the
  // file ends at `offset`, or -1 with `*status`:
  // - kWantWrite / kWantRead: nothing could go now; wait for the socket
  //   (to write, or for the layer to read) and call again from the same
  //   offset;
  // - kClosed, kFailed: the connection ended, or (kFailed with
  //   file_failed()) the file could not be read.
  // The bytes counted have been handed to the socket. Bytes of the range
  // that follow the count go with the next call; the records of one call
  // are gathered while more of the range follows, and the last record of
  // the range goes out at once.
  int64_t Send(int64_t offset, size_t count, TlsStatus* status);

  // The last Send failed because the file could not be read.
  bool file_failed() const { return file_failed_; }

 private:
  TlsConnection& connection_;
  FileHandle& file_;
  uint8_t* buffer_;
  size_t capacity_;
  int64_t start_ = -1;  // file offset of buffer_[0]; -1: nothing read yet
  size_t filled_ = 0;   // bytes of the file in the buffer
  bool file_failed_ = false;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_TLS_FILE_SENDER_H_
