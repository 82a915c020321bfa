// DownloadFile of ftp_download.h.
#include "client/ftp_download.h"

#include <charconv>

#include "platform/endpoint.h"
#include "platform/socket.h"

namespace orvel {

// Takes the digits between "(|||" and "|)". Example: "229 ok (|||50000|)" gives port 50000. The
// text must be all decimal digits, from 1 to 65535.
bool ParseEpsvPort(std::string_view line, uint16_t* port) {
  const size_t open = line.find("(|||");
  if (open == std::string_view::npos) return false;
  std::string_view rest = line.substr(open + 4);
  const size_t close = rest.find("|)");
  if (close == std::string_view::npos) return false;
  rest = rest.substr(0, close);
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
  if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size() || value == 0 ||
      value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

FtpReply DownloadFile(FtpConnection& ftp, std::string_view remote, std::string* data,
                      size_t max_bytes) {
  data->clear();
  FtpReply reply = ftp.Command("EPSV");
  platform::Endpoint server;
  uint16_t port = 0;
  if (reply.code != 229) return reply;
  // The data address is the control connection's peer address with the port from the EPSV answer.
  if (!ParseEpsvPort(reply.last_line(), &port) || !ftp.PeerAddress(&server)) {
    ftp.SetError("no data port in the EPSV answer");
    return FtpReply();
  }
  server.port = port;
  platform::Socket socket = platform::Socket::CreateTcp(server.family);
  // The data connection is opened before RETR is sent.
  if (!socket.valid() || !socket.Connect(server, ftp.timeout_ms())) {
    ftp.SetError("cannot open the data connection to " + server.ToTextWithPort());
    return FtpReply();
  }
  reply = ftp.Command("RETR " + std::string(remote));
  // Any answer but 150 is returned as is, with the data socket left unused.
  if (reply.code != 150) return reply;
  char buffer[64 * 1024];
  for (;;) {
    if (socket.WaitReadable(ftp.timeout_ms()) != platform::WaitResult::kReady) {
      ftp.SetError("the data connection went silent");
      return FtpReply();
    }
    const int64_t n = socket.Recv(buffer, sizeof(buffer));
    // A receive of 0 means the server closed the data connection, which ends the file.
    if (n == 0) break;
    if (n < 0) {
      ftp.SetError("the data connection failed");
      return FtpReply();
    }
    // Checked before appending, so data never exceeds max_bytes. Example: 60000 bytes held plus
    // 10000 more against a limit of 65536 fails.
    if (data->size() + static_cast<size_t>(n) > max_bytes) {
      ftp.SetError("the file is larger than the download allows");
      return FtpReply();
    }
    data->append(buffer, static_cast<size_t>(n));
  }
  // The transfer's closing reply is read only after the data socket is closed.
  socket.Close();
  return ftp.ReadReply();
}

}  // namespace orvel
