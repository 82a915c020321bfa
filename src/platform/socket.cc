// Sockets on BSD sockets and poll(). Every call retries EINTR; sends pass
// MSG_NOSIGNAL, and sendfile(), which takes no flags, blocks SIGPIPE in the
// calling thread around the call and swallows one it raised (unless the
// process ignores SIGPIPE, as the server does).
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/net_sockaddr.h"
#include "platform/poll_retry.h"

namespace orvel::platform {
namespace {

// Both names are checked because a system may give them different values.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// accept() errors that concern only the connection being taken (it died in
// the queue, or the network under it failed); the next one may be fine.
bool IsDeadPendingConnection(int error) {
  // accept() retries these instead of reporting them, so one broken pending connection never stops
  // a listener's accept loop.
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// poll() on one descriptor, with EINTR retried against the remaining time.
// Returns the revents, 0 on timeout, -1 when poll failed.
int PollOne(int fd, short events, int timeout_ms) {
  pollfd p{};
  p.fd = fd;
  p.events = events;
  // PollRetrying shortens the timeout after each EINTR, so the total wait stays within
  // `timeout_ms`.
  int n = PollRetrying(&p, 1, timeout_ms);
  if (n > 0) return p.revents;
  return n == 0 ? 0 : -1;
}

// Set once the process ignores SIGPIPE; the guard below then has nothing to
// do, which saves four system calls on every sendfile() of a download.
std::atomic<bool> g_pipe_signal_ignored{false};

// Blocks SIGPIPE in this thread for its lifetime; Consume() takes away a
// SIGPIPE the guarded call raised, so it is never delivered.
class SigpipeGuard {
 public:
  // The relaxed load is enough: a stale false only costs the guard's system calls, and a SIGPIPE
  // it catches is still consumed.
  SigpipeGuard() : active_(!g_pipe_signal_ignored.load(std::memory_order_relaxed)) {
    if (!active_) return;
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE already pending before the call was not raised by it, so Consume leaves it alone.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  // Restoring the saved mask delivers nothing of ours, because Consume has already taken any
  // SIGPIPE the call raised.
  ~SigpipeGuard() {
    if (active_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  // Some kernels (gVisor) raise SIGPIPE even with a partly successful
  // result, so this looks after every call, not only after EPIPE.
  void Consume() {
    // Consume runs after every sendfile(), including interrupted ones, so each raised SIGPIPE is
    // taken before the mask is restored.
    if (!active_ || was_pending_) return;  // nothing raised, or not ours to take
    // errno is saved so that the caller still sees the send's own error after sigpending and
    // sigtimedwait.
    int saved = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      // A zero timeout takes the pending SIGPIPE without waiting; only EINTR is retried.
      while (::sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    errno = saved;
  }

 private:
  // Holds only SIGPIPE; it is used both to block the signal and to take it with sigtimedwait.
  sigset_t pipe_set_;
  const bool active_;
  // Only filled when active_; the destructor restores it.
  sigset_t old_mask_;
  bool was_pending_ = false;
};

Socket CreateSocket(int family, int type) {
  int af = SystemFamily(family);
  // An unknown family fails with EAFNOSUPPORT before socket() is called, and the result is an
  // invalid Socket.
  if (af == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return Socket(-1);
  }
  return Socket(::socket(af, type | SOCK_CLOEXEC, 0));
}

}  // namespace

// The ranges are inclusive at both ends: with (9000, 9010), ports 9000 and 9010 are both reserved.
bool LocalPortRange::Reserved(uint16_t port) const {
  for (const auto& r : reserved) {
    if (port >= r.first && port <= r.second) return true;
  }
  return false;
}

namespace {

// One port number of the system's texts: digits only, 1..65535.
bool ParsePort(std::string_view text, uint16_t* out) {
  // At most five digits keeps `v` below 100000, so the uint32_t cannot overflow. "00080" is
  // accepted as 80, while "0" and "65536" are refused.
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Only the front drops spaces and tabs; the back also drops a trailing newline, such as the one
// the /proc files end with.
std::string_view Trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
  return t;
}

// A missing or unreadable file gives an empty string, which the parser turns into a failure or no
// reservations.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

}  // namespace

bool ParseLocalPortRange(std::string_view range_text, std::string_view reserved_text,
                         LocalPortRange* out) {
  // "1024 65535\n" splits at the first blank, and Trim on the second part skips any further
  // blanks, giving low 1024 and high 65535.
  std::string_view r = Trim(range_text);
  size_t gap = r.find_first_of(" \t");
  if (gap == std::string_view::npos) return false;
  LocalPortRange parsed;
  if (!ParsePort(Trim(r.substr(0, gap)), &parsed.low) ||
      !ParsePort(Trim(r.substr(gap)), &parsed.high) || parsed.low > parsed.high) {
    return false;
  }
  std::string_view list = Trim(reserved_text);
  // "8080, 9000-9010" yields (8080, 8080) and (9000, 9010). Parts around a dash are not trimmed,
  // so "9000 - 9010" is dropped.
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    size_t dash = item.find('-');
    uint16_t a = 0;
    uint16_t b = 0;
    // A single port is stored as a one-port range.
    bool ok = dash == std::string_view::npos
                  ? ParsePort(item, &a) && ParsePort(item, &b)
                  : ParsePort(item.substr(0, dash), &a) && ParsePort(item.substr(dash + 1), &b);
    // A list the system would not have written reserves nothing.
    if (ok && a <= b) parsed.reserved.emplace_back(a, b);
  }
  *out = std::move(parsed);
  return true;
}

const LocalPortRange& SystemLocalPortRange() {
  // The static is built once, on first use, and C++ makes that initialisation thread-safe; later
  // changes to the /proc files are not seen.
  static const LocalPortRange range = [] {
    LocalPortRange r;
    // If the range text does not parse, `r` stays as it was constructed.
    ParseLocalPortRange(ReadSmallFile("/proc/sys/net/ipv4/ip_local_port_range"),
                        ReadSmallFile("/proc/sys/net/ipv4/ip_local_reserved_ports"), &r);
    return r;
  }();
  return range;
}

Socket::~Socket() { Close(); }

// last_error_ is atomic, so it is copied with load(); the moved-from socket keeps its own value
// but gets descriptor -1.
Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), last_error_(other.last_error_.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor this socket already holds is closed before it takes the other's.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    last_error_ = other.last_error_.load();
  }
  return *this;
}

Socket Socket::CreateTcp(int family) {
  Socket s = CreateSocket(family, SOCK_STREAM);
  // Records why creation failed, so a caller can read it from the invalid socket.
  if (!s.valid()) s.last_error_ = errno;
  return s;
}

Socket Socket::CreateUdp(int family) {
  Socket s = CreateSocket(family, SOCK_DGRAM);
  if (!s.valid()) s.last_error_ = errno;
  return s;
}

// The caller now owns the descriptor; the destructor will no longer close it.
int Socket::Release() { return std::exchange(fd_, -1); }

void Socket::Close() {
  if (fd_ < 0) return;
  // Not retried on EINTR: Linux has released the descriptor either way.
  ::close(std::exchange(fd_, -1));
}

// Returns false so that callers can write `return Fail();`. It is const because last_error_ can be
// changed from const methods.
bool Socket::Fail() const {
  last_error_ = errno;
  return false;
}

// Would-block is judged from the same errno that is recorded, so the flag and last error always
// agree.
int64_t Socket::FailCount(bool* would_block) const {
  last_error_ = errno;
  if (would_block != nullptr) *would_block = IsWouldBlock(last_error_);
  return -1;
}

bool Socket::SetIntOption(int level, int name, int value) {
  if (::setsockopt(fd_, level, name, &value, sizeof(value)) != 0) return Fail();
  return true;
}

bool Socket::SetNonBlocking(bool on) {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return Fail();
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // The fcntl write is skipped when the flag already has the wanted value.
  if (wanted != flags && ::fcntl(fd_, F_SETFL, wanted) != 0) return Fail();
  return true;
}

bool Socket::SetNoDelay(bool on) { return SetIntOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
bool Socket::SetOobInline(bool on) { return SetIntOption(SOL_SOCKET, SO_OOBINLINE, on ? 1 : 0); }
bool Socket::SetSendBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes); }
bool Socket::SetReceiveBuffer(int bytes) { return SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes); }
bool Socket::SetV6Only(bool on) { return SetIntOption(IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }
bool Socket::SetReuseAddr(bool on) { return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetSendTimeout(int seconds) {
  timeval tv{};
  // Whole seconds only; zero or a negative value gives a zero timeval, meaning no time-out.
  tv.tv_sec = seconds > 0 ? seconds : 0;
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) return Fail();
  return true;
}

bool Socket::Bind(const Endpoint& local) {
  sockaddr_storage ss;
  socklen_t len = ToSockaddr(local, &ss);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fail();
  return true;
}

// Tries ports upward from first_port: with 65534 and five attempts it tries 65534 and 65535, then
// stops and returns 0, with last_error_ from the last Bind.
uint16_t Socket::BindFirstFree(const Endpoint& local, uint16_t first_port, int attempts) {
  if (first_port == 0) {
    last_error_ = EINVAL;
    return 0;
  }
  Endpoint at = local;
  for (int i = 0; i < attempts; ++i) {
    // The sum is formed in 32 bits so it cannot wrap back to low ports.
    uint32_t port = uint32_t{first_port} + static_cast<uint32_t>(i);
    if (port > 65535) break;
    at.port = static_cast<uint16_t>(port);
    if (Bind(at)) return at.port;
  }
  return 0;
}

// A reserved pick is skipped but still uses up an attempt, and the same port may be drawn twice,
// so `attempts` bounds the draws, not the distinct ports.
uint16_t Socket::BindRandomPort(const Endpoint& local, const LocalPortRange& range, int attempts) {
  if (range.low == 0 || range.low > range.high) {
    last_error_ = EINVAL;
    return 0;
  }
  // Each thread has its own generator, seeded once, so concurrent callers share no state.
  thread_local std::minstd_rand rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> pick(range.low, range.high);
  Endpoint at = local;
  for (int i = 0; i < attempts; ++i) {
    auto port = static_cast<uint16_t>(pick(rng));
    if (range.Reserved(port)) continue;
    at.port = port;
    if (Bind(at)) return port;
  }
  return 0;
}

bool Socket::Listen(int backlog) {
  if (::listen(fd_, backlog) != 0) return Fail();
  return true;
}

Socket Socket::Accept(Endpoint* peer, bool* would_block) {
  if (would_block != nullptr) *would_block = false;
  for (;;) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // A nonzero code from DueFault is reported as an accept failure with that error, and it is
    // checked again on every retry.
    if (int fault = DueFault(FaultPoint::kAccept, fd_); fault != 0) {
      last_error_ = fault;
      return Socket();
    }
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      Socket accepted(fd);
      // An address that cannot be converted still yields the accepted socket, with `*peer` reset.
      if (peer != nullptr && !FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, peer)) {
        *peer = Endpoint();
      }
      return accepted;
    }
    int error = errno;
    // A dead pending connection is skipped and the next one is taken; on a non-blocking listener
    // the loop ends with EAGAIN once the queue is empty.
    if (error == EINTR || IsDeadPendingConnection(error)) continue;
    last_error_ = error;
    if (would_block != nullptr) *would_block = IsWouldBlock(error);
    return Socket();
  }
}

