// TLS server contexts and connections over OpenSSL 3, with a write BIO of
// our own that sends records to the socket and lets bulk writes gather them
// into full segments.
#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/fault_injection.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace orvel::platform {
namespace {

// The library's queued error texts, oldest first, joined by "; ". Empties
// the calling thread's error queue.
std::string DrainErrorQueue() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Hands the key's pass phrase to the library. Without one it gives none:
// the library's own default would ask on the terminal.
int PassPhrase(char* buf, int size, int /*rwflag*/, void* userdata) {
  if (userdata == nullptr || size <= 0) return 0;
  const std::string& pass = *static_cast<const std::string*>(userdata);
  if (pass.size() > static_cast<size_t>(size)) return 0;
  std::memcpy(buf, pass.data(), pass.size());
  return static_cast<int>(pass.size());
}

}  // namespace

// Where the connection's write BIO sends: the socket, with MSG_MORE while
// the connection says more records follow.
struct TlsSendTarget {
  int fd = -1;
  bool more = false;
};

namespace {

// The send BIO: every record goes to the socket with send() (never a
// SIGPIPE); a full socket asks the library to retry, which it reports as a
// wish to write.
int SendBioWrite(BIO* bio, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(bio);
  *written = 0;
  auto* target = static_cast<TlsSendTarget*>(BIO_get_data(bio));
  if (target == nullptr) return 0;
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (target->more ? MSG_MORE : 0);
  if (DueFault(FaultPoint::kSend, target->fd) != 0) return 0;
  for (;;) {
    ssize_t n = ::send(target->fd, data, len, flags);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

long SendBioCtrl(BIO* /*bio*/, int cmd, long /*num*/, void* /*ptr*/) {
  // Records go to the socket as they are written: nothing waits to flush.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int SendBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once per process and kept for its life.
const BIO_METHOD* SendBioMethod() {
  static BIO_METHOD* method = [] {
    int index = BIO_get_new_index();
    BIO_METHOD* m =
        index < 0 ? nullptr : BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "orvel socket send");
    if (m != nullptr && (BIO_meth_set_write_ex(m, SendBioWrite) != 1 ||
                         BIO_meth_set_ctrl(m, SendBioCtrl) != 1 ||
                         BIO_meth_set_create(m, SendBioCreate) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

}  // namespace

void InitTlsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    IgnoreBrokenPipeSignal();
  });
}

void ReleaseTlsThreadState() { OPENSSL_thread_stop(); }

// ---------------------------------------------------------------------------
// Context.

std::unique_ptr<TlsContext> TlsContext::CreateServer(const TlsContextOptions& options,
                                                     std::string* error) {
  InitTlsLibrary();
  ERR_clear_error();
  if (options.session_id_context.size() > SSL_MAX_SID_CTX_LENGTH) {
    SetError(error, "session id context too long");
    return nullptr;
  }
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) {
    SetError(error, "SSL_CTX_new: " + DrainErrorQueue());
    return nullptr;
  }
  // Owned from here on: every failure below frees it.
  std::unique_ptr<TlsContext> ctx(new TlsContext(raw));
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // Partial writes let a non-blocking write report what went out; the
  // caller may retry with the rest from another address.
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.no_renegotiation) SSL_CTX_set_options(raw, SSL_OP_NO_RENEGOTIATION);
  // FTP clients often end a data connection by closing the socket without a
  // close notify; that is the end of the stream, as it is in plain FTP, and
  // it must not spend the session that later data connections resume.
  SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  // Sessions are kept by the server (TLS 1.2 session ids) and handed out as
  // tickets (TLS 1.3), both bound to this context's id, so a data
  // connection can resume the control connection's session.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_timeout(raw, options.session_timeout_seconds);
  if (SSL_CTX_set_session_id_context(
          raw, reinterpret_cast<const unsigned char*>(options.session_id_context.data()),
          static_cast<unsigned int>(options.session_id_context.size())) != 1) {
    SetError(error, "SSL_CTX_set_session_id_context: " + DrainErrorQueue());
    return nullptr;
  }
  if (SSL_CTX_use_certificate_file(raw, options.certificate_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SetError(error, "certificate " + options.certificate_file + ": " + DrainErrorQueue());
    return nullptr;
  }
  // The pass phrase is only needed while the key loads; the copy is wiped
  // right after.
  std::string pass = options.private_key_pass;
  SSL_CTX_set_default_passwd_cb(raw, PassPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(raw, pass.empty() ? nullptr : &pass);
  int key_ok = SSL_CTX_use_PrivateKey_file(raw, options.private_key_file.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_default_passwd_cb_userdata(raw, nullptr);
  if (!pass.empty()) OPENSSL_cleanse(pass.data(), pass.size());
  if (key_ok != 1) {
    SetError(error, "private key " + options.private_key_file + ": " + DrainErrorQueue());
    return nullptr;
  }
  if (SSL_CTX_check_private_key(raw) != 1) {
    SetError(error, "private key does not match the certificate: " + DrainErrorQueue());
    return nullptr;
  }
  return ctx;
}

namespace {

// The client context's last session, kept with the context (ex data 0).
struct ClientSessions {
  std::mutex lock;
  SSL_SESSION* last = nullptr;
};

// Only the sessions of the connection that offered none (the first, the
// FTP control connection) are kept: a server may insist that every data
// connection resumes exactly that one.
int KeepClientSession(SSL* ssl, SSL_SESSION* session) {
  auto* sessions = static_cast<ClientSessions*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (sessions == nullptr || SSL_get_app_data(ssl) == nullptr) return 0;
  std::lock_guard<std::mutex> hold(sessions->lock);
  if (sessions->last != nullptr) SSL_SESSION_free(sessions->last);
  sessions->last = session;
  return 1;  // the reference is ours now
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::CreateClient(const TlsClientOptions& options,
                                                     std::string* error) {
  InitTlsLibrary();
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) {
    SetError(error, "SSL_CTX_new: " + DrainErrorQueue());
    return nullptr;
  }
  std::unique_ptr<TlsContext> ctx(new TlsContext(raw));
  ctx->verify_ = options.verify;
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (options.repeatable_resumption) {
    SSL_CTX_set_max_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_NO_TICKET);
  }
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_app_data(raw, new ClientSessions);
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(raw, KeepClientSession);
  if (options.verify) {
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    int loaded = options.ca_file.empty()
                     ? SSL_CTX_set_default_verify_paths(raw)
                     : SSL_CTX_load_verify_locations(raw, options.ca_file.c_str(), nullptr);
    if (loaded != 1) {
      SetError(error, "certificates " + options.ca_file + ": " + DrainErrorQueue());
      return nullptr;
    }
  } else {
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
}

TlsContext::~TlsContext() {
  auto* sessions = static_cast<ClientSessions*>(SSL_CTX_get_app_data(ctx_));
  if (sessions != nullptr) {
    if (sessions->last != nullptr) SSL_SESSION_free(sessions->last);
    delete sessions;
  }
  SSL_CTX_free(ctx_);
}

// ---------------------------------------------------------------------------
// Connection.

std::unique_ptr<TlsConnection> TlsConnection::OnSocket(const TlsContext& context, int fd,
                                                       std::string* error) {
  ERR_clear_error();
  SSL* raw = SSL_new(context.native());
  if (raw == nullptr) {
    SetError(error, "SSL_new: " + DrainErrorQueue());
    return nullptr;
  }
  std::unique_ptr<TlsConnection> conn(new TlsConnection(raw, fd));
  if (SSL_set_fd(raw, fd) != 1) {
    SetError(error, "SSL_set_fd: " + DrainErrorQueue());
    return nullptr;
  }
  return conn;
}

std::unique_ptr<TlsConnection> TlsConnection::CreateServer(const TlsContext& context, int fd,
                                                           std::string* error) {
  std::unique_ptr<TlsConnection> conn = OnSocket(context, fd, error);
  if (conn == nullptr) return nullptr;
  SSL* raw = conn->ssl_;
  // Reads stay on the socket BIO; writes go through the send BIO, which
  // can ask the system to gather records (MSG_MORE).
  const BIO_METHOD* method = SendBioMethod();
  BIO* wbio = method != nullptr ? BIO_new(method) : nullptr;
  if (wbio == nullptr) {
    SetError(error, "send BIO: " + DrainErrorQueue());
    return nullptr;
  }
  BIO_set_data(wbio, conn->target_.get());
  SSL_set0_wbio(raw, wbio);
  SSL_set_accept_state(raw);
  return conn;
}

std::unique_ptr<TlsConnection> TlsConnection::CreateClient(const TlsContext& context, int fd,
                                                           const std::string& host,
                                                           std::string* error) {
  std::unique_ptr<TlsConnection> conn = OnSocket(context, fd, error);
  if (conn == nullptr) return nullptr;
  SSL* raw = conn->ssl_;
  // An address is checked against the certificate's addresses, a name
  // against its names (and sent as the server name).
  const bool address = host.find(':') != std::string::npos ||
                       host.find_first_not_of("0123456789.") == std::string::npos;
  if (!host.empty() && !address) SSL_set_tlsext_host_name(raw, host.c_str());
  if (context.verifies()) {
    int ok = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(raw), host.c_str())
                     : SSL_set1_host(raw, host.c_str());
    if (ok != 1) {
      SetError(error, "server name " + host + ": " + DrainErrorQueue());
      return nullptr;
    }
  }
  auto* sessions = static_cast<ClientSessions*>(SSL_CTX_get_app_data(context.native()));
  if (sessions != nullptr) {
    std::lock_guard<std::mutex> hold(sessions->lock);
    if (sessions->last != nullptr) {
      SSL_set_session(raw, sessions->last);
    } else {
      SSL_set_app_data(raw, sessions);  // this connection's sessions are kept
    }
  }
  SSL_set_connect_state(raw);
  return conn;
}

TlsConnection::TlsConnection(ssl_st* ssl, int fd)
    : ssl_(ssl), fd_(fd), target_(std::make_unique<TlsSendTarget>()) {
  target_->fd = fd;
}

TlsConnection::~TlsConnection() { SSL_free(ssl_); }

TlsStatus TlsConnection::Classify(int result) {
  int saved_errno = errno;
  last_result_ = result;
  last_error_code_ = SSL_get_error(ssl_, result);
  switch (last_error_code_) {
    case SSL_ERROR_WANT_READ:
      return TlsStatus::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStatus::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TlsStatus::kClosed;
    case SSL_ERROR_SYSCALL: {
      broken_ = true;
      std::string text = DrainErrorQueue();
      if (text.empty()) {
        text = saved_errno != 0 ? SystemErrorText(saved_errno)
                                : "connection closed without close notify";
      }
      error_text_ = std::move(text);
      return TlsStatus::kFailed;
    }
    case SSL_ERROR_SSL:
      broken_ = true;
      error_text_ = DrainErrorQueue();
      return TlsStatus::kFailed;
    default:
      error_text_ = DrainErrorQueue();
      if (error_text_.empty()) error_text_ = "TLS error " + std::to_string(last_error_code_);
      return TlsStatus::kFailed;
  }
}

void TlsConnection::ForgetWithoutShutdown() {
  SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

void TlsConnection::SendNoSessionTickets() { SSL_set_num_tickets(ssl_, 0); }

bool TlsConnection::SetSessionIdContext(std::string_view context) {
  if (context.size() > SSL_MAX_SID_CTX_LENGTH) return false;
  return SSL_set_session_id_context(ssl_, reinterpret_cast<const unsigned char*>(context.data()),
                                    static_cast<unsigned int>(context.size())) == 1;
}

bool TlsConnection::IssueSessionTicket() {
  if (!handshake_done_ || broken_) return false;
  return SSL_new_session_ticket(ssl_) == 1;
}

TlsStatus TlsConnection::HandshakeStep() {
  if (handshake_done_) return TlsStatus::kOk;
  // A handshake that failed stays failed, with the reason of its failure
  // (the library would only say that it was asked again).
  if (broken_) return TlsStatus::kFailed;
  ERR_clear_error();
  errno = 0;
  int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    handshake_done_ = true;
    return TlsStatus::kOk;
  }
  TlsStatus s = Classify(r);
  // A close during the handshake is a failed handshake.
  if (s == TlsStatus::kClosed) {
    broken_ = true;
    error_text_ = "peer closed during the handshake";
    return TlsStatus::kFailed;
  }
  return s;
}

int64_t TlsConnection::Read(void* buffer, size_t len, TlsStatus* status) {
  ERR_clear_error();
  errno = 0;
  size_t got = 0;
  int r = SSL_read_ex(ssl_, buffer, len, &got);
  if (r == 1) {
    *status = TlsStatus::kOk;
    return static_cast<int64_t>(got);
  }
  *status = Classify(r);
  return *status == TlsStatus::kFailed ? -1 : 0;
}

int64_t TlsConnection::Write(const void* data, size_t len, TlsStatus* status) {
  if (len == 0) {
    *status = TlsStatus::kOk;
    return 0;
  }
  ERR_clear_error();
  errno = 0;
  target_->more = false;
  size_t put = 0;
  int r = SSL_write_ex(ssl_, data, len, &put);
  if (r == 1) {
    *status = TlsStatus::kOk;
    return static_cast<int64_t>(put);
  }
  *status = Classify(r);
  return *status == TlsStatus::kFailed ? -1 : 0;
}

// Partial writes are on, so each SSL_write_ex makes (or finishes) one
// record; the loop goes on while the socket takes them.
int64_t TlsConnection::WriteBulk(const void* data, size_t len, bool more_follows,
                                 TlsStatus* status) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  TlsStatus step = TlsStatus::kOk;
  // A record that goes leaves nothing in the error queue and the loop ends
  // at the first that does not, so one clearing serves the whole call.
  ERR_clear_error();
  while (done < len) {
    errno = 0;
    // A record takes at most 16 KiB: the one that ends `data` is the last
    // of the call.
    target_->more = more_follows || len - done > SSL3_RT_MAX_PLAIN_LENGTH;
    size_t put = 0;
    int r = SSL_write_ex(ssl_, p + done, len - done, &put);
    if (r != 1) {
      step = Classify(r);
      break;
    }
    done += put;
  }
  target_->more = false;
  if (done > 0) {
    // An error met after some bytes went comes back with the next call.
    *status = TlsStatus::kOk;
    return static_cast<int64_t>(done);
  }
  *status = step;
  return step == TlsStatus::kFailed ? -1 : 0;
}

size_t TlsConnection::Pending() const {
  int n = SSL_pending(ssl_);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

TlsStatus TlsConnection::Shutdown() {
  if (broken_ || !handshake_done_) return TlsStatus::kFailed;
  ERR_clear_error();
  errno = 0;
  target_->more = false;
  int r = SSL_shutdown(ssl_);
  if (r == 1) return TlsStatus::kOk;
  if (r == 0) return TlsStatus::kWantRead;  // ours is out, the peer's has not come
  TlsStatus s = Classify(r);
  if (s == TlsStatus::kClosed) return TlsStatus::kOk;
  return s;
}

bool TlsConnection::ShutdownAttempts(int attempts) {
  for (int i = 0; i < attempts; ++i) {
    TlsStatus s = Shutdown();
    if (s == TlsStatus::kOk) return true;
    if (s == TlsStatus::kFailed) return false;
    YieldThread();
  }
  return false;
}

bool TlsConnection::SessionReused() const { return SSL_session_reused(ssl_) == 1; }

std::string TlsConnection::ProtocolVersion() const { return SSL_get_version(ssl_); }

}  // namespace orvel::platform
