// JKEY and the joint-transfer request loop of RETM and STOM.
//
// The loop reads one request line at a time from the data connection into
// the transfer buffer, validates it with the session keys and answers one
// signed reply line; READ sends a file as DATA blocks and a DEOF line, OPEN
// receives one. Requests that a client sends ahead without waiting for the
// answers are kept and served in order, and the answers to requests that
// came together go out together: a tree of small files then moves without
// a round trip per file. A file received by STOM is written under a temporary name
// beside its target and put in place only when its DEOF arrived with every
// block intact, so a file that did not arrive whole never stands under its
// name (an append keeps its earlier part and loses what came of this one).
#include "ftp/data/joint_transfer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "auth/joint_check.h"
#include "config/text_util.h"
#include "core/block_checksum.h"
#include "core/log_escape.h"
#include "core/log_level.h"
#include "core/raw_bytes.h"
#include "core/secure_random.h"
#include "ftp/commands/command_codes.h"
#include "ftp/data/data_tls.h"
#include "ftp/session/session_io.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "vfs/vfs.h"
#include "vfs/vfs_files.h"

namespace orvel::ftp {
namespace {

constexpr size_t kMaxLineBytes = 2048;
constexpr size_t kMaxReplyBytes = 2047;
constexpr size_t kSendBlockBytes = 512000;
constexpr size_t kHeaderRoom = 256;  // in front of a sent block, for its header
constexpr int kRequestWaitMs = 1000;
constexpr int kBlockWaitMs = 500;
constexpr int64_t kStallSeconds = 65;
constexpr int kSpeedLimitFloor = 100000;
// Answers, DEOF lines and small blocks gather up to this much before they
// go out; larger blocks go on their own.
constexpr size_t kGatherBytes = 64 * 1024;
constexpr int kJointSocketBuffer = 4 * 1024 * 1024;
// Blocks of a file whose checksums are computed together: read ahead by a
// download, held by an upload.
constexpr size_t kBatchBlocks = 4;
// An upload's receiving buffer: the held blocks of the largest size with
// their header lines, and the next header.
constexpr size_t kReceiveBufferBytes =
    kBatchBlocks * (kMaxJointReceiveBlock + kMaxLineBytes) + 2 * kMaxLineBytes;

// Codes of the request loop.
constexpr int kStopped = -101;
constexpr int kNoLineEnd = -6;
constexpr int kShortLine = -7;
constexpr int kNoBlank = -11;
constexpr int kNoBar = -12;
constexpr int kShortCheck = -13;
constexpr int kBadCheck = -14;
constexpr int kNoStar = -15;
constexpr int kEmptyName = -16;
constexpr int kBadName = -17;
constexpr int kBadFields = -18;
constexpr int kReplyTooLong = -20;
constexpr int kUnknownVerb = -1000;
constexpr int kWaitFailed = -2001;
constexpr int kTlsClosed = -2003;
constexpr int kRequestTimeout = -2801;
constexpr int kReceiveFailed = -2802;
constexpr int kReadInStom = -4004;
constexpr int kOpenInRetm = -4005;
constexpr int kNotBackupView = -4555;
constexpr int kReceiveFileFailed = -531;
constexpr int kSendControlError = -7102;
constexpr int kSendControlInput = -7103;
constexpr int kSendWaitFailed = -7201;
constexpr int kSendReadFailed = -7202;
constexpr int kSendPeerClosed = -7204;
constexpr int kSendFailed = -7205;
constexpr int kSendStalled = -7301;
constexpr int kControlInput = -10000;
constexpr int kControlError = -10001;

bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------------------
// The data connection as the loop uses it: bytes gathered in the transfer
// buffer and taken from its front (the unread rest moves to the front only
// when the tail has no room), whole writes, and the outgoing bytes gathered
// until the loop needs more input. An upload switches to a larger buffer of
// the loop's own, and taken bytes can be held (pinned) there: the blocks
// of a file wait in it until their checksums were computed together.

enum class Got {
  kBytes,
  kNothing,
  kClosed,
  kWaitFailed,
  kReceiveFailed,
  kControlInput,
  kControlError,
  kStopped,
  kSendFailed
};

class JointLink {
 public:
  explicit JointLink(WorkerContext& ctx)
      : ctx_(ctx),
        slot_(ctx.slot),
        ds_(ctx.slot.data_state),
        base_(ds_.buffer),
        capacity_(kTransferBlockBytes) {
    out_.reserve(kGatherBytes + kMaxLineBytes);
  }

  // The unread bytes.
  uint8_t* buffer() { return base_ + start_; }
  size_t fill() const { return end_ - start_; }
  bool tls() const { return ds_.tls != nullptr; }

  // Moves to a buffer of `bytes` of the link's own (once; never smaller).
  void Enlarge(size_t bytes) {
    if (bytes <= capacity_) return;
    large_.resize(bytes);
    std::memcpy(large_.data(), base_ + start_, fill());
    end_ -= start_;
    start_ = 0;
    base_ = large_.data();
    capacity_ = bytes;
  }

