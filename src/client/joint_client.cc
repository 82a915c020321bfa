/*
 * JointClient moves many files over one data connection. NewKeys trades keys with JKEY on the
 * control connection. Begin opens the data connection and sends RETM or STOM. Status, MakeFolder,
 * Delete, Store and Fetch then send signed request lines and read signed answers. End sends EXIT
 * and reads the final control answer. Received bytes go into the fixed buffer in_, bounded by
 * in_start_ and in_end_; pinning keeps a download's blocks in place until they are checked.
 * Outgoing lines and small blocks are gathered in out_. Fail records error_ and, for connection or
 * protocol trouble, sets broken_, which stops further requests until Begin runs again.
 */
#include "client/joint_client.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "auth/joint_check.h"
#include "core/block_checksum.h"
#include "core/secure_random.h"
#include "platform/file_handle.h"

namespace orvel {
namespace {

// The longest line TakeLine looks for. When more unread bytes than this hold no CR LF, the
// exchange breaks.
constexpr size_t kMaxLine = 2048;
// How much ReadAhead reads into one slot for an upload.
constexpr size_t kBlockBytes = 512000;
// The largest length a downloaded DATA header may give. Fill also uses it: the buffer is compacted
// when the tail has less room than this plus kMaxLine.
constexpr int64_t kMaxBlock = 0x7f000;
// SendBlock writes the signed DATA line into these bytes just before the block, so header and
// block form one contiguous range; the signed line must fit here.
constexpr size_t kHeaderRoom = 256;          // in front of a block, for its header
// out_ is sent once the next piece would push it past this size; a larger block goes out on its
// own.
constexpr size_t kGatherBytes = 128 * 1024;  // requests and small blocks go out together
// Each read-ahead slot is its header room followed by the block's bytes, so slot i starts at i *
// kSlotBytes.
constexpr size_t kSlotBytes = kHeaderRoom + kBlockBytes;  // one block read ahead
// Holds the held blocks of the largest size with their lines, and the next.
constexpr size_t kInBytes =
    JointClient::kBatchBlocks * (static_cast<size_t>(kMaxBlock) + kMaxLine) + 4 * kMaxLine;

}  // namespace

// in_ is sized once and Fill never grows it, so kInBytes bounds what a download can hold pinned.
JointClient::JointClient(RemoteSession& session) : session_(session), in_(kInBytes) {}

// Closes without reading the control answer; End is the orderly way out.
JointClient::~JointClient() {
  if (active_) data_.Close();
}

// Always returns false, so callers can write `return Fail(...)`. broken_ is only ever set here;
// Begin clears it.
bool JointClient::Fail(std::string text, bool broken) {
  error_ = std::move(text);
  if (broken) broken_ = true;
  return false;
}

// The state is set before the callback runs, so the callback sees the final outcome.
void JointClient::FileDone(JointFile& file) {
  file.state = JointFile::State::kDone;
  if (file_end_) file_end_(file);
}

void JointClient::FileFailed(JointFile& file, std::string why) {
  file.state = JointFile::State::kFailed;
  file.error = std::move(why);
  if (file_end_) file_end_(file);
}

// Requests are signed with both keys; ReadAnswer checks the server's lines against the same pair.
std::string JointClient::Sign(std::string_view text) const {
  return auth::JointSignedLine(client_key_, server_key_, text);
}

// OR-ing in 1 makes the client key odd and never zero. The key sits in hex in the JKEY line.
bool JointClient::NewKeys() {
  client_key_ = SecureRandom64() | 1;
  char line[64];
  std::snprintf(line, sizeof(line), "JKEY %" PRIx64 " 1", client_key_);
  FtpReply r = session_.ftp().Command(line);
  // 200 and 201 both accept; only 201 turns on block checksums (checksums_ below).
  if (r.code != 200 && r.code != 201) return Fail("no joint transfers: " + r.Text(), false);
  unsigned long long key = 0;
  std::string last(r.last_line());
  // Skips the three-digit code and reads the server key in hex. For example, "201 1a2b" gives
  // server_key_ 0x1a2b with checksums on.
  if (std::sscanf(last.c_str() + 3, " %llx", &key) != 1) return Fail("bad JKEY answer", false);
  server_key_ = key;
  checksums_ = r.code == 201;
  // The keys are kept, so Begin runs JKEY only before the first transfer.
  keys_ = true;
  return true;
}

bool JointClient::Begin(bool store) {
  if (!keys_ && !NewKeys()) return false;
  // Clears everything left from the previous exchange, including unread bytes and gathered output.
  broken_ = false;
  exited_ = false;
  unconfirmed_ = nullptr;
  in_start_ = in_end_ = 0;
  out_.clear();
  if (!session_.OpenData(&data_)) return Fail(session_.error(), false);
  // The data connection is opened before the command, and it is secured only after the 150 answer.
  FtpReply r = session_.ftp().Command(store ? "STOM" : "RETM");
  if (r.code != 150) {
    data_.Close();
    return Fail((store ? "STOM: " : "RETM: ") + std::string(r.last_line()), false);
  }
  if (!session_.SecureData(&data_)) {
    data_.Close();
    // After the data connection is dropped, the server's answer to RETM/STOM is read so the
    // control connection stays in step.
    session_.ftp().ReadReply();
    return Fail(session_.error(), false);
  }
  active_ = true;
  return true;
}

bool JointClient::End() {
  if (!active_) return true;
  // EXIT is skipped when a batch already sent it or the exchange broke; closing the data
  // connection then ends the transfer.
  if (!broken_ && !exited_) {
    std::string reply;
    Request("EXIT", &reply);
  }
  active_ = false;
  exited_ = false;
  data_.Finish();
  // The final answer is read after the data side is finished; it decides both the unconfirmed file
  // and the return value.
  FtpReply r = session_.ftp().ReadReply();
  if (unconfirmed_ != nullptr) {
    // Every failure while the server receives a file ends the transfer with
    // -531; any other end came after the file stood under its name.
    JointFile& file = *unconfirmed_;
    unconfirmed_ = nullptr;
    int code = 0;
    // With no answer received, last stays empty and the failure text uses the control connection's
    // error.
    const std::string last(r.received() ? r.last_line() : std::string_view());
    // For example, "426 Transfer done(stom :-531)" leaves the file failed, while "(stom :0)"
    // counts as past it, so the file is done.
    const bool past =
        r.code == 226 ||
        (r.code == 426 && std::sscanf(last.c_str(), "426 Transfer done(stom :%d)", &code) == 1 &&
         code != -531);
    if (file.state == JointFile::State::kWaiting) {
      if (past) {
        FileDone(file);
      } else {
        FileFailed(file, file.name + ": did not arrive whole (" +
                             (last.empty() ? session_.ftp().error() : last) + ")");
      }
    }
  }
  if (r.code != 226) {
    return Fail("the joint transfer ended with: " +
                    (r.received() ? std::string(r.last_line()) : session_.ftp().error()),
                false);
  }
  // True only for a 226 answer on an exchange that did not break.
  return !broken_;
}

// ---------------------------------------------------------------------------
// Bytes in and out.

void JointClient::Consume(size_t n) {
  // The count is clamped to what is unread. Once drained, the buffer rewinds to 0, unless pinned
  // bytes before in_start_ must stay.
  in_start_ += std::min(n, Unread());
  if (in_start_ == in_end_ && !pinned_) in_start_ = in_end_ = 0;
}

// Rewinds the buffer if nothing is left unread, now that the held bytes may go.
void JointClient::Unpin() {
  pinned_ = false;
  if (in_start_ == in_end_) in_start_ = in_end_ = 0;
}

// out_ is cleared even when the send fails; a failed send breaks the exchange.
bool JointClient::SendGathered() {
  if (out_.empty()) return true;
  const bool sent = data_.SendAll(out_);
  out_.clear();
  if (!sent) return Fail("the joint connection failed: " + data_.error(), true);
  return true;
}

int JointClient::Fill(bool now_only) {
  // The unread rest (with the held bytes) moves to the front only when the
  // tail has no room left for a whole block.
  const size_t from = pinned_ ? pin_ : in_start_;
  // Compacting from pin_ moves the held blocks too. ReceiveFile keeps block offsets relative to
  // pin_, so after the move pin_ becomes 0 and the offsets stay valid.
  if (from > 0 && in_.size() - in_end_ < static_cast<size_t>(kMaxBlock) + kMaxLine) {
    std::memmove(in_.data(), in_.data() + from, in_end_ - from);
    in_end_ -= from;
    in_start_ -= from;
    pin_ = 0;
  }
  const size_t room = in_.size() - in_end_;
  // Only reachable when held bytes fill the whole buffer.
  if (room == 0) {
    Fail("more than the joint connection may hold", true);
    return -1;
  }
  int64_t n = now_only ? data_.ReceiveNow(in_.data() + in_end_, room)
                       : data_.Receive(in_.data() + in_end_, room);
  // 1 means some bytes arrived, not necessarily a whole line or block.
  if (n > 0) {
    in_end_ += static_cast<size_t>(n);
    return 1;
  }
  // -2 is silence. With now_only it just means nothing has come yet; otherwise it is a failure
  // like 0 (closed) or any other negative value.
  if (n == -2 && now_only) return 0;
  Fail(n == 0    ? "the server closed the joint connection"
       : n == -2 ? "the joint connection went silent"
                 : "the joint connection failed",
       true);
  return -1;
}

int JointClient::TakeLine(std::string* line) {
  // Looks at no more than kMaxLine + 2 bytes, so the longest line found is kMaxLine characters
  // plus CR LF.
  const size_t look = std::min(Unread(), kMaxLine + 2);
  const char* p = UnreadData();
  for (size_t i = 0; i + 1 < look; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n') {
      line->assign(p, i);
      // Consumes the CR LF too, so the next call starts at the following line or block.
      Consume(i + 2);
      return 1;
    }
  }
  // Without a CR LF in reach, more than kMaxLine unread bytes can no longer become a valid line.
  if (Unread() > kMaxLine) {
    Fail("an overlong line on the joint connection", true);
    return -1;
  }
  return 0;
}

