// The request loop of an HTTP session: reading a head within its limits and
// time-outs, the request line and the link, one range, the response head,
// the body in 512 KiB pieces (an unlimited file through sendfile(), or
// through the TLS file sender on HTTPS) with the send time-out and the
// speed limit, keep-alive up to 50 requests, and the HTTP firewall counting
// of failed requests.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_escape.h"
#include "core/log_level.h"
#include "http/format.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_service.h"
#include "http/share_link.h"
#include "platform/clock.h"
#include "platform/session_socket.h"
#include "platform/socket_poll.h"
#include "platform/thread.h"
#include "platform/tls_file_sender.h"

namespace orvel::http {

// Thread-safety: lives on one session thread for one connection, from its
// accept or its claim from the kept-alive set until it ends or goes there.
class SessionLoop {
 public:
  SessionLoop(WL_OrvHttpSvr& service, HttpSessionSlot& slot, RequestRoom& room, bool resumed,
              bool may_hand_over)
      : svc_(service),
        slot_(slot),
        cfg_(service.config_),
        family_(slot.is_ipv4 ? 4 : 6),
        number_(slot.connection_number.load()),
        resumed_(resumed),
        may_hand_over_(may_hand_over && !slot.tls &&
                       service.kept_alive(slot.wake != nullptr).valid()),
        lines_(room.lines),
        plan_(room.plan),
        path_(room.path),
        map_slot_(slot.served_map.load()),
        link_key_(slot.link_key.load()) {}

  // True when the connection went to wait in the kept-alive set.
  bool Run();

 private:
  enum class HeadResult { kHead, kEnd, kTooLarge, kHandedOver };

  // kHead: `*head` views the head inside the slot's head buffer, valid
  // until the next ReadHead (which drops it). kHandedOver: a follow-up of
  // which nothing has come yet; the connection may wait in the set.
  HeadResult ReadHead(bool follow_up, std::string_view* head);
  // This thread took the connection from the kept-alive set: before it may
  // wait, it sees that somebody watches the set.
  void KeepSetWatched();
  // > 0: bytes read; 0: nothing now; -1: the connection ended (`*closed`
  // when the peer closed it). `no_wait`: a plain socket is only asked, its
  // receive time-out not waited.
  int64_t ReadSome(void* buffer, size_t len, bool* closed, bool no_wait = false);
  // Waits until the connection may take bytes; false when it must close
  // (the reason is logged).
  bool WaitToSend();
  // One send: > 0 bytes sent, 0 nothing taken now, -1 failed (logged).
  // With `more` the system may hold the bytes until the next send (a head
  // whose body follows).
  int64_t SendSome(const uint8_t* data, size_t len, bool more = false);
  // Sends `data` whole; false when the connection must close.
  // `*done` (may be null) gets the bytes that went out.
  bool SendAll(std::string_view data, bool more = false, size_t* done = nullptr);
  // Nothing moved for longer than the send time-out.
  bool SendTimedOut() const;
  bool SendBody(int64_t first, int64_t length, bool memory);
  // A small file body without a speed limit on a plain connection goes out
  // with its head in one send. True when head and body were sent; false
  // when this does not apply, or the file gave less than asked (nothing is
  // sent then: the usual path tells the read error), or the send failed
  // (`small_failed_`: the connection ends).
  bool SendSmallWhole(int64_t first, int64_t length, bool memory);
  // The traffic line that tells the head went and the body follows.
  void LogHeadSent(bool memory, int64_t length);
  void CountSent(int64_t n);
  void ReadError(int64_t offset, int64_t wanted);
  void Throttle();
  void BadRequest();
  // After a head that ends the connection (400, 416): the client gets our
  // end of the stream before the socket closes, so what it sent and we did
  // not read cannot turn the close into a reset that loses the head.
  void CloseAfterHead();
  // Reads away, without waiting, what the client sent and was not read;
  // true once the client's end of the stream (or a failure) was met.
  bool DrainReceived();
  void Linger(int64_t length);
  void ShutdownTls();
  void TouchMap();

