/*
 * Implements the blocking stream by trying each send, read or handshake step without blocking and,
 * when it would block, waiting up to `timeout_ms_` in the direction needed before trying again.
 * Once StartTls succeeds, `tls_` carries every send and read. ReadOnce is the single non-waiting
 * read behind both Receive and ReceiveNow, with -2 meaning nothing yet. Finish and Close drop
 * `tls_` before closing the socket.
 */
#include "client/client_stream.h"

#include "platform/clock.h"

namespace orvel {

bool ClientStream::Wait(bool for_write) {
  platform::WaitResult w =
      for_write ? socket_.WaitWritable(timeout_ms_) : socket_.WaitReadable(timeout_ms_);
  return w == platform::WaitResult::kReady;
}

bool ClientStream::StartTls(const platform::TlsContext& context, const std::string& host,
                            std::string* error) {
  // Non-blocking makes HandshakeStep return WantRead or WantWrite instead of blocking, so each
  // wait stays bounded by Wait's time limit.
  socket_.SetNonBlocking(true);
  tls_ = platform::TlsConnection::CreateClient(context, socket_.fd(), host, error);
  if (!tls_) return false;
  for (;;) {
    platform::TlsStatus s = tls_->HandshakeStep();
    if (s == platform::TlsStatus::kOk) return true;
    // A want that becomes ready within the time limit retries the step; a timeout or any other
    // status falls through, and only kFailed gets the TLS error text.
    if ((s == platform::TlsStatus::kWantRead && Wait(false)) ||
        (s == platform::TlsStatus::kWantWrite && Wait(true))) {
      continue;
    }
    if (error != nullptr) {
      *error = s == platform::TlsStatus::kFailed ? "TLS handshake: " + tls_->error_text()
                                                 : "TLS handshake timed out";
    }
    // Resetting makes tls() false, so later sends and reads do not use a half-made connection.
    tls_.reset();
    return false;
  }
}

bool ClientStream::SendAll(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    int64_t n;
    bool want_read = false;
    if (tls_) {
      platform::TlsStatus s;
      n = tls_->WriteBulk(p, len, false, &s);
      if (n <= 0) {
        // WantRead means TLS needs incoming bytes before it can write, so the wait below is for
        // readability.
        if (s == platform::TlsStatus::kWantRead) {
          want_read = true;
        } else if (s != platform::TlsStatus::kWantWrite) {
          error_ = s == platform::TlsStatus::kClosed ? "closed by the server" : tls_->error_text();
          return false;
        }
      }
    } else {
      bool would_block = false;
      n = socket_.Send(p, len, &would_block);
      if (n < 0 && !would_block) {
        error_ = "send failed";
        return false;
      }
    }
    // Partial writes advance the cursor: with len 100 and n 60, 40 bytes remain for the next
    // round.
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    // Reaching here means nothing moved: wait for writability, or readability when TLS asked to
    // read.
    if (!Wait(!want_read)) {
      error_ = "the connection went silent";
      return false;
    }
  }
  return true;
}

int64_t ClientStream::ReadOnce(void* buffer, size_t len, bool* want_write) {
  *want_write = false;
  if (tls_) {
    platform::TlsStatus s;
    int64_t n = tls_->Read(buffer, len, &s);
    if (n > 0) return n;
    if (s == platform::TlsStatus::kClosed) return 0;
    if (s == platform::TlsStatus::kFailed) {
      error_ = tls_->error_text();
      return -1;
    }
    *want_write = s == platform::TlsStatus::kWantWrite;
    return -2;
  }
  bool would_block = false;
  int64_t n = socket_.Recv(buffer, len, &would_block);
  // On the plain socket, 0 is the end of the stream.
  if (n >= 0) return n;
  if (!would_block) {
    error_ = "receive failed";
    return -1;
  }
  return -2;
}

int64_t ClientStream::Receive(void* buffer, size_t len) {
  for (;;) {
    bool want_write = false;
    const int64_t n = ReadOnce(buffer, len, &want_write);
    if (n != -2) return n;
    // A timeout passes -2 on and leaves `error_` untouched.
    if (!Wait(want_write)) return -2;
  }
}

int64_t ClientStream::ReceiveNow(void* buffer, size_t len) {
  bool want_write = false;
  return ReadOnce(buffer, len, &want_write);
}

void ClientStream::EndSending() {
  // One attempt: our close notify goes out, the peer's is not waited for.
  if (tls_) tls_->Shutdown();
  socket_.ShutdownWrite();
}

void ClientStream::Finish() {
  if (tls_) {
    // At most 5 attempts, each waiting at most the time limit.
    for (int i = 0; i < 5; ++i) {
      platform::TlsStatus s = tls_->Shutdown();
      if (s == platform::TlsStatus::kOk || s == platform::TlsStatus::kFailed) break;
      // Our close notify is out; the peer's answer is not needed.
      if (s == platform::TlsStatus::kWantRead) break;
      if (!Wait(true)) break;
    }
  }
  socket_.ShutdownWrite();
  Close();
}

void ClientStream::Close() {
  if (tls_) tls_->ForgetWithoutShutdown();
  tls_.reset();
  socket_.Close();
}

}  // namespace orvel