bool JointClient::ReadLine(std::string* line) {
  for (;;) {
    int got = TakeLine(line);
    if (got != 0) return got > 0;
    // Blocks until bytes come or the exchange breaks.
    if (Fill(false) < 0) return false;
  }
}

bool JointClient::ReadAnswer(std::string* body, bool now_only, bool* none) {
  *none = false;
  std::string line;
  for (;;) {
    int got = TakeLine(&line);
    if (got < 0) return false;
    if (got > 0) break;
    // With now_only, a partial line may wait in the buffer while *none reports that nothing
    // complete came; a later call picks it up.
    int filled = Fill(now_only);
    if (filled < 0) return false;
    if (filled == 0) {
      *none = true;
      return true;
    }
  }
  std::string_view text, check;
  // An unverifiable answer breaks the exchange, because request and answer can no longer be
  // paired.
  if (!auth::SplitJointLine(line, &text, &check) ||
      !auth::JointCheckMatches(client_key_, server_key_, text, check)) {
    return Fail("a reply on the joint connection did not verify", true);
  }
  body->assign(text);
  return true;
}

// Sends a signed request and reads its reply, which must verify.
bool JointClient::Request(const std::string& text, std::string* reply) {
  if (!active_ || broken_) return Fail("no joint transfer is running", true);
  // EXIT goes out unsigned; every other request is signed. Anything already gathered goes out with
  // it.
  out_ += text == "EXIT" ? std::string("EXIT\r\n") : Sign(text);
  if (!SendGathered()) return false;
  bool none = false;
  return ReadAnswer(reply, false, &none);
}