  WL_OrvHttpSvr& svc_;
  HttpSessionSlot& slot_;
  const HttpServiceConfig& cfg_;
  const int family_;
  const uint32_t number_;
  const bool resumed_;        // claimed from the kept-alive set
  const bool may_hand_over_;  // a plain connection, and the set takes it
  bool look_first_ = resumed_;  // the first head read after the claim
  platform::IpAddress client_;
  // The current request, in the thread's room (RequestRoom).
  HeadLines& lines_;
  ResponsePlan& plan_;
  std::string& path_;
  bool head_held_ = false;  // the slot's head buffer still holds the last head
  int transfer_mode_ = 0;
  // The link of the last request (a resumed connection's from its slot).
  int map_slot_;
  uint64_t link_key_;
  int64_t last_progress_ = 0;   // seconds
  int64_t response_bytes_ = 0;  // body bytes of the current response
  bool tls_wants_read_ = false;
  bool small_failed_ = false;  // SendSmallWhole's send failed
};

bool WL_OrvHttpSvr::ServeConnection(HttpSessionSlot& slot, RequestRoom& room, bool resumed,
                                    bool may_hand_over) {
  SessionLoop loop(*this, slot, room, resumed, may_hand_over);
  return loop.Run();
}

bool SessionLoop::Run() {
  // The listener set the address before it handed the slot over (the
  // release or the thread's start orders it; a claim from the kept-alive
  // set orders it too), and only the serving thread changes it from here
  // on: no lock to read it.
  client_ = slot_.client;
  // A connection claimed from the set goes on with its next request; its
  // wait for that head began when it went there.
  bool resuming = resumed_;
  for (int n = resumed_ ? static_cast<int>(slot_.requests.load()) : 0;; ++n) {
    if (n > 0 && !resuming) {
      slot_.file.reset();
      transfer_mode_ = 0;
      response_bytes_ = 0;
      tls_wants_read_ = false;
      slot_.step = kStepReadingHead;
      // The next head's time-out counts from the end of this response.
      slot_.head_since = platform::Now();
      svc_.LogF(kLogCommands, "Http thread[%d %u]: ipv%d in keep alive mode loop]\r\n",
                slot_.index, number_, family_);
    }
    resuming = false;
    slot_.step = kStepReadingHead;
    std::string_view head;
    const HeadResult read = ReadHead(n > 0, &head);
    if (read == HeadResult::kHandedOver) return true;
    slot_.idle_kept_alive = 0;
    switch (read) {
      case HeadResult::kEnd:
        return false;
      case HeadResult::kTooLarge:
        BadRequest();
        return false;
      case HeadResult::kHead:
      case HeadResult::kHandedOver:
        break;
    }
    if (svc_.LogOn(kLogTraffic)) {
      // Each line of the client's head on a log line of its own behind the
      // session's mark, escaped as FTP's command lines are: a CR or LF the
      // client sends cannot begin a line of the log.
      for (const std::string& line : HeadLogLines(head, kHeadLogLineChars)) {
        svc_.LogF(kLogTraffic, "Http [%d:%u] head: %s\r\n", slot_.index, number_, line.c_str());
      }
    }
    slot_.requests++;
    slot_.step = kStepHeadParsed;

    if (!SplitHeadLines(head, &lines_)) {
      svc_.LogF(kLogCommands, "Http : spilit http head failed [i=%d ipv%d unicode=%u]\r\n",
                slot_.index, family_, number_);
      BadRequest();
      return false;
    }
    const RequestLine request = ParseRequestLine(lines_[0]);
    if (request.kind == RequestKind::kBad) {
      BadRequest();
      return false;
    }
    if (request.kind == RequestKind::kNoPath) {
      if (n == 0) svc_.firewall_->RecordFailure(client_);
      return false;
    }
    if (request.kind == RequestKind::kRoot) {
      last_progress_ = platform::Now();
      SendAll(kCommandOkHead);
      CloseAfterHead();
      return false;
    }
    path_.assign(request.path);

    // The memory link, else a share link.
    const int64_t now = platform::Now();
    const bool memory =
        svc_.memory_link_.TryTake(std::string_view(path_).substr(1), client_, now);
    MapServe serve;
    if (!memory) {
      LinkRequest link;
      if (!ParseLinkPath(path_, &link) ||
          !svc_.map_table_.FindForRequest(link, client_, slot_.index, now, &serve)) {
        BadRequest();
        return false;
      }
      slot_.file = std::move(serve.file);
      slot_.served_map = serve.map_slot;
      slot_.link_key = serve.link_key;
      map_slot_ = serve.map_slot;
      link_key_ = serve.link_key;
      transfer_mode_ = serve.transfer_mode;
      if (svc_.records_started_) {
        (serve.long_time ? svc_.records_->long_map : svc_.records_->short_map)
            .Add(client_, kRecordKindNone);
      }
    }
    const int64_t size = memory ? kMemoryModeBytes : serve.size;
    const std::string_view mime = memory ? std::string_view() : serve.mime_type;
    slot_.mime_type = mime.substr(0, 35);

    const ByteRange range = ParseRange(lines_.lines(), size);
    const bool wanted = memory || !WantsClose(lines_.lines());
    ResponsePlan& plan = plan_;
    PlanResponse(range, mime, size, cfg_.keep_alive, n, wanted, cfg_.shake_code, &plan);
    slot_.step = kStepAnswerChosen;
    slot_.last_code = StatusCodeOfHead(plan.head);
    if (range.kind == RangeKind::kBad) {
      BadRequest();
      return false;
    }
    if (svc_.records_started_ && !cfg_.record_loginip) {
      (family_ == 6 ? svc_.records_->visitor_ipv6 : svc_.records_->visitor_ipv4)
          .Add(client_, kRecordKindNone);
    }
    const bool file_response = range.kind != RangeKind::kUnsatisfiable;
    if (file_response && n == 0) svc_.firewall_->ResetTries(client_);
    // Every read and send of the body names its offset: no seek.
    if (svc_.LogOn(kLogTraffic)) {
      svc_.LogF(kLogTraffic, "Http [%d:%u mode:%d] response:%s\r\n%s", slot_.index, number_,
                memory ? 1 : 0, memory ? "(memory mode)" : "(disk mode)", plan.head.c_str());
    }
    last_progress_ = platform::Now();
    if (plan.close_after_head || !SendSmallWhole(plan.first, plan.length, memory)) {
      if (small_failed_) return false;
      // A head whose body follows leaves with the body's first bytes.
      if (!SendAll(plan.head, !plan.close_after_head && plan.length > 0)) return false;
      if (plan.close_after_head) {
        CloseAfterHead();
        return false;
      }
      slot_.step = kStepHeadSent;
      LogHeadSent(memory, plan.length);
      if (!SendBody(plan.first, plan.length, memory)) return false;
    }
    slot_.last_activity = platform::Now();
    if (plan.keep_alive && cfg_.keep_alive && n < kMaxRequestsPerConnection) continue;
    if (!memory) {
      // A plain client that asked for the close reads its response to the
      // end and closes too: what it sent beyond the request is read away
      // without a wait, so the close cannot turn into a reset, and the
      // socket closes at once. Otherwise the client gets time to close
      // first.
      if (!wanted && !slot_.tls) {
        DrainReceived();
      } else {
        Linger(plan.length);
      }
    }
    ShutdownTls();
    if (!memory) {
      svc_.LogF(kLogTraffic, "Http [%d:%u] end of file [%" PRId64 "]\r\n", slot_.index, number_,
                response_bytes_);
    }
    return false;
  }
}

// ---------------------------------------------------------------------------
// Reading.

SessionLoop::HeadResult SessionLoop::ReadHead(bool follow_up, std::string_view* head) {
  // The last head was served: what followed it stays for this one.
  if (head_held_) slot_.head.DropHead();
  head_held_ = false;
  const int64_t limit = HeadTimeoutSeconds(follow_up);
  const bool tls = slot_.tls != nullptr;
  // Waiting for a follow-up with nothing of it yet: the slot may be asked
  // back when slots run short (idle since it went into the set, when it
  // comes from there).
  if (slot_.idle_kept_alive.load() == 0) slot_.idle_tick = platform::TickMs();
  slot_.idle_kept_alive = follow_up && slot_.head.size() == 0 ? 1 : 0;
  bool read_first = !follow_up;
  // A connection claimed from the set was ready: it reads before it may go
  // back there.
  bool look_first = look_first_;
  look_first_ = false;
  for (;;) {
    switch (slot_.head.state()) {
      case HeadBuffer::State::kComplete:
        *head = slot_.head.PeekHead();
        head_held_ = true;
        return HeadResult::kHead;
      case HeadBuffer::State::kTooLarge:
        return HeadResult::kTooLarge;
      case HeadBuffer::State::kIncomplete:
        break;
    }
    if (slot_.closing.load()) return HeadResult::kEnd;
    // A plain follow-up of which nothing has come waits in the kept-alive
    // set rather than in this thread, while its head wait lasts.
    bool to_set = false;
    if (may_hand_over_ && follow_up && slot_.head.size() == 0) {
      const int64_t now = platform::Now();
      if (now < slot_.head_since.load()) slot_.head_since = now;
      to_set = now - slot_.head_since.load() <= limit;
    }
    if (to_set && !look_first) return HeadResult::kHandedOver;
    look_first = false;
    if (!to_set) KeepSetWatched();
    // A plain connection's socket blocks in the read itself for up to
    // kHeadWaitMs (its receive time-out, set on the listener): one call
    // per head instead of a wait and a read. On TLS a new connection's
    // first head has mostly arrived with it: read before waiting.
    bool ready = !tls || slot_.tls->Pending() > 0 || read_first;
    read_first = false;
    if (!ready) ready = slot_.socket.WaitReadable(kHeadWaitMs) != platform::WaitResult::kTimeout;
    if (ready) {
      bool closed = false;
      const size_t room = std::min(slot_.head.room(), kTransferChunkBytes);
      int64_t n = ReadSome(slot_.buffer, room, &closed, to_set);
      if (n > 0) {
        slot_.head.Append(std::string_view(reinterpret_cast<const char*>(slot_.buffer),
                                           static_cast<size_t>(n)));
        slot_.head_bytes = slot_.head.size();
        slot_.idle_kept_alive = 0;
        slot_.last_activity = platform::Now();
        continue;
      }
      if (n < 0) {
        if (tls) {
          svc_.LogF(kLogCommands,
                    "Http ssl: read data closed by remote [i=%d ipv%d unicode=%u]\r\n",
                    slot_.index, family_, number_);
        }
        return HeadResult::kEnd;
      }
      // Claimed, but nothing came after all: back to the set.
      if (to_set) return HeadResult::kHandedOver;
    }
    const int64_t now = platform::Now();
    // A clock set back makes the wait begin now.
    if (now < slot_.last_activity.load()) slot_.last_activity = now;
    if (now < slot_.head_since.load()) slot_.head_since = now;
    // The time-out counts from the start of the wait, not from the last
    // byte: a client sending a byte now and then cannot hold the slot.
    if (now - slot_.head_since.load() > limit) {
      svc_.LogF(kLogCommands,
                tls ? "Http ssl: read http data timeout [i=%d ipv%d unicode=%u]\r\n"
                    : "Http : receive http head timeout [i=%d ipv%d unicode=%u]\r\n",
                slot_.index, family_, number_);
      slot_.socket.ShutdownBoth();
      if (!follow_up) svc_.firewall_->RecordFailure(client_);
      return HeadResult::kEnd;
    }
  }
}

int64_t SessionLoop::ReadSome(void* buffer, size_t len, bool* closed, bool no_wait) {
  *closed = false;
  if (slot_.tls) {
    for (int attempt = 0; attempt < kTlsReadRetries; ++attempt) {
      platform::TlsStatus status;
      int64_t n = slot_.tls->Read(buffer, len, &status);
      if (n > 0) return n;
      if (status == platform::TlsStatus::kWantRead || status == platform::TlsStatus::kWantWrite) {
        continue;
      }
      *closed = status == platform::TlsStatus::kClosed;
      return -1;
    }
    return 0;
  }
  bool would_block = false;
  int64_t n = no_wait ? platform::RecvNoWait(slot_.socket, buffer, len, &would_block)
                      : slot_.socket.Recv(buffer, len, &would_block);
  if (n > 0) return n;
  if (n < 0 && would_block) return 0;
  *closed = n == 0;
  return -1;
}

void SessionLoop::KeepSetWatched() {
  if (resumed_) svc_.kept_alive(slot_.wake != nullptr).KeepWatched();
}

// ---------------------------------------------------------------------------
// Sending.

bool SessionLoop::SendTimedOut() const {
  const int64_t limit = SendTimeoutSeconds(cfg_.send_timeout_seconds, transfer_mode_);
  return platform::Now() - last_progress_ > limit;
}

void SessionLoop::TouchMap() {
  if (map_slot_ >= 0) svc_.map_table_.TouchAfterSendTimeout(map_slot_, link_key_, platform::Now());
}

bool SessionLoop::WaitToSend() {
  KeepSetWatched();
  for (;;) {
    if (slot_.closing.load()) return false;
    slot_.step = kStepWaitingToSend;
    platform::WaitResult w = tls_wants_read_ ? slot_.socket.WaitReadable(kSendWaitMs)
                                             : slot_.socket.WaitWritable(kSendWaitMs);
    // A failed socket is reported by the send itself.
    if (w != platform::WaitResult::kTimeout) return true;
    if (platform::Now() < last_progress_) last_progress_ = platform::Now();
    if (SendTimedOut()) {
      TouchMap();
      svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send time out , disconnect\r\n", slot_.index,
                number_);
      return false;
    }
  }
}

