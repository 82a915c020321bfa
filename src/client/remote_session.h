// The owner's client side of one server: the ftp:// or ftps:// address, the
// login (explicit TLS for ftps, data connections protected too), passive
// data connections, folder listings in the server's simple list form, and
// the plain one-file download and upload.
#ifndef ORVEL_CLIENT_REMOTE_SESSION_H_
#define ORVEL_CLIENT_REMOTE_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_stream.h"
#include "client/ftp_connection.h"
#include "platform/tls.h"

namespace orvel {

// ftp://user@host:port/path or ftps://... (explicit TLS). The port
// defaults to 21; an IPv6 address goes in brackets.
struct RemoteTarget {
  bool tls = false;
  std::string user;
  std::string host;
  uint16_t port = 21;
  std::string path = "/";  // absolute, without a trailing "/" (except "/")
};
bool ParseRemoteUrl(std::string_view url, RemoteTarget* out, std::string* error);
bool LooksLikeRemoteUrl(std::string_view text);

struct SessionOptions {
  bool insecure = false;   // take any server certificate
  std::string ca_file;     // trust these certificates instead of the system's
  bool fixed_port = false;  // data connections through the fixed data port
  int timeout_ms = 30000;
};

// One entry of a remote folder.
struct RemoteEntry {
  std::string name;
  bool folder = false;
  int64_t size = 0;
  int64_t time = 0;  // last change, seconds since 1970
};

// Parses one line of the simple list form ("size 1 time |name" in
// hexadecimal, folders with 0 0). False for other lines.
bool ParseSimpleListLine(std::string_view line, RemoteEntry* out);

// Sets a local file's last-change time (seconds since 1970).
bool SetLocalFileTime(const std::string& path, int64_t time);

class RemoteSession {
 public:
  // Connects, TLS for ftps, logs in (the password goes as a proof, never in
  // clear), switches to binary and the simple list form. False with error().
  bool Open(const RemoteTarget& target, const std::string& password, const SessionOptions& options);
  void Close();

  FtpConnection& ftp() { return ftp_; }
  const std::string& error() const { return error_; }
  bool protected_data() const { return tls_context_ != nullptr; }

  // A data connection, connected, before the command that uses it: passive,
  // or through the server's fixed data port (registered with CONN or CONS,
  // identified with the session key).
  bool OpenData(ClientStream* data);
  // After the command's 150: the TLS handshake on a protected session.
  bool SecureData(ClientStream* data);

  bool ChangeDirectory(const std::string& path);
  // The entries of the current folder ("." and ".." left out). False when
  // the folder cannot be listed.
  bool List(std::vector<RemoteEntry>* entries);

  // One file over its own data connection (RETR into `local`, written under a
  // temporary name and put in place when whole; STOR from `local`).
  bool Download(const std::string& remote_name, const std::string& local_path);
  bool Upload(const std::string& local_path, const std::string& remote_name);
  // Sets a remote file's last-change time (MFMT); false when refused.
  bool SetRemoteTime(const std::string& name, int64_t time);

  bool Fail(std::string text);

 private:
  bool OpenPassiveData(platform::Socket* socket);
  bool OpenFixedData(platform::Socket* socket);

  FtpConnection ftp_;
  RemoteTarget target_;
  bool fixed_port_ = false;
  std::unique_ptr<platform::TlsContext> tls_context_;
  std::string error_;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_REMOTE_SESSION_H_