ConnectStatus Socket::StartConnect(const Endpoint& remote) {
  sockaddr_storage ss;
  socklen_t len = ToSockaddr(remote, &ss);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0) return ConnectStatus::kConnected;
  // An interrupted connect goes on in the background, like a non-blocking one.
  if (errno == EINPROGRESS || errno == EINTR) return ConnectStatus::kInProgress;
  last_error_ = errno;
  return ConnectStatus::kFailed;
}

// Called once writability is seen; the pending error, if any, becomes last_error_.
bool Socket::FinishConnect() {
  int error = 0;
  socklen_t len = sizeof(error);
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Fail();
  if (error != 0) {
    last_error_ = error;
    return false;
  }
  // No pending error yet may still mean "not finished": ask for the peer.
  sockaddr_storage ss;
  len = sizeof(ss);
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    // ENOTCONN here means the handshake has not finished, so it is reported as EINPROGRESS.
    last_error_ = errno == ENOTCONN ? EINPROGRESS : errno;
    return false;
  }
  return true;
}

bool Socket::Connect(const Endpoint& remote, int timeout_ms) {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return Fail();
  // The connect always runs non-blocking so that `timeout_ms` can bound it; a blocking socket is
  // switched back afterwards.
  bool was_blocking = (flags & O_NONBLOCK) == 0;
  if (was_blocking && !SetNonBlocking(true)) return false;
  bool ok = false;
  switch (StartConnect(remote)) {
    case ConnectStatus::kConnected:
      ok = true;
      break;
    case ConnectStatus::kFailed:
      break;
    case ConnectStatus::kInProgress:
      switch (WaitWritable(timeout_ms)) {
        case WaitResult::kTimeout:
          last_error_ = ETIMEDOUT;
          break;
        case WaitResult::kReady:
        // A poll failure still goes to FinishConnect, which reads the connection's own error from
        // SO_ERROR.
        case WaitResult::kFailed:
          ok = FinishConnect();
          break;
      }
      break;
  }
  if (was_blocking) {
    // Switching blocking mode back must not overwrite the connect's error.
    int saved = last_error_;
    SetNonBlocking(false);
    last_error_ = saved;
  }
  return ok;
}