int64_t SessionLoop::SendSome(const uint8_t* data, size_t len, bool more) {
  slot_.step = kStepSending;
  if (slot_.tls) {
    platform::TlsStatus status;
    int64_t n = more ? slot_.tls->WriteBulk(data, len, true, &status)
                     : slot_.tls->Write(data, len, &status);
    tls_wants_read_ = status == platform::TlsStatus::kWantRead;
    if (n > 0) return n;
    if (status == platform::TlsStatus::kWantRead || status == platform::TlsStatus::kWantWrite) {
      return 0;
    }
    if (status == platform::TlsStatus::kFailed) {
      svc_.LogF(kLogTraffic + 1, "Http [%d:%u] ssl send failed , disconnect\r\n", slot_.index,
                number_);
    } else {
      svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send failed , disconnect\r\n", slot_.index,
                number_);
    }
    return -1;
  }
  bool would_block = false;
  // Never blocks: the waits are WaitToSend's, which watch the time-out.
  int64_t n = platform::SendNoWait(slot_.socket, data, len, &would_block, more);
  if (n > 0) return n;
  if (n < 0 && would_block) return 0;
  TouchMap();
  svc_.LogF(kLogTraffic + 1, "Http [%d:%u] connection breaked\r\n", slot_.index, number_);
  return -1;
}