  // Holds the bytes from the front of the unread bytes on: taking them
  // (Consume) no longer frees their room until Unpin. HeldAt(0) is their
  // first byte, wherever making room moves them.
  void Pin() {
    pin_ = start_;
    pinned_ = true;
  }
  void Unpin() {
    pinned_ = false;
    if (start_ == end_) start_ = end_ = 0;
  }
  const uint8_t* HeldAt(size_t offset) const { return base_ + pin_ + offset; }
  // The bytes held and taken so far.
  size_t held() const { return pinned_ ? start_ - pin_ : 0; }
  size_t capacity() const { return capacity_; }

  // Drops `n` bytes from the front of the unread bytes.
  void Consume(size_t n) {
    start_ += std::min(n, fill());
    if (start_ == end_ && !pinned_) start_ = end_ = 0;
  }

  // Makes room for `need` unread bytes in one piece (the held bytes move
  // with them).
  void MakeRoomFor(size_t need) {
    const size_t from = pinned_ ? pin_ : start_;
    if (from == 0 || start_ + need <= capacity_) return;
    std::memmove(base_, base_ + from, end_ - from);
    end_ -= from;
    start_ -= from;
    if (pinned_) pin_ = 0;
  }

  // One wait of up to `wait_ms` and one read into the free part of the
  // buffer. What was gathered to go out goes first: the client may be
  // waiting for it. The control connection is looked at first when asked.
  Got ReadSome(int wait_ms, bool check_control) {
    if (!out_.empty()) {
      send_failure_ = Flush();
      if (send_failure_ != 0) return send_failure_ == kStopped ? Got::kStopped : Got::kSendFailed;
    }
    if (slot_.Ending() || ctx_.shared.Stopping()) return Got::kStopped;
    if (check_control) {
      switch (CheckControl(slot_)) {
        case ControlInput::kInput:
          return Got::kControlInput;
        case ControlInput::kError:
          return Got::kControlError;
        case ControlInput::kNone:
          break;
      }
    }
    if (end_ == capacity_) MakeRoomFor(capacity_);
    const size_t room = capacity_ - end_;
    if (room == 0) return Got::kNothing;
    uint8_t* to = base_ + end_;
    if (ds_.tls) {
      if (ds_.tls->Pending() == 0) {
        platform::WaitResult w = DataTlsWaitsToWrite(slot_) ? slot_.data.WaitWritable(wait_ms)
                                                            : slot_.data.WaitReadable(wait_ms);
        if (w == platform::WaitResult::kFailed) return Got::kWaitFailed;
        if (w == platform::WaitResult::kTimeout) return Got::kNothing;
      }
      bool closed = false;
      int64_t n = DataTlsReadOnce(ctx_, to, room, &closed);
      if (n > 0) return Took(n);
      if (n < 0) return Got::kReceiveFailed;
      return closed ? Got::kClosed : Got::kNothing;
    }
    platform::WaitResult w = slot_.data.WaitReadable(wait_ms);
    if (w == platform::WaitResult::kFailed) return Got::kWaitFailed;
    if (w == platform::WaitResult::kTimeout) return Got::kNothing;
    bool would_block = false;
    int64_t n = slot_.data.Recv(to, room, &would_block);
    if (n > 0) return Took(n);
    if (n < 0 && would_block) return Got::kNothing;
    return n == 0 ? Got::kClosed : Got::kReceiveFailed;
  }
  // The code of the sending that made ReadSome answer kSendFailed.
  int send_failure() const { return send_failure_; }

  // The length of the first line (without its CR LF) once one is in the
  // first 2048 unread bytes; -1 while not yet, -2 when 2048 bytes hold none.
  int64_t LineLength() const {
    const size_t look = std::min(fill(), kMaxLineBytes);
    const uint8_t* p = base_ + start_;
    for (size_t i = 0; i + 1 < look; ++i) {
      if (p[i] == '\r' && p[i + 1] == '\n') return static_cast<int64_t>(i);
    }
    return fill() >= kMaxLineBytes ? -2 : -1;
  }

  std::string_view Text(size_t offset, size_t len) const {
    return std::string_view(reinterpret_cast<const char*>(base_) + start_ + offset, len);
  }

  int64_t last_progress() const { return last_progress_; }
  void NoteProgress() { last_progress_ = platform::Now(); }

  // Gathers bytes to go out with the next Flush (`file_data`: bytes of a
  // file, whose sending failures carry the sending codes).
  void Gather(const void* data, size_t len, bool file_data) {
    out_.append(static_cast<const char*>(data), len);
    if (file_data) out_has_data_ = true;
  }
  size_t gathered() const { return out_.size(); }

