// Tests for the TLS server layer: context creation from certificate and key
// files (with and without pass phrase, and the refusals), handshakes and
// data both ways over a non-blocking socket pair against an OpenSSL client,
// session resumption, protocol floor, partial and bulk writes, the file
// sender (exact ranges, a full socket, failed files and connections),
// clean closes and broken peers.
#include "platform/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/tls_file_sender.h"

namespace orvel::platform {
namespace {

// A certificate for localhost and its key, written as PEM files.
struct KeyPair {
  // Path of the PEM certificate, built by WriteKeyPair as dir/name_cert.pem.
  std::string cert;
  // Path of the PEM private key, built as dir/name_key.pem; encrypted only when WriteKeyPair was
  // given a pass phrase.
  std::string key;
};

// Makes a fresh P-256 key and a self-signed certificate for CN localhost, valid from now for two
// days, and writes both as PEM under `dir`. The paths in `*out` are set even when a step fails.
// Returns false if key generation, signing, opening either file or writing either PEM fails.
bool WriteKeyPair(const std::string& dir, const std::string& name, const char* pass, KeyPair* out) {
  // A new key on each call, so the key of one pair never matches the certificate of another, which
  // the mismatch case relies on.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return false;
  X509* x = X509_new();
  // The version field counts from zero, so 2 makes an X.509 v3 certificate.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400L);
  X509_set_pubkey(x, key);
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equal to subject, and signed below with its own key: a self-signed certificate, which
  // the clients accept only because they verify nothing.
  X509_set_issuer_name(x, subject);
  // `ok` carries the first failure forward: each later file step runs only while everything before
  // it worked.
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  out->cert = dir + "/" + name + "_cert.pem";
  out->key = dir + "/" + name + "_key.pem";
  // The certificate file is opened only if signing worked; a failed open leaves `f` null, so
  // nothing is closed.
  FILE* f = ok ? std::fopen(out->cert.c_str(), "w") : nullptr;
  ok = f != nullptr && PEM_write_X509(f, x) == 1;
  if (f != nullptr) std::fclose(f);
  f = ok ? std::fopen(out->key.c_str(), "w") : nullptr;
  // A null `pass` writes the key unencrypted; otherwise it is encrypted with AES-256-CBC under the
  // pass phrase and its strlen length.
  ok = f != nullptr &&
       PEM_write_PrivateKey(f, key, pass != nullptr ? EVP_aes_256_cbc() : nullptr,
                            reinterpret_cast<const unsigned char*>(pass),
                            pass != nullptr ? static_cast<int>(std::strlen(pass)) : 0, nullptr,
                            nullptr) == 1;
  if (f != nullptr) std::fclose(f);
  // Both objects are freed on every path, whatever `ok` says.
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

// Deleters so that unique_ptr frees the client-side OpenSSL objects with the library's own free
// functions.
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using ClientCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;
using Client = std::unique_ptr<SSL, SslFree>;

// A client context that accepts any certificate and offers versions from `min_version` up to
// `max_version`. With the default floor of TLS 1.0, the version negotiated with the server (floor
// 1.2) equals `max_version` whenever that is 1.2 or 1.3.
ClientCtx MakeClientContext(int max_version, int min_version = TLS1_VERSION) {
  ClientCtx ctx(SSL_CTX_new(TLS_client_method()));
  // The server certificates here are self-signed, so verification would fail every handshake.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_min_proto_version(ctx.get(), min_version);
  SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  // Old protocols need the lowest security level to be offered at all.
  if (max_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx.get(), 0);
  return ctx;
}

// Each test gets a fresh non-blocking socket pair, the server on one end and an OpenSSL client on
// the other, both driven from the test's single thread. The three key pairs are made once per
// suite in a temporary directory.
class TlsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the XXXXXX in place, so `tmpl` holds the name of the directory it created.
    char tmpl[] = "/tmp/orvel_tls_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Heap-allocated and held by a static pointer; TearDownTestSuite deletes it.
    dir_ = new std::string(tmpl);
    ASSERT_TRUE(WriteKeyPair(*dir_, "plain", nullptr, &plain_));
    // The encrypted key, with the pass phrase the context tests give as right.
    ASSERT_TRUE(WriteKeyPair(*dir_, "secret", "pass phrase 1", &secret_));
    // Used only for its key, which belongs to no other certificate.
    ASSERT_TRUE(WriteKeyPair(*dir_, "other", nullptr, &other_));
  }
  static void TearDownTestSuite() {
    // The files go first, because rmdir removes only an empty directory.
    for (const KeyPair* p : {&plain_, &secret_, &other_}) {
      ::unlink(p->cert.c_str());
      ::unlink(p->key.c_str());
    }
    ::rmdir(dir_->c_str());
    delete dir_;
  }