bool SessionLoop::SendAll(std::string_view data, bool more, size_t* done) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t left = data.size();
  if (done != nullptr) *done = 0;
  // The socket is asked first; a wait comes only after it had no room.
  bool wait = false;
  while (left > 0) {
    if (slot_.closing.load()) return false;
    if (wait && !WaitToSend()) return false;
    int64_t n = SendSome(p, left, more);
    if (n < 0) return false;
    wait = n == 0;
    if (n == 0) {
      if (SendTimedOut()) {
        svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send time out 2, disconnect\r\n",
                  slot_.index, number_);
        return false;
      }
      continue;
    }
    p += n;
    left -= static_cast<size_t>(n);
    if (done != nullptr) *done += static_cast<size_t>(n);
    last_progress_ = platform::Now();
  }
  return true;
}

bool SessionLoop::SendSmallWhole(int64_t first, int64_t length, bool memory) {
  small_failed_ = false;
  const size_t head = plan_.head.size();
  if (memory || slot_.tls || cfg_.speed_limit >= kMinSpeedLimit || length <= 0 ||
      head + static_cast<size_t>(length) > kSmallWholeBytes) {
    return false;
  }
  response_bytes_ = 0;
  slot_.step = kStepReadingFile;
  if (slot_.file->ReadAt(slot_.buffer + head, static_cast<size_t>(length), first) != length) {
    return false;
  }
  std::memcpy(slot_.buffer, plan_.head.data(), head);
  LogHeadSent(false, length);
  size_t done = 0;
  const bool sent = SendAll(
      std::string_view(reinterpret_cast<const char*>(slot_.buffer), head + length), false, &done);
  if (done > head) CountSent(static_cast<int64_t>(done - head));
  small_failed_ = !sent;
  if (sent) slot_.step = kStepHeadSent;
  return sent;
}