  // Sends what was gathered: 0, kStopped, the sending code when file data
  // was among it, else the failed answer's code (-21 over TLS, -22 plain).
  int Flush() {
    if (out_.empty()) return 0;
    int r = WriteAll(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
    const bool data = out_has_data_;
    out_.clear();
    out_has_data_ = false;
    if (r == 0 || r == kStopped || data) return r;
    return tls() ? -21 : -22;
  }

  // Writes all of `data`; 0, or the sending failure's code.
  int WriteAll(const uint8_t* data, size_t len) {
    int stalls = 0;
    int idle_waits = 0;
    int64_t progress = platform::Now();
    while (len > 0) {
      if (slot_.Ending() || ctx_.shared.Stopping()) return kStopped;
      int64_t n;
      bool want = false;
      if (ds_.tls) {
        bool closed = false;
        n = DataTlsWriteAll(ctx_, data, len, &closed);
        if (n < 0) return closed ? kSendPeerClosed : kSendFailed;
        if (n == 0 && closed) return kSendPeerClosed;
        want = n == 0;
      } else {
        bool would_block = false;
        n = slot_.data.Send(data, len, &would_block);
        if (n < 0 && !would_block) return kSendFailed;
        want = n <= 0;
      }
      if (!want) {
        data += n;
        len -= static_cast<size_t>(n);
        progress = platform::Now();
        idle_waits = 0;
        continue;
      }
      bool wait_read = ds_.tls && DataTlsWaitsToRead(slot_);
      platform::WaitResult w =
          wait_read ? slot_.data.WaitReadable(kBlockWaitMs) : slot_.data.WaitWritable(kBlockWaitMs);
      if (w == platform::WaitResult::kFailed) return kSendWaitFailed;
      if (w == platform::WaitResult::kReady) continue;
      if (++idle_waits >= 2) {
        switch (CheckControl(slot_)) {
          case ControlInput::kError:
            return kSendControlError;
          case ControlInput::kInput:
            return kSendControlInput;
          case ControlInput::kNone:
            break;
        }
      }
      if (platform::Now() - progress > kStallSeconds) {
        if (++stalls > 3) return kSendStalled;
        progress = platform::Now();
      }
    }
    ds_.data_time = platform::Now();
    return 0;
  }

 private:
  Got Took(int64_t n) {
    end_ += static_cast<size_t>(n);
    last_progress_ = platform::Now();
    ds_.data_time = last_progress_;
    return Got::kBytes;
  }

  WorkerContext& ctx_;
  SessionSlot& slot_;
  DataState& ds_;
  uint8_t* base_;  // the transfer buffer, or large_
  size_t capacity_;
  RawBytes large_;
  size_t start_ = 0;  // unread bytes are [start_, end_) of base_
  size_t end_ = 0;
  size_t pin_ = 0;  // held bytes are [pin_, start_) while pinned_
  bool pinned_ = false;
  int64_t last_progress_ = platform::Now();
  std::string out_;
  bool out_has_data_ = false;
  int send_failure_ = 0;
};

// ---------------------------------------------------------------------------
// The loop.

class JointLoop {
 public:
  explicit JointLoop(WorkerContext& ctx)
      : ctx_(ctx),
        slot_(ctx.slot),
        link_(ctx),
        stom_(ctx.slot.joint_code == kCodeStom),
        tag_(static_cast<uint32_t>(ctx.slot.index) * 111 + 301) {}

  int Run() {
    JointLog(StrPrintf("----Joint tansfer start :%s----\r\n", stom_ ? "STOM" : "RETM"),
             kLogCommands);
    for (;;) {
      int64_t len = 0;
      int r = ReadRequestLine(&len);
      if (r != 0) return Ended(r);
      std::string line(link_.Text(0, static_cast<size_t>(len)));
      // What follows is the client's next requests, sent ahead.
      link_.Consume(static_cast<size_t>(len) + 2);
      // Six bytes with the CR LF: "EXIT\r\n" is the shortest request.
      if (line.size() + 2 < 6) return Ended(kShortLine);
      if (LogAt(ctx_.shared.log_level(), kLogTraffic)) JointLog(LogEscaped(line) + "\r\n", 0);
      r = Dispatch(line);
      if (r != 0) return Ended(r);
    }
  }

  // EXIT ends the loop with this.
  static constexpr int kExit = 1;

 private:
  // The answers gathered so far still go out: they tell a client that sent
  // ahead which of its files arrived before the end.
  int Ended(int r) {
    if (r != kStopped) link_.Flush();
    return r;
  }

  void JointLog(const std::string& text, int level) {
    if (level > 0 && !LogAt(ctx_.shared.log_level(), level)) return;
    if (text.size() >= 1600) return;
    SessionLogF(ctx_.shared, slot_, "Ftp<joint transfer> [%d:%u:%s]: %s", slot_.index,
                slot_.session_number.load(), stom_ ? "Stom" : "Retm", text.c_str());
  }