// ---------------------------------------------------------------------------
// One request at a time.

bool JointClient::Status(const std::string& name, bool* found, int64_t* size, int64_t* time) {
  char head[64];
  // The id takes next_id_ and the answer must echo it. tag_ travels in each request and is
  // replaced by the tag of each answer.
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "FILE %" PRIx64 " %x*", id, tag_);
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int f = 0;
  long long s = 0, t = 0;
  // Expects "200 id tag found size time". found is 1 when the name exists.
  if (std::sscanf(reply.c_str(), "200 %llx %x %d %lld %lld", &rid, &tag, &f, &s, &t) != 5 ||
      rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  *found = f == 1;
  *size = s;
  *time = t;
  return true;
}

bool JointClient::MakeFolder(const std::string& name, int64_t time) {
  char head[96];
  // next_id_ is not advanced here: NameRequest takes it as the request's id and advances it. A
  // time of 0 or less is sent as 0.
  std::snprintf(head, sizeof(head), "MDIR %" PRIx64 " %x %" PRIx64 "*", next_id_, tag_,
                static_cast<uint64_t>(time > 0 ? time : 0));
  return NameRequest(head, name, "cannot make the folder ");
}

bool JointClient::Delete(const std::string& name, bool folder) {
  char head[64];
  std::snprintf(head, sizeof(head), "%s %" PRIx64 " %x*", folder ? "DELD" : "DELF", next_id_, tag_);
  return NameRequest(head, name, "cannot delete ");
}