int64_t Socket::Send(const void* data, size_t len, bool* would_block, bool more) {
  if (would_block != nullptr) *would_block = false;
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  // An injected fault sets errno first, so FailCount reports it and sets `*would_block` just as
  // for a real send failure.
  if (int fault = DueFault(FaultPoint::kSend, fd_); fault != 0) {
    errno = fault;
    return FailCount(would_block);
  }
  for (;;) {
    ssize_t n = ::send(fd_, data, len, flags);
    if (n >= 0) return n;
    if (errno != EINTR) return FailCount(would_block);
  }
}

int64_t Socket::Recv(void* buffer, size_t len, bool* would_block) {
  if (would_block != nullptr) *would_block = false;
  if (int fault = DueFault(FaultPoint::kRecv, fd_); fault != 0) {
    errno = fault;
    return FailCount(would_block);
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, len, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return FailCount(would_block);
  }
}

// Returns the count the FIONREAD ioctl reports, or -1 with last_error_ set.
int64_t Socket::BytesAvailable() {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0) return FailCount(nullptr);
  return count;
}

// Returns the bytes sent; the caller advances `offset` by it, because the kernel's update to the
// local copy is discarded.
int64_t Socket::SendFile(const FileHandle& file, int64_t offset, size_t count, bool* would_block) {
  if (would_block != nullptr) *would_block = false;
  if (offset < 0) {
    last_error_ = EINVAL;
    return -1;
  }
  // The file's fault point is checked before the socket's, so a file fault wins when both are due.
  if (int fault = DueFault(FaultPoint::kFileRead, file.fd()); fault != 0) {
    errno = fault;
    return FailCount(would_block);
  }
  if (int fault = DueFault(FaultPoint::kSend, fd_); fault != 0) {
    errno = fault;
    return FailCount(would_block);
  }
  SigpipeGuard guard;
  for (;;) {
    // The copy is made again on each try, so a retry after EINTR starts at the same offset.
    off_t at = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(fd_, file.fd(), &at, count);
    guard.Consume();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return FailCount(would_block);
  }
}

