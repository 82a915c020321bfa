// TLS for the servers: a server context made from a PEM certificate and
// private key (with an optional pass phrase), and the server side of one TLS
// connection on a socket descriptor, driven without blocking, with bulk
// writes for large bodies (see tls_file_sender.h for sending a file). The
// only code that includes the TLS library's headers lives behind this
// interface.
#ifndef ORVEL_PLATFORM_TLS_H_
#define ORVEL_PLATFORM_TLS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The TLS library's own types, kept opaque here.
struct ssl_ctx_st;
struct ssl_st;

namespace orvel::platform {

struct TlsSendTarget;  // defined in tls.cc

// Initialises the TLS library once per process (error strings, ciphers and
// digests) and makes the process ignore SIGPIPE, since the library writes
// to sockets without MSG_NOSIGNAL. Safe to call many times and from many
// threads; TlsContext::CreateServer calls it too.
void InitTlsLibrary();

// Frees the calling thread's state in the TLS library. Threads end with it
// freed anyway; a thread that waits long between sessions may call it.
void ReleaseTlsThreadState();

struct TlsContextOptions {
  std::string certificate_file;  // PEM
  std::string private_key_file;  // PEM
  std::string private_key_pass;  // empty: the key is not encrypted
  bool no_renegotiation = false;
  // Names the sessions of this context, so that a second connection (an FTP
  // data connection) may resume the session of the first (the control
  // connection). At most 32 bytes.
  std::string session_id_context = "orvel";
  // How long a session stays resumable.
  int session_timeout_seconds = 86400;
};

// A TLS server context: TLS 1.2 and later, no client certificates, partial
// writes allowed, a server-side session cache and session tickets so data
// connections can resume the control connection's session.
//
// Thread safety: after creation the context is shared read-only by every
// connection made from it, on any thread.
// What a client context checks of the servers it talks to.
struct TlsClientOptions {
  // Verify the server's certificate chain and name. Off: any certificate is
  // taken (a server the user chose to trust as it is).
  bool verify = true;
  // PEM file of the certificates to trust; empty: the system's.
  std::string ca_file;
  // Sessions that resume any number of times: TLS 1.2 with session ids
  // from the server's cache. FTP data connections resume the control
  // connection's session once per transfer, and a TLS 1.3 ticket resumes
  // only once.
  bool repeatable_resumption = false;
};

class TlsContext {
 public:
  // Null on failure, with the reason in `*error` (may be null).
  static std::unique_ptr<TlsContext> CreateServer(const TlsContextOptions& options,
                                                  std::string* error);
  // A client context: TLS 1.2 and later; it keeps the last session the
  // server handed out on the first connection made from it, so that further
  // connections (FTP data connections) resume the control connection's.
  static std::unique_ptr<TlsContext> CreateClient(const TlsClientOptions& options,
                                                  std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* native() const { return ctx_; }
  bool verifies() const { return verify_; }

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
  bool verify_ = false;
};

// Outcome of one step of a TLS connection.
enum class TlsStatus {
  kOk,         // done (handshake finished, bytes moved, shutdown complete)
  kWantRead,   // the layer must read from the socket first: wait readable
  kWantWrite,  // the layer must write to the socket first: wait writable
  kClosed,     // the peer closed the TLS connection (close notify, or the end
               // of the stream after the handshake)
  kFailed,     // any other error; see error_text()
};

// The server side of one TLS connection on a socket descriptor that the
// caller owns and keeps open for the connection's life. Works on blocking
// and non-blocking sockets; on non-blocking ones each call does what it can
// and says what it waits for.
//
// Thread safety: one thread at a time.
class TlsConnection {
 public:
  // Null on failure, with the reason in `*error` (may be null).
  static std::unique_ptr<TlsConnection> CreateServer(const TlsContext& context, int fd,
                                                     std::string* error);
  // The client side, from a client context: `host` goes out as the server
  // name and, when the context verifies, must match the certificate. The
  // context's last session is offered for resumption.
  static std::unique_ptr<TlsConnection> CreateClient(const TlsContext& context, int fd,
                                                     const std::string& host, std::string* error);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Sends no session tickets after the handshake (TLS 1.3). For
  // connections whose peer may never read, such as FTP uploads: tickets left
  // unread in the peer's socket turn its close into a reset, and a reset can
  // throw away the end of the upload before it is read. Call before the
  // first handshake step.
  void SendNoSessionTickets();
  // Narrows the sessions this connection may resume to those issued under
  // the same context, and marks the sessions it issues with it (at most 32
  // bytes). Call before the handshake.
  bool SetSessionIdContext(std::string_view context);