void SessionLoop::LogHeadSent(bool memory, int64_t length) {
  svc_.LogF(kLogTraffic,
            "Http [%d:%u mode:%d] success send response, will enter file transfer[%" PRId64
            "]\r\n",
            slot_.index, number_, memory ? 1 : 0, length);
}

void SessionLoop::CountSent(int64_t n) {
  response_bytes_ += n;
  slot_.bytes_sent += n;
  svc_.bytes_sent_.Add(n);
  last_progress_ = platform::Now();
  slot_.last_activity = last_progress_;
}

void SessionLoop::ReadError(int64_t offset, int64_t wanted) {
  svc_.read_errors_++;
  svc_.LogF(kLogCommands,
            "Http [%d:%u] file read error [%" PRId64 ":%" PRId64
            "] %s (Check your disk mode:%d)\r\n",
            slot_.index, number_, offset, wanted, LogEscaped(path_).c_str(), transfer_mode_);
}

void SessionLoop::Throttle() {
  KeepSetWatched();
  slot_.step = kStepThrottled;
  for (int i = 0; i < kThrottleWaits; ++i) {
    if (slot_.closing.load()) return;
    slot_.step = i == 0 ? kStepThrottled : kStepThrottledWait;
    // No events asked: only an error or a hang-up ends the wait early.
    platform::PollSet polls;
    polls.Add(slot_.socket, 0);
    if (polls.Wait(kThrottleWaitMs) != 0) return;
  }
}