  uint32_t NextTag(bool with_slot) {
    uint32_t t = tag_ + static_cast<uint32_t>(platform::TickMs() % 100) + 17;
    if (with_slot) t += static_cast<uint32_t>(slot_.index);
    if (t < 100) t += 108;
    tag_ = t;
    return t;
  }

  // Reads until the buffer holds a whole request line.
  int ReadRequestLine(int64_t* len) {
    link_.MakeRoomFor(kMaxLineBytes);
    for (;;) {
      int64_t n = link_.LineLength();
      if (n >= 0 && link_.fill() >= 6) {
        *len = n;
        return 0;
      }
      if (n == -2) return kNoLineEnd;
      switch (link_.ReadSome(kRequestWaitMs, true)) {
        case Got::kBytes:
          continue;
        case Got::kNothing:
          if (platform::Now() - link_.last_progress() > kStallSeconds) return kRequestTimeout;
          continue;
        case Got::kClosed:
          return link_.tls() ? kTlsClosed : kReceiveFailed;
        case Got::kWaitFailed:
          return kWaitFailed;
        case Got::kReceiveFailed:
          return kReceiveFailed;
        case Got::kControlInput:
          return kControlInput;
        case Got::kControlError:
          return kControlError;
        case Got::kStopped:
          return kStopped;
        case Got::kSendFailed:
          return link_.send_failure();
      }
    }
  }

  int SendReply(const std::string& text) {
    if (text.size() > kMaxReplyBytes) return kReplyTooLong;
    std::string line = auth::JointSignedLine(slot_.joint_client_key, slot_.joint_server_key, text);
    if (LogAt(ctx_.shared.log_level(), kLogTraffic)) JointLog(line, 0);
    link_.Gather(line.data(), line.size(), false);
    return link_.gathered() >= kGatherBytes ? link_.Flush() : 0;
  }

  vfs::RealPath Child(std::string_view name) const {
    vfs::RealPath p = slot_.joint_base;
    if (!p.relative.empty() && p.relative.back() != '/') p.relative += '/';
    p.relative.append(name);
    return p;
  }

  int Dispatch(const std::string& line) {
    JointRequest req;
    int r = ParseJointRequest(line, slot_.joint_client_key, slot_.joint_server_key, &req);
    if (r != 0) return r;
    if (req.verb == "EXIT") {
      SendReply(StrPrintf("200 %" PRIx64 " %x 0", last_id_, NextTag(false)));
      link_.Flush();
      return kExit;
    }
    const bool folder_verb = req.verb == "MDIR" || req.verb == "DELD";
    if (folder_verb ? !JointFolderNameOk(req.name) : !JointFileNameOk(req.name)) return kBadName;
    unsigned long long id = 0;
    unsigned n = 0;
    const char* f = req.fields.c_str();
    if (req.verb == "FILE" || req.verb == "DELF" || req.verb == "DELD") {
      if (std::sscanf(f, "%llx %x", &id, &n) != 2) return kBadFields;
    }
    last_id_ = id;
    if (req.verb == "FILE") return DoFile(id, req.name);
    if (req.verb == "DELF" || req.verb == "DELD") {
      if (!slot_.backup_mode) return kNotBackupView;
      return DoDelete(id, req.name, req.verb == "DELD");
    }
    if (req.verb == "MDIR") {
      unsigned long long time = 0;
      int got = std::sscanf(f, "%llx %x %llx", &id, &n, &time);
      if (got < 2) return kBadFields;
      last_id_ = id;
      return DoMdir(id, req.name, got == 3 ? static_cast<int64_t>(time) : 0);
    }
    if (req.verb == "READ") {
      long long offset = 0;
      if (std::sscanf(f, "%llx %x %lld", &id, &n, &offset) != 3) return kBadFields;
      last_id_ = id;
      if (stom_) return kReadInStom;
      return DoRead(id, req.name, offset);
    }
    // OPEN
    int append = 0;
    if (std::sscanf(f, "%llx %x %d", &id, &n, &append) != 3) return kBadFields;
    last_id_ = id;
    if (!stom_) return kOpenInRetm;
    return DoOpen(id, req.name, append != 0);
  }

  int DoFile(uint64_t id, std::string_view name) {
    platform::FileStatus st;
    bool found = vfs::SizeAndTimes(Child(name), &st);
    return SendReply(StrPrintf("200 %" PRIx64 " %x %d %" PRId64 " %" PRId64, id, NextTag(true),
                               found ? 1 : 0, found ? st.size : int64_t{0},
                               found ? st.change_time : int64_t{0}));
  }

  int DoMdir(uint64_t id, std::string_view name, int64_t time) {
    vfs::RealPath path = Child(name);
    int result = 0;
    if (vfs::IsFolder(path)) {
      result = 1;
    } else if (stom_) {
      if (vfs::MakeFolder(path)) {
        if (time >= 1) vfs::SetChangeTime(path, time);
        result = 1;
      } else {
        result = vfs::IsFolder(path) ? 1 : 0;
      }
    }
    return SendReply(StrPrintf("200 %" PRIx64 " %x %d", id, NextTag(true), result));
  }