  // Server side, TLS 1.3: sends one more session ticket with the next write.
  // False when the connection cannot (TLS 1.2, a client, no handshake yet).
  bool IssueSessionTicket();

  // One step of the handshake: kOk when it has finished.
  TlsStatus HandshakeStep();
  bool handshake_done() const { return handshake_done_; }

  // Moves at most `len` bytes. Returns the count (above 0) with kOk in
  // `*status`, else 0 (kWantRead, kWantWrite, kClosed) or -1 (kFailed).
  // Write sends one record (at most 16 KiB of `data`) per call.
  int64_t Read(void* buffer, size_t len, TlsStatus* status);
  int64_t Write(const void* data, size_t len, TlsStatus* status);

  // Bulk sending: encrypts records of `data` and hands them to the socket
  // until all of it went or the socket is full, instead of one record per
  // call. While `more_follows` is set, or further records of `data` follow,
  // the records go with MSG_MORE, so the system gathers them into full
  // segments instead of sending (and waking the reader) once per 16 KiB
  // record; the last record of a call without `more_follows` goes at once.
  // Returns as Write does.
  int64_t WriteBulk(const void* data, size_t len, bool more_follows, TlsStatus* status);

  // Decrypted bytes that wait inside the layer (a socket wait does not see
  // them).
  size_t Pending() const;

  // One attempt to close the connection: kOk when both sides have sent
  // their close notify, kWantRead/kWantWrite while ours is out (or waits to
  // go) and the peer's has not come, kFailed
  // when the connection is broken (nothing more is tried then).
  TlsStatus Shutdown();
  // Up to `attempts` Shutdown calls, yielding between them. True when the
  // close finished.
  bool ShutdownAttempts(int attempts);

  // Marks the connection as closed on both sides without sending anything,
  // so that freeing it keeps its session resumable (a connection freed
  // mid-stream makes the library forget the session it shares with
  // others). For a client that is done with a connection.
  void ForgetWithoutShutdown();

  // The handshake resumed an earlier session.
  bool SessionReused() const;
  // Negotiated protocol, e.g. "TLSv1.3".
  std::string ProtocolVersion() const;

  // The last failed call: the value it returned, the library's error kind
  // (SSL_get_error) and its text.
  int last_result() const { return last_result_; }
  int last_error_code() const { return last_error_code_; }
  const std::string& error_text() const { return error_text_; }

 private:
  TlsConnection(ssl_st* ssl, int fd);
  // A connection of `context` on the socket `fd`, before either side's set-up.
  static std::unique_ptr<TlsConnection> OnSocket(const TlsContext& context, int fd,
                                                 std::string* error);
  TlsStatus Classify(int result);

  ssl_st* ssl_;
  [[maybe_unused]] int fd_;  // the socket the connection runs on
  // Where the write BIO sends. Members outlive the destructor's body, which
  // frees ssl_ and with it the BIO that points here.
  std::unique_ptr<TlsSendTarget> target_;
  bool handshake_done_ = false;
  bool broken_ = false;  // a fatal error: no shutdown may be sent
  int last_result_ = 0;
  int last_error_code_ = 0;
  std::string error_text_;
};

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_TLS_H_