  void SetUp() override {
    int fds[2];
    // AF_UNIX stream pair: both ends live in this process, so one thread can step the client and
    // the server in turn.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server_fd_ = fds[0];
    client_fd_ = fds[1];
    // Non-blocking, so that every TLS call returns with a want-read or want-write status instead
    // of stalling the only thread.
    for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    // Tests that close the client end themselves set its descriptor to -1, which skips it here.
    if (server_fd_ >= 0) ::close(server_fd_);
    if (client_fd_ >= 0) ::close(client_fd_);
  }

  // A server context for `pair`; `sid` becomes the session id context, defaulting to the same
  // "orvel" as TlsContextOptions. Failure is recorded, but null is still returned, so callers must
  // not rely on the context existing.
  static std::unique_ptr<TlsContext> Context(const KeyPair& pair, const std::string& pass = "",
                                             const std::string& sid = "orvel",
                                             bool no_renegotiation = false) {
    TlsContextOptions o;
    o.certificate_file = pair.cert;
    o.private_key_file = pair.key;
    o.private_key_pass = pass;
    o.session_id_context = sid;
    o.no_renegotiation = no_renegotiation;
    std::string error;
    auto ctx = TlsContext::CreateServer(o, &error);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return from the function and can only
    // be used in functions returning void.
    EXPECT_NE(ctx, nullptr) << error;
    return ctx;
  }

  // Steps the client and the server in turn until both finished; false when
  // either failed.
  static bool Handshake(TlsConnection& server, SSL* client) {
    bool server_done = false, client_done = false;
    // At most 200 rounds, each stepping the client once and then the server once; running out of
    // rounds returns false.
    for (int i = 0; i < 200 && !(server_done && client_done); ++i) {
      if (!client_done) {
        int r = SSL_do_handshake(client);
        if (r == 1) {
          client_done = true;
        } else {
          int e = SSL_get_error(client, r);
          // Only want-read and want-write mean try again; any other client error ends the
          // handshake as failed.
          if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        }
      }
      if (!server_done) {
        TlsStatus s = server.HandshakeStep();
        if (s == TlsStatus::kOk) server_done = true;
        // A close during the handshake counts as failure, like kFailed.
        if (s == TlsStatus::kFailed || s == TlsStatus::kClosed) return false;
      }
    }
    return server_done && client_done;
  }

  // Binds to the client_fd_ current at the call, so clients made after Reconnect use the new
  // socket.
  Client NewClient(SSL_CTX* ctx) {
    Client c(SSL_new(ctx));
    SSL_set_fd(c.get(), client_fd_);
    // Client role, so SSL_do_handshake (or the first read or write) sends the client hello.
    SSL_set_connect_state(c.get());
    return c;
  }