bool SessionLoop::SendBody(int64_t first, int64_t length, bool memory) {
  // A plain socket's sends may wait in sendfile() itself.
  KeepSetWatched();
  const int64_t head_time = platform::Now();
  response_bytes_ = 0;
  // A file without a speed limit goes through sendfile() on a plain
  // connection and through the TLS file sender on a protected one: waits,
  // time-outs, counters and failures stay as below.
  const bool direct = cfg_.use_sendfile && !memory && cfg_.speed_limit < kMinSpeedLimit;
  std::optional<platform::TlsFileSender> tls_sender;
  if (direct && slot_.tls) {
    tls_sender.emplace(*slot_.tls, *slot_.file, slot_.buffer, kTransferChunkBytes);
  }
  if (memory) std::memset(slot_.buffer, 0, kTransferChunkBytes);
  int64_t offset = first;
  int64_t remaining = length;
  size_t fill = 0;
  size_t sent = 0;
  // The direct path asks the socket first and waits only after it had no
  // room.
  bool wait = false;
  while (remaining > 0) {
    if (slot_.closing.load()) return false;
    if (direct) {
      // A plain socket blocks in sendfile() itself for up to kSendWaitMs
      // (its send time-out) when it has no room: that is the wait.
      if (wait && tls_sender && !WaitToSend()) return false;
      // After a send that found no room, the next one is the wait for room.
      slot_.step = wait && !tls_sender ? kStepWaitingToSend : kStepSending;
      bool would_block = false;
      const size_t piece = static_cast<size_t>(std::min<int64_t>(remaining, kTransferChunkBytes));
      platform::TlsStatus status = platform::TlsStatus::kOk;
      int64_t n;
      if (tls_sender) {
        // The whole rest of the body is named, so the sender knows which
        // record is the last one.
        n = tls_sender->Send(offset, static_cast<size_t>(remaining), &status);
        would_block = n < 0 && (status == platform::TlsStatus::kWantWrite ||
                                status == platform::TlsStatus::kWantRead);
        tls_wants_read_ = would_block && status == platform::TlsStatus::kWantRead;
      } else {
        n = slot_.socket.SendFile(*slot_.file, offset, piece, &would_block);
      }
      wait = n < 0 && would_block;
      if (n > 0) {
        offset += n;
        remaining -= n;
        CountSent(n);
        continue;
      }
      if (n == 0) {
        // The file ended before the length announced: a short read.
        ReadError(offset, piece);
        return false;
      }
      if (would_block) {
        if (!tls_sender) {
          // sendfile() waited kSendWaitMs for room and got none: as a wait
          // for writability that timed out.
          if (platform::Now() < last_progress_) last_progress_ = platform::Now();
          if (SendTimedOut()) {
            TouchMap();
            svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send time out , disconnect\r\n",
                      slot_.index, number_);
            return false;
          }
          continue;
        }
        if (SendTimedOut()) {
          svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send time out 2, disconnect\r\n",
                    slot_.index, number_);
          return false;
        }
        continue;
      }
      // A failing disk is told from a failing connection as the buffered
      // path tells them.
      uint8_t probe = 0;
      if (tls_sender) {
        if (tls_sender->file_failed()) {
          ReadError(offset, piece);
        } else {
          svc_.LogF(kLogTraffic + 1,
                    status == platform::TlsStatus::kFailed
                        ? "Http [%d:%u] ssl send failed , disconnect\r\n"
                        : "Http [%d:%u] data send failed , disconnect\r\n",
                    slot_.index, number_);
        }
      } else if (slot_.file->ReadAt(&probe, 1, offset) != 1) {
        ReadError(offset, piece);
      } else {
        TouchMap();
        svc_.LogF(kLogTraffic + 1, "Http [%d:%u] connection breaked\r\n", slot_.index, number_);
      }
      return false;
    }
    if (sent == fill) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kTransferChunkBytes));
      if (!memory) {
        slot_.step = kStepReadingFile;
        int64_t n = slot_.file->ReadAt(slot_.buffer, want, offset);
        slot_.step = kStepFileRead;
        if (n != static_cast<int64_t>(want)) {
          ReadError(offset, static_cast<int64_t>(want));
          return false;
        }
      }
      fill = want;
      sent = 0;
    }
    if (!WaitToSend()) return false;
    const bool over = OverSpeedLimit(response_bytes_, platform::Now() - head_time, cfg_.speed_limit);
    int64_t n = SendSome(slot_.buffer + sent, fill - sent);
    if (n < 0) return false;
    if (n == 0) {
      if (SendTimedOut()) {
        svc_.LogF(kLogTraffic + 1, "Http [%d:%u] data send time out 2, disconnect\r\n",
                  slot_.index, number_);
        return false;
      }
      continue;
    }
    sent += static_cast<size_t>(n);
    offset += n;
    remaining -= n;
    CountSent(n);
    if (over) Throttle();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Endings.

