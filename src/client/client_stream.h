// A blocking byte stream for the client: a TCP socket, with TLS on top once
// StartTls has run (the control connection after AUTH TLS, data
// connections under PROT P). Every wait is bounded by the stream's time
// limit.
#ifndef ORVEL_CLIENT_CLIENT_STREAM_H_
#define ORVEL_CLIENT_CLIENT_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/tls.h"

namespace orvel {

class ClientStream {
 public:
  ClientStream() = default;
  explicit ClientStream(platform::Socket socket) : socket_(std::move(socket)) {}
  ClientStream(ClientStream&&) = default;
  ClientStream& operator=(ClientStream&&) = default;

  platform::Socket& socket() { return socket_; }
  const platform::Socket& socket() const { return socket_; }
  bool valid() const { return socket_.valid(); }
  bool tls() const { return tls_ != nullptr; }
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

  // The TLS client handshake on the open socket. False with `*error`.
  bool StartTls(const platform::TlsContext& context, const std::string& host, std::string* error);

  // Sends all of `data`. False on a failure or when nothing moved for the
  // time limit.
  bool SendAll(const void* data, size_t len);
  bool SendAll(std::string_view data) { return SendAll(data.data(), data.size()); }
  // Reads what comes, at most `len` bytes: the count, 0 at the end of the
  // stream, -1 on a failure, -2 when nothing came within the time limit.
  int64_t Receive(void* buffer, size_t len);
  // As Receive, without waiting: -2 when nothing is there yet.
  int64_t ReceiveNow(void* buffer, size_t len);

  // Ends the sending side (a close notify under TLS, then the socket's
  // sending half) and keeps reading open: the peer reads the end of the
  // stream, and what it still sends can be read.
  void EndSending();

  // Ends TLS cleanly (when on) and shuts the sending side down, so the peer
  // reads the end of the stream; then closes.
  void Finish();
  void Close();
  const std::string& error() const { return error_; }

 private:
  bool Wait(bool for_write);
  // One read without waiting: as ReceiveNow; `*want_write` tells that TLS
  // must send before it can read on.
  int64_t ReadOnce(void* buffer, size_t len, bool* want_write);

  platform::Socket socket_;
  std::unique_ptr<platform::TlsConnection> tls_;
  int timeout_ms_ = 30000;
  std::string error_;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_CLIENT_STREAM_H_