  // Reads on the client until `want` bytes came (the server wrote them
  // already); session tickets are taken in on the way.
  static std::string ClientRead(SSL* client, size_t want) {
    std::string got;
    char buf[4096];
    // Up to 1000 non-blocking reads; failed reads just go round again, so the result may be
    // shorter than `want` and the caller's comparison catches that.
    for (int i = 0; i < 1000 && got.size() < want; ++i) {
      int n = SSL_read(client, buf, sizeof(buf));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // A fresh socket pair for a second connection.
  void Reconnect() {
    // Closes both current ends and opens a new non-blocking pair into server_fd_ and client_fd_.
    TearDown();
    SetUp();
  }

  // Static, so the key files are made once per suite and shared by all tests.
  static std::string* dir_;
  static KeyPair plain_, secret_, other_;
  int server_fd_ = -1;
  int client_fd_ = -1;
};

std::string* TlsTest::dir_ = nullptr;
KeyPair TlsTest::plain_, TlsTest::secret_, TlsTest::other_;

TEST_F(TlsTest, ContextFromCertificateAndKeyFiles) {
  struct Case {
    const char* what;
    std::string cert, key, pass;
    bool ok;
    const char* error_part;
  };
  // Each case says whether creation must succeed and, if not, a piece of text the error must
  // contain.
  const Case cases[] = {
      {"plain key", plain_.cert, plain_.key, "", true, ""},
      {"encrypted key, right pass phrase", secret_.cert, secret_.key, "pass phrase 1", true, ""},
      {"encrypted key, wrong pass phrase", secret_.cert, secret_.key, "pass phrase 2", false,
       "private key"},
      // Must fail at once, never ask on a terminal.
      {"encrypted key, no pass phrase", secret_.cert, secret_.key, "", false, "private key"},
      {"key of another certificate", plain_.cert, other_.key, "", false, "mismatch"},
      {"missing certificate", *dir_ + "/none.pem", plain_.key, "", false, "certificate"},
      {"key file given as certificate", plain_.key, plain_.key, "", false, "certificate"},
  };
  for (const Case& c : cases) {
    TlsContextOptions o;
    o.certificate_file = c.cert;
    o.private_key_file = c.key;
    o.private_key_pass = c.pass;
    std::string error;
    std::unique_ptr<TlsContext> ctx = TlsContext::CreateServer(o, &error);
    // The test passes when success matches the case; the error text is printed on a mismatch.
    EXPECT_EQ(ctx != nullptr, c.ok) << c.what << ": " << error;
    if (!c.ok) {
      // Only failing cases check the text; their `error_part` must appear in the returned error.
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
    }
  }
}

// 33 bytes, one more than the 32-byte limit of the session id context.
TEST_F(TlsTest, SessionIdContextLongerThan32BytesIsRefused) {
  TlsContextOptions o;
  o.certificate_file = plain_.cert;
  o.private_key_file = plain_.key;
  // 33 bytes, one more than the 32 allowed.
  o.session_id_context = std::string(33, 'x');
  std::string error;
  EXPECT_EQ(TlsContext::CreateServer(o, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// The parameter is the client's highest protocol version, TLS 1.2 or 1.3, as instantiated below.
class TlsVersionTest : public TlsTest, public testing::WithParamInterface<int> {};

TEST_P(TlsVersionTest, HandshakeThenDataBothWays) {
  auto ctx = Context(plain_);
  // Client floor 1.0 and ceiling GetParam(): the server's 1.2 floor makes the negotiated version
  // exactly the parameter, as checked just below.
  ClientCtx cctx = MakeClientContext(GetParam());
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(server->handshake_done());
  ASSERT_TRUE(Handshake(*server, client.get())) << server->error_text();
  EXPECT_TRUE(server->handshake_done());
  EXPECT_EQ(server->ProtocolVersion(), GetParam() == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
  EXPECT_FALSE(server->SessionReused());

  TlsStatus st;
  char buf[256];
  // Nothing sent yet: the server waits to read.
  EXPECT_EQ(server->Read(buf, sizeof(buf), &st), 0);
  EXPECT_EQ(st, TlsStatus::kWantRead);

  const std::string greeting = "220 ready\r\n";
  EXPECT_EQ(server->Write(greeting.data(), greeting.size(), &st),
            static_cast<int64_t>(greeting.size()));
  EXPECT_EQ(st, TlsStatus::kOk);
  EXPECT_EQ(ClientRead(client.get(), greeting.size()), greeting);

  // One record read in small pieces: the rest waits inside the layer.
  const std::string line = "USER somebody-with-a-long-name\r\n";
  ASSERT_EQ(SSL_write(client.get(), line.data(), static_cast<int>(line.size())),
            static_cast<int>(line.size()));
  // The 32-byte line arrives as one record; reading 4 leaves 28 decrypted bytes inside the layer,
  // which Pending reports.
  EXPECT_EQ(server->Read(buf, 4, &st), 4);
  EXPECT_EQ(server->Pending(), line.size() - 4);
  EXPECT_EQ(server->Read(buf + 4, sizeof(buf) - 4, &st), static_cast<int64_t>(line.size() - 4));
  EXPECT_EQ(std::string(buf, line.size()), line);
  EXPECT_EQ(server->Pending(), 0u);
}

// A session from one connection is offered on a new socket to the same server context and to one
// with another session id context; only the first resumes.
TEST_P(TlsVersionTest, SecondConnectionResumesTheSessionOfTheSameContext) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(GetParam());
  std::unique_ptr<SSL_SESSION, SessionFree> session;
  {
    Client client = NewClient(cctx.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    ASSERT_TRUE(Handshake(*server, client.get()));
    TlsStatus st;
    ASSERT_EQ(server->Write("x", 1, &st), 1);
    // Reading also takes in any session tickets sent after the handshake, without which a TLS 1.3
    // client would hold no resumable session.
    ASSERT_EQ(ClientRead(client.get(), 1), "x");  // takes the tickets in too
    // get1 takes a reference of its own, so the session outlives the client freed at the end of
    // this block.
    session.reset(SSL_get1_session(client.get()));
    ASSERT_NE(session, nullptr);
    // A client that drops a connection without its close notify marks the
    // session spent; a well-behaved one closes first.
    SSL_shutdown(client.get());
    ASSERT_EQ(SSL_SESSION_is_resumable(session.get()), 1);
  }
  struct Case {
    const char* what;
    bool same_context;
    bool reused;
  };
  const Case cases[] = {{"same context", true, true}, {"another context", false, false}};
  // The same certificate but the session id context "another-service", so the earlier session does
  // not match it.
  auto other_ctx = Context(plain_, "", "another-service");
  for (const Case& c : cases) {
    Reconnect();
    Client client = NewClient(cctx.get());
    // The session is offered before the handshake, as the client hello must carry it.
    SSL_set_session(client.get(), session.get());
    auto server =
        TlsConnection::CreateServer(c.same_context ? *ctx : *other_ctx, server_fd_, nullptr);
    ASSERT_TRUE(Handshake(*server, client.get())) << c.what << ": " << server->error_text();
    EXPECT_EQ(server->SessionReused(), c.reused) << c.what;
    EXPECT_EQ(SSL_session_reused(client.get()) == 1, c.reused) << c.what;
  }
}

// A per-connection context binds resumption to the one connection whose
// sessions carry it: the data connection of another control connection of
// the same server context cannot resume.
TEST_P(TlsVersionTest, ConnectionContextLimitsResumptionToItsOwnSessions) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(GetParam());
  std::unique_ptr<SSL_SESSION, SessionFree> session;
  {
    Client client = NewClient(cctx.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    // A per-connection context of 26 bytes, within the 32 allowed, set before the handshake.
    ASSERT_TRUE(server->SetSessionIdContext("orvel-ftp-0123456789abcdef"));
    ASSERT_TRUE(Handshake(*server, client.get()));
    TlsStatus st;
    ASSERT_EQ(server->Write("x", 1, &st), 1);
    ASSERT_EQ(ClientRead(client.get(), 1), "x");
    session.reset(SSL_get1_session(client.get()));
    ASSERT_NE(session, nullptr);
    SSL_shutdown(client.get());
  }
  struct Case {
    const char* what;
    const char* context;  // nullptr: the server context's own
    bool reused;
  };
  // Only a server connection carrying the same per-connection context resumes; a different one or
  // none at all gives a full handshake.
  const Case cases[] = {{"same connection context", "orvel-ftp-0123456789abcdef", true},
                        {"another connection's context", "orvel-ftp-fedcba9876543210", false},
                        {"the shared context", nullptr, false}};
  for (const Case& c : cases) {
    Reconnect();
    Client client = NewClient(cctx.get());
    SSL_set_session(client.get(), session.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    if (c.context != nullptr) {
      ASSERT_TRUE(server->SetSessionIdContext(c.context));
    }
    ASSERT_TRUE(Handshake(*server, client.get())) << c.what << ": " << server->error_text();
    EXPECT_EQ(server->SessionReused(), c.reused) << c.what;
  }
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  // On the last case's socket, without a handshake: 33 bytes is refused and returns false.
  EXPECT_FALSE(server->SetSessionIdContext(std::string(33, 'x')));
}

TEST_P(TlsVersionTest, BulkWritesFillTheSocketAndTheCloseNotifyComesLast) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(GetParam());
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  // 3 MiB whose bytes depend on position, so a lost, repeated or reordered record changes the
  // received content.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 5000);
  TlsStatus st = TlsStatus::kOk;
  // Nobody reads: one call writes record after record until the socket is
  // full, then the next one waits.
  int64_t first = server->WriteBulk(data.data(), data.size(), false, &st);
  // Above one 16384-byte record, so one call wrote several records; below the total, since nobody
  // reads and the socket fills.
  ASSERT_GT(first, 16384);
  ASSERT_LT(first, static_cast<int64_t>(data.size()));
  size_t sent = static_cast<size_t>(first);
  // Straight after a full socket nothing more goes: 0 with kWantWrite.
  EXPECT_EQ(server->WriteBulk(data.data() + sent, data.size() - sent, false, &st), 0);
  EXPECT_EQ(st, TlsStatus::kWantWrite);
  std::string received;
  char buf[16384];
  // Writing and reading alternate; the bound of 100000 rounds keeps a stall from hanging the test.
  for (int i = 0; i < 100000 && received.size() < data.size(); ++i) {
    if (sent < data.size()) {
      // Each round copies the next 256 KiB to a new address; more_follows stays set until the last
      // slice, so only that slice's final record is pushed out at once.
      std::string rest = data.substr(sent, 256 * 1024);  // a moved buffer each time
      int64_t n =
          server->WriteBulk(rest.data(), rest.size(), sent + rest.size() < data.size(), &st);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        ASSERT_EQ(st, TlsStatus::kWantWrite);
      }
    }
    int n = SSL_read(client.get(), buf, sizeof(buf));
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  }
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  // Ours goes out after the last record; the peer's has not come.
  EXPECT_EQ(server->Shutdown(), TlsStatus::kWantRead);
  // The client reads the close notify as 0 with SSL_ERROR_ZERO_RETURN; its SSL_shutdown then
  // returns 1 since both notifies are out, and the server's next Shutdown finishes.
  EXPECT_EQ(SSL_read(client.get(), buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(client.get(), 0), SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(SSL_shutdown(client.get()), 1);
  EXPECT_EQ(server->Shutdown(), TlsStatus::kOk);
}

// Test names end in Tls12 or Tls13 instead of the raw version numbers.
INSTANTIATE_TEST_SUITE_P(Versions, TlsVersionTest, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == TLS1_3_VERSION ? "Tls13" : "Tls12");
                         });

TEST_F(TlsTest, NoSessionTicketsLeaveNothingUnreadAfterTheHandshake) {
  // An uploading client never reads: whatever the server sends after the
  // handshake stays in its socket.
  for (bool tickets : {true, false}) {
    Reconnect();
    auto ctx = Context(plain_);
    // TLS 1.3, where the server sends session tickets after the handshake has finished.
    ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
    Client client = NewClient(cctx.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    if (!tickets) server->SendNoSessionTickets();
    ASSERT_TRUE(Handshake(*server, client.get()));
    char byte;
    // Peeks at the raw client socket, so a waiting byte is seen without being consumed: bytes are
    // there only when tickets were sent.
    bool unread = ::recv(client_fd_, &byte, 1, MSG_PEEK) == 1;
    EXPECT_EQ(unread, tickets) << "tickets=" << tickets;
  }
}

TEST_F(TlsTest, EncryptedKeyServesAfterLoading) {
  auto ctx = Context(secret_, "pass phrase 1");
  ASSERT_NE(ctx, nullptr);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  EXPECT_TRUE(Handshake(*server, client.get())) << server->error_text();
}

// The client offers at most TLS 1.1, below the server's floor of 1.2, so the handshake must fail
// with the error recorded.
TEST_F(TlsTest, ClientBelowTls12IsRefused) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_1_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  EXPECT_FALSE(Handshake(*server, client.get()));
  EXPECT_FALSE(server->handshake_done());
  EXPECT_FALSE(server->error_text().empty());
  EXPECT_NE(server->last_error_code(), 0);
}

TEST_F(TlsTest, PartialWritesContinueFromAMovedBuffer) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  size_t sent = 0;
  TlsStatus st = TlsStatus::kOk;
  // Nobody reads: writes go out in part until the layer waits.
  int64_t first = server->Write(data.data(), data.size(), &st);
  ASSERT_GT(first, 0);
  ASSERT_LT(first, static_cast<int64_t>(data.size()));
  sent = static_cast<size_t>(first);
  // Keeps writing until the status leaves kOk (the socket is full), with at most 1000 calls.
  for (int i = 0; i < 1000 && st == TlsStatus::kOk; ++i) {
    int64_t n = server->Write(data.data() + sent, data.size() - sent, &st);
    if (n > 0) sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(st, TlsStatus::kWantWrite);
  EXPECT_LT(sent, data.size());
  std::string received;
  char buf[16384];
  for (int i = 0; i < 100000 && received.size() < data.size(); ++i) {
    if (sent < data.size()) {
      // The rest goes from a fresh copy each time, as a caller that moved
      // its buffer would do.
      std::string rest = data.substr(sent);
      int64_t n = server->Write(rest.data(), rest.size(), &st);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        ASSERT_EQ(st, TlsStatus::kWantWrite);
      }
    }
    int n = SSL_read(client.get(), buf, sizeof(buf));
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST_F(TlsTest, BulkWriteOnAClosedSocketFails) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  TlsStatus st;
  ASSERT_EQ(server->WriteBulk("226", 3, false, &st), 3);
  EXPECT_EQ(ClientRead(client.get(), 3), "226");
  // Freeing the client sends nothing; closing its socket makes the server's later writes fail.
  client.reset();
  ::close(client_fd_);
  client_fd_ = -1;
  std::string block(256 * 1024, 'x');
  int64_t n = 0;
  // Up to 10 blocks of 256 KiB, stopping at the first -1; a block may still be taken before the
  // failure shows.
  for (int i = 0; i < 10 && n >= 0; ++i)
    n = server->WriteBulk(block.data(), block.size(), false, &st);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(st, TlsStatus::kFailed);
  EXPECT_FALSE(server->error_text().empty());
  // After the failure the connection counts as broken: Shutdown sends nothing and reports kFailed.
  EXPECT_EQ(server->Shutdown(), TlsStatus::kFailed);
}

TEST_F(TlsTest, CleanCloseFromThePeer) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  // 0 means the client's close notify went out and the server's has not yet arrived.
  EXPECT_EQ(SSL_shutdown(client.get()), 0);  // close notify sent
  char buf[64];
  TlsStatus st;
  EXPECT_EQ(server->Read(buf, sizeof(buf), &st), 0);
  EXPECT_EQ(st, TlsStatus::kClosed);
  // Both close notifies are out now: our side finishes at once.
  EXPECT_TRUE(server->ShutdownAttempts(5));
}

// A data connection that resumed the control connection's session ends with a plain end of stream;
// reads end with kClosed and the session still resumes afterwards.
TEST_F(TlsTest, EndOfStreamWithoutCloseNotifyEndsReadsAndKeepsTheSession) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_2_VERSION);
  std::unique_ptr<SSL_SESSION, SessionFree> session;
  {
    Client client = NewClient(cctx.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    ASSERT_TRUE(Handshake(*server, client.get()));
    session.reset(SSL_get1_session(client.get()));
    SSL_shutdown(client.get());
    Reconnect();  // the first connection stays open, as a control connection does
    Client data_client = NewClient(cctx.get());
    SSL_set_session(data_client.get(), session.get());
    auto data_server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    ASSERT_TRUE(Handshake(*data_server, data_client.get()));
    EXPECT_TRUE(data_server->SessionReused());
    const char block[] = "last block";
    ASSERT_EQ(SSL_write(data_client.get(), block, 10), 10);
    // The client drops the socket without a close notify (and keeps its
    // own copy of the session usable).
    SSL_set_shutdown(data_client.get(), SSL_SENT_SHUTDOWN);
    data_client.reset();
    ::close(client_fd_);
    client_fd_ = -1;
    char buf[64];
    TlsStatus st;
    // The 10 data bytes come first; only the next read sees the end of stream, as 0 with kClosed.
    EXPECT_EQ(data_server->Read(buf, sizeof(buf), &st), 10);
    EXPECT_EQ(data_server->Read(buf, sizeof(buf), &st), 0);
    EXPECT_EQ(st, TlsStatus::kClosed);
  }
  // The next data connection still resumes.
  Reconnect();
  Client client = NewClient(cctx.get());
  SSL_set_session(client.get(), session.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  EXPECT_TRUE(server->SessionReused());
}

TEST_F(TlsTest, ShutdownSendsCloseNotifyAndWaitsForThePeers) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_2_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  // The peer says nothing: attempts run out without a finished close.
  EXPECT_FALSE(server->ShutdownAttempts(3));
  char buf[16];
  EXPECT_EQ(SSL_read(client.get(), buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(client.get(), 0), SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(SSL_shutdown(client.get()), 1);
  EXPECT_EQ(server->Shutdown(), TlsStatus::kOk);
}

TEST_F(TlsTest, PeerThatVanishesBreaksTheHandshake) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  // One client step puts the client hello on the socket.
  SSL_do_handshake(client.get());  // the client hello goes out
  // The server answers the hello and then waits for the client's next flight.
  EXPECT_EQ(server->HandshakeStep(), TlsStatus::kWantRead);
  client.reset();
  ::close(client_fd_);
  client_fd_ = -1;
  TlsStatus st = TlsStatus::kWantRead;
  // Steps until the status leaves kWantRead, at most 10; the closed peer must turn into kFailed.
  for (int i = 0; i < 10 && st == TlsStatus::kWantRead; ++i) st = server->HandshakeStep();
  EXPECT_EQ(st, TlsStatus::kFailed);
  EXPECT_FALSE(server->error_text().empty());
  // Nothing is sent on a broken connection.
  EXPECT_EQ(server->Shutdown(), TlsStatus::kFailed);
}

// Plain FTP commands where a client hello belongs: the first handshake step fails, with no OpenSSL
// client involved.
TEST_F(TlsTest, GarbageInsteadOfAClientHelloFails) {
  auto ctx = Context(plain_);
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  const char junk[] = "USER anonymous\r\nPASS x\r\n";
  // sizeof less one leaves out the string's terminating NUL.
  ASSERT_EQ(::write(client_fd_, junk, sizeof(junk) - 1), static_cast<ssize_t>(sizeof(junk) - 1));
  EXPECT_EQ(server->HandshakeStep(), TlsStatus::kFailed);
  EXPECT_NE(server->last_error_code(), 0);
  EXPECT_FALSE(server->error_text().empty());
}

// ---------------------------------------------------------------------------
// The file sender.

// A file of `size` bytes in the test folder with its contents.
std::string WriteTestFile(const std::string& path, size_t size) {
  // Bytes follow the pattern i*31 + i/7000, so ranges at different offsets differ.
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 7000);
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty string on a failed open; the callers' size checks catch that.
  if (f == nullptr) return std::string();
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return data;
}

// Sends [first, first + count) of a file while the client reads, with the
// reader pausing for stretches so the socket fills (a peer that stops
// reading for a while); every byte must come once, in order, and the
// sender must report the end of the file where the file ends.
TEST_P(TlsVersionTest, FileSenderDeliversExactRangesOfOddSizes) {
  struct Case {
    const char* what;
    size_t file_size;
    int64_t first;
    int64_t count;    // -1: to the end of the file
    size_t capacity;  // the caller's buffer
  };
  // Sizes and buffers around the 16384-byte record, odd buffer capacities that split records, and
  // ranges that start or end inside the file.
  const Case cases[] = {
      {"empty file", 0, 0, -1, 65536},
      {"one byte", 1, 0, -1, 65536},
      {"one record less one", 16383, 0, -1, 16384},
      {"one record", 16384, 0, -1, 16384},
      {"one record and one", 16385, 0, -1, 16384},
      {"odd size, odd buffer", (1 << 20) + 7, 0, -1, 40001},
      {"middle range", (1 << 20) + 7, 5, 700001, 65536},
      {"range to the end", 300000, 123457, -1, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reconnect();
    const std::string path = *dir_ + "/send.bin";
    const std::string data = WriteTestFile(path, c.file_size);
    ASSERT_EQ(data.size(), c.file_size);
    FileHandle file = FileHandle::Open(path, FileOpenMode::kRead);
    ASSERT_TRUE(file.valid());
    auto ctx = Context(plain_);
    ClientCtx cctx = MakeClientContext(GetParam());
    Client client = NewClient(cctx.get());
    auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
    ASSERT_TRUE(Handshake(*server, client.get()));
    std::vector<uint8_t> buffer(c.capacity);
    TlsFileSender sender(*server, file, buffer.data(), buffer.size());
    // `end` is exclusive: the file size for -1 counts, else first plus count.
    const int64_t end = c.count < 0 ? static_cast<int64_t>(c.file_size) : c.first + c.count;
    int64_t offset = c.first;
    bool full_seen = false;
    std::string received;
    char buf[16384];
    for (int i = 0; i < 200000 && offset < end; ++i) {
      TlsStatus st;
      // Asks each time for the whole remaining range; the sender moves as much as the socket
      // takes.
      int64_t n = sender.Send(offset, static_cast<size_t>(end - offset), &st);
      if (n > 0) {
        offset += n;
      } else {
        // Before the range ends no Send may return 0, and a failure must be a full socket, never a
        // file or connection error.
        ASSERT_EQ(n, -1);
        ASSERT_EQ(st, TlsStatus::kWantWrite);
        EXPECT_FALSE(sender.file_failed());
        full_seen = true;
      }
      // The reader pauses for stretches of sends.
      if ((i / 8) % 2 == 1 || n < 0) {
        int r = SSL_read(client.get(), buf, sizeof(buf));
        if (r > 0) received.append(buf, static_cast<size_t>(r));
      }
    }
    ASSERT_EQ(offset, end);
    TlsStatus st;
    if (c.count < 0) {
      // Only for ranges to the end of the file: a Send at the file's end returns 0.
      EXPECT_EQ(sender.Send(offset, 1 << 20, &st), 0);  // the end of the file
    }
    // Takes in what is still in the socket after the last Send.
    received += ClientRead(client.get(), static_cast<size_t>(end - c.first) - received.size());
    ASSERT_EQ(received.size(), static_cast<size_t>(end - c.first));
    EXPECT_TRUE(received == data.substr(static_cast<size_t>(c.first), received.size()));
    // Only the files above 1 MiB must have filled the socket at least once.
    if (c.file_size > (1 << 20)) {
      EXPECT_TRUE(full_seen) << "the socket never filled";
    }
    ::unlink(path.c_str());
  }
}

TEST_F(TlsTest, FileSenderTellsAFailedFileFromAFailedConnection) {
  auto ctx = Context(plain_);
  ClientCtx cctx = MakeClientContext(TLS1_3_VERSION);
  Client client = NewClient(cctx.get());
  auto server = TlsConnection::CreateServer(*ctx, server_fd_, nullptr);
  ASSERT_TRUE(Handshake(*server, client.get()));
  const std::string path = *dir_ + "/fail.bin";
  ASSERT_EQ(WriteTestFile(path, 5000).size(), 5000u);
  std::vector<uint8_t> buffer(65536);
  TlsStatus st;
  {
    // A handle that cannot read.
    FileHandle unreadable = FileHandle::Open(path, FileOpenMode::kAppend);
    ASSERT_TRUE(unreadable.valid());
    TlsFileSender sender(*server, unreadable, buffer.data(), buffer.size());
    // Reading the file fails before anything is written, so the connection stays usable for the
    // next sender.
    EXPECT_EQ(sender.Send(0, 5000, &st), -1);
    EXPECT_EQ(st, TlsStatus::kFailed);
    EXPECT_TRUE(sender.file_failed());
  }
  FileHandle file = FileHandle::Open(path, FileOpenMode::kRead);
  TlsFileSender sender(*server, file, buffer.data(), buffer.size());
  ASSERT_EQ(sender.Send(0, 100, &st), 100);
  // The first 100 bytes follow the same pattern, so a 100-byte test file supplies the expected
  // text.
  EXPECT_EQ(ClientRead(client.get(), 100), WriteTestFile(*dir_ + "/expect.bin", 100));
  ::unlink((*dir_ + "/expect.bin").c_str());
  client.reset();
  ::close(client_fd_);
  client_fd_ = -1;
  int64_t n = 0;
  // The offset moves only by a positive count; the loop stops at the first -1 or at the file's
  // end.
  for (int64_t offset = 100; offset < 5000 && n >= 0; offset += n > 0 ? n : 0) {
    n = sender.Send(offset, static_cast<size_t>(5000 - offset), &st);
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(st, TlsStatus::kFailed);
  // A failed connection leaves file_failed false, which tells it apart from a file that cannot be
  // read.
  EXPECT_FALSE(sender.file_failed());
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace orvel::platform