  int DoDelete(uint64_t id, std::string_view name, bool folder) {
    vfs::RealPath path = Child(name);
    int result = 1;
    if (folder) {
      if (vfs::IsFolder(path)) result = vfs::RemoveTree(path) ? 1 : 0;
    } else if (vfs::KindOf(path) == vfs::kKindFile) {
      result = vfs::RemoveFile(path) ? 1 : 0;
    }
    return SendReply(StrPrintf("200 %" PRIx64 " %x %d", id, NextTag(true), result));
  }

  int DoRead(uint64_t id, std::string_view name, int64_t offset) {
    platform::FileHandle file = vfs::OpenForReading(Child(name));
    if (file.valid() && offset >= 1 && !file.Seek(offset)) file.Close();
    int r =
        SendReply(StrPrintf("%03d %" PRIx64 " %x 0", file.valid() ? 200 : 500, id, NextTag(false)));
    if (r != 0 || !file.valid()) return r;
    return SendFile(file);
  }

  // DATA blocks and the DEOF line of one file. Small blocks gather with
  // the answers; a large one goes at once, with its header in one write.
  // Without a speed limit up to kBatchBlocks blocks are read ahead and
  // their checksums computed together.
  int SendFile(platform::FileHandle& file) {
    const uint64_t index = static_cast<uint64_t>(slot_.index);
    uint64_t stream = static_cast<uint64_t>(platform::Now()) + index * 1125;
    if (stream < 10000) stream += 2788151;
    uint32_t base = 0;
    const bool checksums = ctx_.settings().joint_eccmode && slot_.joint_checksums;
    // The transfer buffer holds the requests sent ahead: blocks are read
    // into a buffer of their own, made once per transfer, each with room
    // for its header in front.
    constexpr size_t kSlot = kHeaderRoom + kSendBlockBytes;
    if (send_buffer_.empty()) send_buffer_.resize(kBatchBlocks * kSlot);
    for (;;) {
      size_t want = kSendBlockBytes;
      size_t batch = kBatchBlocks;
      const int64_t limit = slot_.speed_limit;
      if (limit >= kSpeedLimitFloor) {
        int r = link_.Flush();
        if (r != 0) return r;
        r = Pace(limit);
        if (r != 0) return r;
        want = std::min(want, static_cast<size_t>(limit / 6));
        batch = 1;
      }
      uint8_t* blocks[kBatchBlocks];
      size_t sizes[kBatchBlocks];
      size_t count = 0;
      bool at_end = false;
      bool read_failed = false;
      while (count < batch) {
        uint8_t* to = send_buffer_.data() + count * kSlot + kHeaderRoom;
        int64_t n = file.Read(to, want);
        if (n <= 0) {
          at_end = n == 0;
          read_failed = n < 0;
          break;
        }
        blocks[count] = to;
        sizes[count] = static_cast<size_t>(n);
        ++count;
      }
      uint64_t sums[kBatchBlocks] = {};
      if (checksums && count > 0) BlockChecksumMany(blocks, sizes, sums, count);
      // The blocks read before a failed read still go.
      for (size_t i = 0; i < count; ++i) {
        int r = SendBlock(blocks[i], sizes[i], sums[i], &stream, base);
        if (r != 0) return r;
      }
      if (read_failed) {
        ctx_.shared.disk_read_failures++;
        return kSendReadFailed;
      }
      if (at_end) {
        base += base + 258 > 1000 ? 258 : 2515;
        uint64_t end = stream + 1207;
        if (end <= 10000) end += 873320;
        std::string text = StrPrintf("DEOF %" PRIx64 " %x 0 0", end, base);
        std::string line =
            auth::JointSignedLine(slot_.joint_client_key, slot_.joint_server_key, text);
        link_.Gather(line.data(), line.size(), true);
        return link_.gathered() >= kGatherBytes ? link_.Flush() : 0;
      }
    }
  }

  // One DATA header and its block (with kHeaderRoom free bytes in front).
  int SendBlock(uint8_t* block, size_t n, uint64_t sum, uint64_t* stream, uint32_t base) {
    const uint64_t index = static_cast<uint64_t>(slot_.index);
    const uint32_t t = static_cast<uint32_t>(platform::TickMs() % 37);
    const uint32_t block_tag = t + base + (t + base + 117 > 2000 ? 117 : 1474);
    *stream += index * 21 + 5 + static_cast<uint64_t>(n);
    if (*stream <= 10000) *stream += 83113;
    std::string text =
        StrPrintf("DATA %" PRIx64 " %x %d %" PRIx64, *stream, block_tag, static_cast<int>(n), sum);
    std::string head = auth::JointSignedLine(slot_.joint_client_key, slot_.joint_server_key, text);
    uint8_t* from = block - head.size();
    std::memcpy(from, head.data(), head.size());
    const size_t whole = head.size() + n;
    int r = 0;
    if (link_.gathered() + whole <= kGatherBytes) {
      link_.Gather(from, whole, true);
    } else {
      r = link_.Flush();
      if (r == 0) r = link_.WriteAll(from, whole);
    }
    if (r != 0) return r;
    DataState& ds = slot_.data_state;
    ds.transfer_bytes += static_cast<int64_t>(n);
    ds.session_bytes += static_cast<int64_t>(n);
    ctx_.shared.bytes_downloaded.Add(static_cast<int64_t>(n));
    return 0;
  }