// Both return false on an invalid socket or a failed shutdown, without recording last_error_.
bool Socket::ShutdownBoth() { return fd_ >= 0 && ::shutdown(fd_, SHUT_RDWR) == 0; }
bool Socket::ShutdownWrite() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

// An address family that FromSockaddr cannot convert is reported as EAFNOSUPPORT.
bool Socket::LocalAddress(Endpoint* out) const {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  if (!FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, out)) {
    last_error_ = EAFNOSUPPORT;
    return false;
  }
  return true;
}

bool Socket::PeerAddress(Endpoint* out) const {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  if (!FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, out)) {
    last_error_ = EAFNOSUPPORT;
    return false;
  }
  return true;
}

// An invalid socket fails at once with EBADF, without calling poll.
WaitResult Socket::WaitReadable(int timeout_ms) const {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return WaitResult::kFailed;
  }
  int r = PollOne(fd_, POLLIN, timeout_ms);
  if (r < 0) {
    Fail();
    return WaitResult::kFailed;
  }
  if (r == 0) return WaitResult::kTimeout;
  if (r & (POLLERR | POLLNVAL)) return WaitResult::kFailed;
  // A hang-up without error is the end of the stream, which a read reports.
  return WaitResult::kReady;
}

WaitResult Socket::WaitWritable(int timeout_ms) const {
  if (fd_ < 0) {
    last_error_ = EBADF;
    return WaitResult::kFailed;
  }
  int r = PollOne(fd_, POLLOUT, timeout_ms);
  if (r < 0) {
    Fail();
    return WaitResult::kFailed;
  }
  if (r == 0) return WaitResult::kTimeout;
  // Unlike reading, a hang-up counts as failure here, since nothing more can be written.
  if (r & (POLLERR | POLLNVAL | POLLHUP)) return WaitResult::kFailed;
  return WaitResult::kReady;
}

// After this, every later SigpipeGuard does nothing; if signal() fails, the guard keeps working.
void IgnoreBrokenPipeSignal() {
  if (::signal(SIGPIPE, SIG_IGN) != SIG_ERR) g_pipe_signal_ignored.store(true);
}

std::string SystemErrorText(int code) {
  char buf[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* text = ::strerror_r(code, buf, sizeof(buf));
  // A null result becomes an empty string.
  return std::string(text != nullptr ? text : "");
}

}  // namespace orvel::platform