// A parse or id mismatch breaks the exchange. A result other than 1 only fails this request.
bool JointClient::NameRequest(const char* head, const std::string& name, const char* refused) {
  const uint64_t id = next_id_++;
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int result = 0;
  if (std::sscanf(reply.c_str(), "200 %llx %x %d", &rid, &tag, &result) != 3 || rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  return result == 1 || Fail(refused + name, false);
}

// ---------------------------------------------------------------------------
// Uploads.

bool JointClient::SendBlock(char* data, size_t n, uint64_t sum, uint64_t* stream) {
  *stream += n;
  char text[128];
  // *stream has already grown by n, so the header carries the running total.
  std::snprintf(text, sizeof(text), "DATA %" PRIx64 " %x %d %" PRIx64, *stream, 0x5c2u,
                static_cast<int>(n), sum);
  const std::string line = Sign(text);
  // Writes into the header room kept in front of the block, so no copy of the block is needed.
  char* from = data - line.size();
  std::memcpy(from, line.data(), line.size());
  const size_t whole = line.size() + n;
  // Small blocks join out_. For example, with 100 KB gathered, a full 512000-byte block goes past
  // kGatherBytes: out_ is sent first, then the block straight from the slot.
  if (out_.size() + whole <= kGatherBytes) {
    out_.append(from, whole);
  } else if (!SendGathered() || !data_.SendAll(from, whole)) {
    return Fail("the joint connection failed: " + data_.error(), true);
  }
  if (progress_) progress_(static_cast<int64_t>(n));
  return true;
}

bool JointClient::TakeStoreAnswer(std::deque<Sent>& sent, std::vector<JointFile>& files,
                                  std::vector<uint8_t>& opened, const std::string& body) {
  // Answers come in request order, so each belongs to the oldest entry of `sent`.
  const Sent s = sent.front();
  sent.pop_front();
  unsigned long long rid = 0;
  unsigned tag = 0;
  int code = 0;
  if (std::sscanf(body.c_str(), "%d %llx %x", &code, &rid, &tag) != 3 ||
      (s.file >= 0 && rid != s.id) || (s.file < 0 && code != 200)) {
    return Fail("unexpected reply " + body, true);
  }
  tag_ = tag;
  // The server answers a request only once the file before it stands under
  // its name.
  if (s.confirms >= 0 && files[s.confirms].state == JointFile::State::kWaiting) {
    FileDone(files[s.confirms]);
  }
  if (s.file >= 0) {
    if (code == 200) {
      opened[s.file] = 1;
    } else {
      // The server takes the blocks that follow for requests now and ends
      // the transfer; the files after this one go again in the next.
      FileFailed(files[s.file], "the server cannot write " + files[s.file].name);
    }
  }
  return true;
}

// Keeps reading after a short read until kBatchBlocks slots are full or a read returns 0 or less.
// A failure after some blocks returns their count, and the next call returns -1.
int64_t JointClient::ReadAhead(platform::FileHandle& in) {
  ahead_ = 0;
  while (ahead_ < kBatchBlocks) {
    char* to = block_.data() + ahead_ * kSlotBytes + kHeaderRoom;
    int64_t n = in.Read(to, kBlockBytes);
    if (n <= 0) return ahead_ > 0 ? static_cast<int64_t>(ahead_) : n;
    ahead_size_[ahead_++] = static_cast<size_t>(n);
  }
  return static_cast<int64_t>(ahead_);
}

bool JointClient::SendAhead(uint64_t* stream) {
  const uint8_t* blocks[kBatchBlocks];
  uint64_t sums[kBatchBlocks] = {};
  for (size_t i = 0; i < ahead_; ++i) {
    blocks[i] = reinterpret_cast<const uint8_t*>(block_.data() + i * kSlotBytes + kHeaderRoom);
  }
  // Without checksums agreed on, every sum stays 0.
  if (checksums_) BlockChecksumMany(blocks, ahead_size_, sums, ahead_);
  for (size_t i = 0; i < ahead_; ++i) {
    if (!SendBlock(block_.data() + i * kSlotBytes + kHeaderRoom, ahead_size_[i], sums[i], stream)) {
      return false;
    }
  }
  return true;
}

void JointClient::Store(std::vector<JointFile>& files) {
  if (!active_ || broken_) return;
  // The read-ahead slots are allocated on first use and kept for later batches.
  if (block_.empty()) block_.resize(kBatchBlocks * kSlotBytes);
  std::deque<Sent> sent;
  std::vector<uint8_t> opened(files.size(), 0);
  // `last` rides on the next OPEN (or EXIT) as the file that answer confirms.
  int last = -1;     // the file whose DEOF went last, before any later request
  bool cut = false;  // a file could not be read to its end after its OPEN
  for (size_t i = 0; i < files.size() && !broken_; ++i) {
    JointFile& file = files[i];
    if (file.state != JointFile::State::kWaiting) continue;
    platform::FileHandle in =
        platform::FileHandle::Open(file.local_path, platform::FileOpenMode::kRead);
    // Up to kBatchBlocks blocks at a time: their count, 0 at the end, -1
    // when a read failed (the blocks read before it go first).
    int64_t n = in.valid() ? ReadAhead(in) : -1;
    // A file that cannot be opened, or whose first read fails, sends nothing, so `last` waits for
    // the next OPEN.
    if (n < 0) {
      FileFailed(file, "cannot read " + file.local_path);
      continue;
    }
    char head[64];
    const uint64_t id = next_id_++;
    std::snprintf(head, sizeof(head), "OPEN %" PRIx64 " %x 0*", id, tag_);
    out_ += Sign(head + file.name);
    sent.push_back({id, static_cast<int>(i), last});
    last = -1;
    // The running stream value starts from the current time for each file.
    uint64_t stream = static_cast<uint64_t>(std::time(nullptr));
    while (n > 0) {
      if (!SendAhead(&stream)) break;
      n = ReadAhead(in);
    }
    // A SendAhead failure has set broken_.
    if (broken_) break;
    // A read failure after the OPEN cuts the batch: the stream must stop in the middle of this
    // file.
    if (n < 0) {
      FileFailed(file, "cannot read " + file.local_path);
      cut = true;
      break;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "DEOF %" PRIx64 " %x %" PRIx64 " 0", stream + 1207, 0x9d3u,
                  static_cast<uint64_t>(file.time > 0 ? file.time : 0));
    out_ += Sign(text);
    last = static_cast<int>(i);
    if (out_.size() >= kGatherBytes && !SendGathered()) break;
    // The answers that are there already; with the window full, until
    // there is room again.
    while (!sent.empty()) {
      const bool full = sent.size() >= kWindow;
      // With the window full, gathered requests must reach the server before its answers can come.
      if (full && !SendGathered()) break;
      std::string body;
      bool none = false;
      // Without a full window, this only takes answers that have already arrived; `none` means
      // stop and go on sending.
      if (!ReadAnswer(&body, !full, &none) || none) break;
      if (!TakeStoreAnswer(sent, files, opened, body)) break;
    }
  }
  if (!broken_ && !cut) {
    // EXIT's answer confirms the last file and ends the exchange.
    out_ += "EXIT\r\n";
    sent.push_back({0, -1, last});
    if (SendGathered()) {
      while (!broken_ && !sent.empty()) {
        std::string body;
        bool none = false;
        if (!ReadAnswer(&body, false, &none)) break;
        if (!TakeStoreAnswer(sent, files, opened, body)) break;
      }
    }
    // exited_ keeps End from sending EXIT a second time.
    if (!broken_) exited_ = true;
  } else if (cut && !broken_) {
    // The stream ends in the middle of the file, so the server drops it;
    // the answers to what went before still come.
    if (SendGathered()) {
      // Half-closing the data connection makes the stream end in the middle of the file for the
      // server.
      data_.EndSending();
      while (!sent.empty()) {
        std::string body;
        bool none = false;
        if (!ReadAnswer(&body, false, &none)) break;
        if (!TakeStoreAnswer(sent, files, opened, body)) break;
      }
    }
    // Marked broken, so End closes without EXIT.
    broken_ = true;
  }
  // One whose OPEN was never answered was not tried; the one the server
  // took in last, with no answer after it, is settled by End.
  for (size_t i = 0; i < files.size(); ++i) {
    // The loop keeps overwriting, so this ends on the last opened file still waiting.
    if (opened[i] && files[i].state == JointFile::State::kWaiting) unconfirmed_ = &files[i];
  }
}

// ---------------------------------------------------------------------------
// Downloads.

bool JointClient::ReceiveFile(JointFile& file) {
  // Blocks go into a temporary file that is renamed into place only at the end.
  const std::string temp = file.local_path + ".orvelftp-part";
  platform::FileHandle out =
      platform::FileHandle::Open(temp, platform::FileOpenMode::kWriteTruncate);
  // When the temporary file cannot be opened, the blocks are still read and consumed so the stream
  // stays in step; they are just not written.
  bool damaged = !out.valid();
  std::string why = damaged ? "cannot write " + temp : std::string();
  // For connection-level failures: it drops the held bytes and the temporary file, and returns
  // false so Fetch stops.
  auto broke = [&]() {
    Unpin();
    out.Close();
    std::remove(temp.c_str());
    FileFailed(file, file.name + ": " + error_);
    return false;
  };
  // Blocks stay held in the input buffer until up to kBatchBlocks of them
  // are checked together; only then are they written.
  size_t held = 0;
  size_t offset[kBatchBlocks];
  size_t length[kBatchBlocks];
  uint64_t sum[kBatchBlocks];
  // Block addresses are in_ + pin_ + offset, since Fill may have moved the held bytes.
  auto settle = [&]() {
    const size_t count = held;
    held = 0;
    if (count == 0 || damaged) return;
    const uint8_t* blocks[kBatchBlocks];
    for (size_t i = 0; i < count; ++i) {
      blocks[i] = reinterpret_cast<const uint8_t*>(in_.data() + pin_ + offset[i]);
    }
    if (checksums_) {
      uint64_t computed[kBatchBlocks];
      BlockChecksumMany(blocks, length, computed, count);
      for (size_t i = 0; i < count; ++i) {
        // A sum of 0 is never checked. On the first mismatch nothing of this batch is written, and
        // later batches skip writing because damaged is set.
        if (sum[i] != 0 && computed[i] != sum[i]) {
          checksum_errors_++;
          damaged = true;
          why = file.name + ": a block arrived damaged (checksum mismatch)";
          return;
        }
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (!out.Write(std::string_view(reinterpret_cast<const char*>(blocks[i]), length[i]))) {
        damaged = true;
        why = "cannot write " + temp;
        return;
      }
    }
  };
  for (;;) {
    std::string line;
    if (!ReadLine(&line)) return broke();
    std::string_view body, check;
    if (!auth::SplitJointLine(line, &body, &check) ||
        !auth::JointCheckMatches(client_key_, server_key_, body, check)) {
      Fail("a block header did not verify", true);
      return broke();
    }
    std::string text(body);
    // DEOF ends the file; nothing after its keyword is read.
    if (text.starts_with("DEOF ")) break;
    unsigned long long stream = 0, block_sum = 0;
    unsigned block_tag = 0;
    int block_length = 0;
    // Parses "DATA stream tag length sum" in hex, decimal and hex. The length must be
    // 1..kMaxBlock.
    if (!text.starts_with("DATA ") ||
        std::sscanf(text.c_str() + 5, "%llx %x %d %llx", &stream, &block_tag, &block_length,
                    &block_sum) != 4 ||
        block_length < 1 || block_length > kMaxBlock) {
      Fail("unexpected line " + text, true);
      return broke();
    }
    const size_t len = static_cast<size_t>(block_length);
    // The held blocks go first when this one would not fit beside them
    // with the next lines.
    if (held == kBatchBlocks || HeldBytes() + len + 2 * kMaxLine > in_.size()) {
      // Writes the held blocks and releases them, so the buffer can compact past them.
      settle();
      Unpin();
    }
    // The pin starts where the first held block begins, so that block's offset is 0.
    if (held == 0) {
      pin_ = in_start_;
      pinned_ = true;
    }
    // Waits until the whole block is in the buffer. Fill never drops pinned bytes.
    while (Unread() < len) {
      if (Fill(false) < 0) return broke();
    }
    offset[held] = in_start_ - pin_;
    length[held] = len;
    sum[held] = block_sum;
    ++held;
    // Consumed bytes stay put while pinned, so the recorded offset still points at the block.
    Consume(len);
    if (progress_) progress_(block_length);
  }
  // Checks and writes the last partial batch.
  settle();
  Unpin();
  // The time is set before Close.
  if (!damaged && file.time > 0) out.SetModifiedTime(file.time);
  if (!damaged && !out.Close()) {
    damaged = true;
    why = "cannot write " + temp;
  }
  out.Close();
  // rename puts the file in place; when it fails, the temporary file is removed too.
  if (damaged || std::rename(temp.c_str(), file.local_path.c_str()) != 0) {
    std::remove(temp.c_str());
    FileFailed(file, why.empty() ? "cannot put " + file.local_path + " in place" : why);
  } else {
    FileDone(file);
  }
  // Local failures leave the exchange in step, so the next file can follow.
  return true;
}

void JointClient::Fetch(std::vector<JointFile>& files) {
  if (!active_ || broken_) return;
  std::deque<Sent> sent;
  size_t next = 0;
  // Keeps the window of READs full, so the server finds the next request
  // waiting whenever it is done with a file.
  auto ask = [&]() {
    // Tops the window back up to kWindow unanswered READs, skipping files that are no longer
    // waiting.
    while (sent.size() < kWindow && next < files.size()) {
      const JointFile& file = files[next];
      if (file.state == JointFile::State::kWaiting) {
        char head[64];
        const uint64_t id = next_id_++;
        std::snprintf(head, sizeof(head), "READ %" PRIx64 " %x 0*", id, tag_);
        out_ += Sign(head + file.name);
        sent.push_back({id, static_cast<int>(next), -1});
      }
      ++next;
    }
    return SendGathered();
  };
  // The first batch of READs goes out before any answer is read.
  if (!ask()) return;
  while (!sent.empty() && !broken_) {
    std::string body;
    bool none = false;
    if (!ReadAnswer(&body, false, &none)) break;
    const Sent s = sent.front();
    sent.pop_front();
    // Answers come in request order, so the oldest entry names the file.
    JointFile& file = files[s.file];
    unsigned long long rid = 0;
    unsigned tag = 0;
    int code = 0;
    if (std::sscanf(body.c_str(), "%d %llx %x", &code, &rid, &tag) != 3 || rid != s.id) {
      Fail("unexpected reply " + body, true);
      break;
    }
    tag_ = tag;
    // A refused READ has no blocks after it; the next answer follows directly.
    if (code != 200) {
      FileFailed(file, "the server cannot read " + file.name);
      if (!ask()) break;
      continue;
    }
    // Sending more READs before taking this file's blocks keeps the server busy.
    if (!ask()) {
      FileFailed(file, file.name + ": " + error_);
      break;
    }
    // After a 200 the file's blocks and DEOF come next on the stream, before the next answer.
    if (!ReceiveFile(file)) break;
  }
  if (!broken_) {
    std::string reply;
    // EXIT also drains any remaining answer exchange. exited_ tells End not to repeat it.
    if (Request("EXIT", &reply)) exited_ = true;
  }
}

}  // namespace orvel