  // The speed limit: while the average rate since the start is above the
  // limit, pauses that watch the control connection.
  int Pace(int64_t limit) {
    DataState& ds = slot_.data_state;
    for (;;) {
      int64_t elapsed = std::max<int64_t>(0, platform::Now() - ds.transfer_start);
      if (ds.transfer_bytes / (elapsed + 1) <= limit) return 0;
      if (slot_.Ending()) return kStopped;
      if (slot_.control.WaitReadable(120) != platform::WaitResult::kTimeout) {
        return CheckControl(slot_) == ControlInput::kError ? kSendControlError : kSendControlInput;
      }
    }
  }

  int DoOpen(uint64_t id, std::string_view name, bool append) {
    vfs::RealPath target = Child(name);
    vfs::RealPath temp =
        Child(StrPrintf(".orvel-joint-%d-%u.part", slot_.index, temp_counter_.fetch_add(1) + 1));
    platform::FileHandle file;
    int64_t kept = 0;
    if (append) {
      file = vfs::OpenForWriting(target, platform::FileOpenMode::kAppend);
      if (file.valid()) kept = file.Size();
    } else if (const int kind = vfs::KindOf(target);
               kind == vfs::kKindFile || kind == vfs::kKindNone) {
      file = vfs::OpenForWriting(temp, platform::FileOpenMode::kWriteTruncate);
    }
    const bool ok = file.valid() && kept >= 0;
    if (!ok && LogAt(ctx_.shared.log_level(), kLogCommands)) {
      SessionLogF(ctx_.shared, slot_, "Error -> failed to open file :%s\r\n",
                  LogEscaped(target.Full()).c_str());
    }
    int r = SendReply(StrPrintf("%03d %" PRIx64 " %x 0", ok ? 200 : 500, id, NextTag(false)));
    if (r != 0 || !ok) {
      if (file.valid() && !append) {
        file.Close();
        vfs::RemoveFile(temp);
      }
      return r;
    }
    int64_t time = 0;
    bool whole = ReceiveFile(file, &time);
    if (append) {
      if (whole) whole = file.Close();
      if (!whole && file.valid()) file.Truncate(kept);
      file.Close();
      if (whole && time > 0) vfs::SetChangeTime(target, time);
    } else {
      // The time goes on through the open file: no second walk to it.
      if (whole && time > 0) file.SetModifiedTime(time);
      if (whole) whole = file.Close();
      file.Close();
      if (whole) whole = vfs::ReplaceFile(temp, target);
      if (!whole) vfs::RemoveFile(temp);
    }
    return whole ? 0 : kReceiveFileFailed;
  }

  // The blocks held for one check: where they are among the held bytes.
  struct HeldBlocks {
    size_t count = 0;
    size_t offset[kBatchBlocks] = {};
    size_t length[kBatchBlocks] = {};
    uint64_t sum[kBatchBlocks] = {};
  };

  // Waits for a header line while receiving: false on any failure. Blocks
  // held for their check are checked and written once the connection has
  // been quiet for a wait: a sender that pauses (or stops after a damaged
  // block) learns the outcome without sending more.
  bool ReadHeaderLine(int64_t* len, platform::FileHandle& file, HeldBlocks& held) {
    link_.MakeRoomFor(kMaxLineBytes);
    int empty_waits = 0;
    int stalls = 0;
    int empty_reads = 0;
    for (;;) {
      int64_t n = link_.LineLength();
      if (n >= 0 && link_.fill() >= 6) {
        *len = n;
        return true;
      }
      if (n == -2) return false;
      Got got = link_.ReadSome(kBlockWaitMs, empty_waits >= 1);
      if (got == Got::kBytes) {
        empty_waits = 0;
        empty_reads = 0;
        continue;
      }
      if (got != Got::kNothing) return false;
      if (held.count > 0) {
        if (!WriteHeld(file, held)) return false;
        link_.Unpin();
      }
      ++empty_waits;
      if (++empty_reads >= 100) return false;
      if (platform::Now() - link_.last_progress() > kStallSeconds) {
        if (++stalls >= 4) return false;
        link_.NoteProgress();
      }
    }
  }