void SessionLoop::BadRequest() {
  svc_.firewall_->RecordFailure(client_);
  slot_.last_code = 400;
  last_progress_ = platform::Now();
  if (SendAll(kBadRequestHead)) CloseAfterHead();
}

void SessionLoop::CloseAfterHead() {
  ShutdownTls();
  slot_.socket.ShutdownWrite();
  DrainReceived();
}

bool SessionLoop::DrainReceived() {
  // What the client already sent is read away, a bounded amount.
  for (int i = 0; i < 32; ++i) {
    bool would_block = false;
    const int64_t n =
        platform::RecvNoWait(slot_.socket, slot_.buffer, kTransferChunkBytes, &would_block);
    if (n == 0 || (n < 0 && !would_block)) return true;
    if (n < 0) return false;
  }
  return false;
}

void SessionLoop::Linger(int64_t length) {
  KeepSetWatched();
  const bool small = length <= kLingerSmallBytes;
  const int waits = small ? 1 : 2;
  const int ms = small ? kLingerWaitMs : kLingerLongWaitMs;
  for (int i = 0; i < waits; ++i) {
    if (slot_.closing.load()) return;
    if (slot_.socket.WaitReadable(ms) != platform::WaitResult::kTimeout) {
      // The client closed, or sent more: bytes left unread would make the
      // close a reset that can cost the client the end of its response.
      if (DrainReceived()) return;
      continue;
    }
    if (slot_.socket.WaitWritable(0) == platform::WaitResult::kFailed) return;
  }
  DrainReceived();
}

void SessionLoop::ShutdownTls() {
  if (slot_.tls) slot_.tls->ShutdownAttempts(kTlsShutdownTries);
}

}  // namespace orvel::http