  // Makes sure `need` bytes are in the buffer.
  bool ReadAtLeast(size_t need) {
    link_.MakeRoomFor(need);
    int empty_waits = 0;
    int stalls = 0;
    while (link_.fill() < need) {
      Got got = link_.ReadSome(kBlockWaitMs, empty_waits >= 1);
      if (got == Got::kBytes) {
        empty_waits = 0;
        continue;
      }
      if (got != Got::kNothing) return false;
      ++empty_waits;
      if (platform::Now() - link_.last_progress() > kStallSeconds) {
        if (++stalls >= 4) return false;
        link_.NoteProgress();
      }
    }
    return true;
  }

  // DATA blocks until DEOF. True when the file arrived whole; `*time` gets
  // the DEOF's last-change time. Up to kBatchBlocks blocks stay held in the
  // buffer until their checksums were computed together; only checked
  // blocks are written and counted.
  bool ReceiveFile(platform::FileHandle& file, int64_t* time) {
    link_.Enlarge(kReceiveBufferBytes);
    HeldBlocks held;
    for (;;) {
      int64_t len = 0;
      if (!ReadHeaderLine(&len, file, held)) return Dropped();
      std::string line(link_.Text(0, static_cast<size_t>(len)));
      link_.Consume(static_cast<size_t>(len) + 2);
      JointBlockLine block_line;
      if (!ParseJointBlockLine(line, slot_.joint_client_key, slot_.joint_server_key, &block_line))
        return Dropped();
      if (block_line.end) {
        if (!WriteHeld(file, held)) return Dropped();
        link_.Unpin();
        *time = block_line.change_time;
        return true;
      }
      const size_t length = block_line.length;
      // The held blocks go first when this one would not fit beside them
      // with the next header line.
      if (held.count == kBatchBlocks ||
          link_.held() + length + 2 * kMaxLineBytes > link_.capacity()) {
        if (!WriteHeld(file, held)) return Dropped();
        link_.Unpin();
      }
      if (held.count == 0) link_.Pin();
      if (!ReadAtLeast(length)) return Dropped();
      held.offset[held.count] = link_.held();
      held.length[held.count] = length;
      held.sum[held.count] = block_line.sum;
      ++held.count;
      link_.Consume(length);
    }
  }

  bool Dropped() {
    link_.Unpin();
    return false;
  }

  // Checks the held blocks' checksums together, then writes them in order;
  // false (with the error line for the first damaged block) when one does
  // not match or a write fails.
  bool WriteHeld(platform::FileHandle& file, HeldBlocks& held) {
    const size_t count = held.count;
    held.count = 0;
    if (count == 0) return true;
    const uint8_t* blocks[kBatchBlocks];
    for (size_t i = 0; i < count; ++i) blocks[i] = link_.HeldAt(held.offset[i]);
    if (ctx_.settings().joint_eccmode && slot_.joint_checksums) {
      uint64_t computed[kBatchBlocks];
      BlockChecksumMany(blocks, held.length, computed, count);
      for (size_t i = 0; i < count; ++i) {
        if (held.sum[i] == 0 || computed[i] == held.sum[i]) continue;
        ctx_.shared.joint_checksum_errors++;
        SessionLogF(ctx_.shared, slot_,
                    "Joint crc error found: data [%u]:%" PRIx64 " current=%" PRIx64 "\r\n",
                    static_cast<unsigned>(held.length[i]), held.sum[i], computed[i]);
        return false;
      }
    }
    DataState& ds = slot_.data_state;
    for (size_t i = 0; i < count; ++i) {
      const size_t length = held.length[i];
      if (!file.Write(std::string_view(reinterpret_cast<const char*>(blocks[i]), length))) {
        ctx_.shared.disk_write_failures++;
        return false;
      }
      ds.transfer_bytes += static_cast<int64_t>(length);
      ctx_.shared.bytes_uploaded.Add(static_cast<int64_t>(length));
    }
    return true;
  }

  WorkerContext& ctx_;
  SessionSlot& slot_;
  JointLink link_;
  const bool stom_;
  uint32_t tag_;
  uint64_t last_id_ = 0;
  RawBytes send_buffer_;
  static std::atomic<uint32_t> temp_counter_;
};

std::atomic<uint32_t> JointLoop::temp_counter_{0};

}  // namespace

uint64_t JointServerKey(uint64_t random, int64_t tick_ms, int slot_index, bool ipv6) {
  uint64_t tick = static_cast<uint64_t>(tick_ms);
  uint64_t key = random ^ (ipv6 ? tick + 3 : tick);
  if (key > 1000000) {
    key -= static_cast<uint64_t>(slot_index);
  } else {
    key += static_cast<uint64_t>(slot_index);
  }
  if (ipv6) key = ~key;
  if (key <= 5000) key += tick % 20000 + 3128;
  return key;
}

bool JointFolderNameOk(std::string_view name) {
  if (name.empty() || name.size() > 1499 || name == "." || name == "..") return false;
  if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return false;
  return !HasControlByte(name);
}

bool JointFileNameOk(std::string_view name) {
  return vfs::NameCheck(name) && !HasControlByte(name);
}

int ParseJointRequest(std::string_view line, uint64_t client_key, uint64_t server_key,
                      JointRequest* out) {
  *out = JointRequest{};
  if (line.size() < 4) return kShortLine;
  std::string verb(line.substr(0, 4));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (verb == "EXIT") {
    out->verb = verb;
    return 0;
  }
  if (line.size() < 5 || line[4] != ' ') return kNoBlank;
  std::string_view text, check;
  if (!auth::SplitJointLine(line, &text, &check)) return kNoBar;
  if (check.size() < auth::kJointCheckChars) return kShortCheck;
  if (!auth::JointCheckMatches(client_key, server_key, text, check)) return kBadCheck;
  size_t star = text.find('*', 5);
  if (star == std::string_view::npos) return kNoStar;
  std::string_view name = TrimBlanks(text.substr(star + 1));
  if (name.empty()) return kEmptyName;
  static constexpr const char* kVerbs[] = {"FILE", "MDIR", "READ", "OPEN", "DELF", "DELD"};
  if (std::find_if(std::begin(kVerbs), std::end(kVerbs),
                   [&](const char* v) { return verb == v; }) == std::end(kVerbs)) {
    return kUnknownVerb;
  }
  out->verb = verb;
  out->fields.assign(text.substr(5, star - 5));
  out->name.assign(name);
  return 0;
}

bool ParseJointBlockLine(std::string_view line, uint64_t client_key, uint64_t server_key,
                         JointBlockLine* out) {
  *out = JointBlockLine{};
  if (line.size() < 11) return false;
  std::string_view text, check;
  if (!auth::SplitJointLine(line, &text, &check)) return false;
  if (!auth::JointCheckMatches(client_key, server_key, text, check)) return false;
  if (text.size() < 5 || text[4] != ' ') return false;
  std::string verb(text.substr(0, 4));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string fields(text.substr(5));
  unsigned long long stream = 0, sum = 0, change = 0, reserved = 0;
  unsigned tag = 0;
  if (verb == "DEOF") {
    if (std::sscanf(fields.c_str(), "%llx %x %llx %llx", &stream, &tag, &change, &reserved) != 4)
      return false;
    out->end = true;
    out->stream = stream;
    out->tag = tag;
    out->change_time = static_cast<int64_t>(change);
    return true;
  }
  if (verb != "DATA") return false;
  int length = 0;
  if (std::sscanf(fields.c_str(), "%llx %x %d %llx", &stream, &tag, &length, &sum) != 4)
    return false;
  if (length < 1 || static_cast<size_t>(length) > kMaxJointReceiveBlock) return false;
  out->stream = stream;
  out->tag = tag;
  out->length = static_cast<size_t>(length);
  out->sum = sum;
  return true;
}

void CmdJkey(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  slot.joint_client_key = 0;
  unsigned long long key = 0;
  unsigned flag = 0;
  std::string argument(ctx.argument);
  int got = std::sscanf(argument.c_str(), "%llx %u", &key, &flag);
  if (got >= 1) slot.joint_client_key = key;
  if (got == 2 && flag == 1) slot.joint_checksums = true;
  slot.joint_server_key =
      JointServerKey(SecureRandom64(), platform::TickMs(), slot.index, slot.family == 6);
  ctx.ReplyF("%u %" PRIx64 "\r\n", slot.joint_checksums ? 201u : 200u, slot.joint_server_key);
}

void RunJointRequests(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const bool stom = slot.joint_code == kCodeStom;
  // Requests and replies go one at a time, each waiting for the other
  // side: small lines must not wait for the acknowledgement of the last.
  slot.data.SetNoDelay();
  // Files stream on this one connection for a whole folder: without the
  // single transfer's fixed buffer sizes the system's autotuning lets each
  // side go longer between wake-ups.
  slot.data.SetSendBuffer(kJointSocketBuffer);
  slot.data.SetReceiveBuffer(kJointSocketBuffer);
  JointLoop loop(ctx);
  int r = loop.Run();
  if (slot.data_state.tls) DataTlsShutdown(slot);
  std::string answer =
      r >= 1 ? StrPrintf("226 Transfer done(%s)\r\n", stom ? "stom" : "retm")
             : StrPrintf(
                   stom ? "426 Transfer done(stom :%d)\r\n" : "426 Transfer done(retm:%d)\r\n", r);
  if (r == kStopped && slot.Ending()) return;
  if (LogAt(ctx.shared.log_level(), kLogCommands) && !LogAt(ctx.shared.log_level(), kLogTraffic)) {
    SessionLogF(ctx.shared, slot, "Ftp response [%d:%u]: %s", slot.index,
                slot.session_number.load(), answer.c_str());
  }
  if (!ctx.Reply(answer)) slot.worker.stop_request = 1;
}

}  // namespace orvel::ftp
