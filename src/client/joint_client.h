// The client side of a joint transfer: JKEY, then RETM or STOM on one data
// connection, the signed requests for the files and folders of the current
// remote folder, DATA blocks with their checksums, and EXIT. Files move in
// batches with the requests sent ahead of the answers (a bounded number
// unanswered), so a folder of small files costs no round trip per file.
// A downloaded file is written under a temporary name and put in place only
// when every block arrived intact; an uploaded file counts as arrived only
// when the answer to the request after it came (the server puts a file in
// place before it reads on, and ends the transfer when one fails).
#ifndef ORVEL_CLIENT_JOINT_CLIENT_H_
#define ORVEL_CLIENT_JOINT_CLIENT_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/client_stream.h"
#include "client/remote_session.h"
#include "core/raw_bytes.h"
#include "platform/file_handle.h"

namespace orvel {

// One file of a batch, and what became of it.
struct JointFile {
  enum class State { kWaiting, kDone, kFailed };

  std::string name;        // in the transfer's remote folder
  std::string local_path;  // where it comes from (up) or goes to (down)
  int64_t time = 0;        // last-change time to give it; 0: none
  State state = State::kWaiting;
  std::string error;  // why it failed
};

class JointClient {
 public:
  // Most requests sent ahead of their answers.
  static constexpr size_t kWindow = 64;
  // Blocks of a file whose checksums are computed together: read ahead by
  // an upload, held by a download until checked.
  static constexpr size_t kBatchBlocks = 4;

  explicit JointClient(RemoteSession& session);
  ~JointClient();

  // Called with the bytes of file data as they move.
  void set_progress(std::function<void(int64_t)> progress) { progress_ = std::move(progress); }
  // Called for each file of a batch once it is done or has failed.
  void set_file_end(std::function<void(const JointFile&)> file_end) {
    file_end_ = std::move(file_end);
  }

  // JKEY with block checksums asked for. False when the server does not
  // know joint transfers (the caller moves file by file instead).
  bool NewKeys();
  // Opens the data connection and starts RETM (`store` false) or STOM in the
  // session's current remote folder.
  bool Begin(bool store);
  // Ends with EXIT (unless a batch already did, or the exchange broke: then
  // by closing the data connection) and reads the server's final answer;
  // true when it was 226.
  bool End();

  bool active() const { return active_; }
  // The exchange lost its footing (a reply that does not verify, a broken
  // connection, a batch cut short): End, then Begin again for further
  // requests.
  bool broken() const { return broken_; }
  const std::string& error() const { return error_; }
  uint64_t checksum_errors() const { return checksum_errors_; }

  // FILE: whether the name exists, with its size and last-change time.
  bool Status(const std::string& name, bool* found, int64_t* size, int64_t* time);
  // MDIR: the folder exists (made when needed during STOM).
  bool MakeFolder(const std::string& name, int64_t time);
  // DELF / DELD (backup view).
  bool Delete(const std::string& name, bool folder);

  // STOM: OPEN, the blocks and DEOF of every waiting file of `files`, then
  // EXIT, which ends the exchange. Each file ends kDone or kFailed; when the
  // exchange broke, the files still kWaiting were not tried and may go in
  // the next transfer.
  void Store(std::vector<JointFile>& files);
  // RETM: READ for every waiting file, then EXIT, as Store does.
  void Fetch(std::vector<JointFile>& files);

 private:
  // A request whose answer has not been read yet.
  struct Sent {
    uint64_t id = 0;
    int file = -1;      // the file the request names (-1: EXIT)
    int confirms = -1;  // the uploaded file the answer confirms (-1: none)
  };

  bool Fail(std::string text, bool broken);
  void FileDone(JointFile& file);
  void FileFailed(JointFile& file, std::string why);
  // Sends a signed request and reads its answer, which must verify.
  bool Request(const std::string& text, std::string* reply);
  // A request `head` (holding the next id) followed by `name`, answered
  // "200 id tag result": result 1 is success, else `refused` + name fails.
  bool NameRequest(const char* head, const std::string& name, const char* refused);
  // Sends what was gathered.
  bool SendGathered();
  // The next line (without CR LF) into `*line`, waiting for it.
  bool ReadLine(std::string* line);
  // A line that is there already: 1, 0 when none is complete yet, -1 on a
  // failure.
  int TakeLine(std::string* line);
  // One read of what the server sent (waiting for it unless `now_only`):
  // 1 bytes came, 0 nothing yet (now_only), -1 the exchange broke.
  int Fill(bool now_only);
  // Reads a verified answer line of the form the server signs.
  bool ReadAnswer(std::string* body, bool now_only, bool* none);
  // The answer to the oldest sent request of an upload.
  bool TakeStoreAnswer(std::deque<Sent>& sent, std::vector<JointFile>& files,
                       std::vector<uint8_t>& opened, const std::string& body);
  // The blocks and DEOF of one download after its READ answer of 200.
  bool ReceiveFile(JointFile& file);
  // Gathers a DATA header and the block of `n` bytes at `data` (with room
  // for the header in front).
  bool SendBlock(char* data, size_t n, uint64_t sum, uint64_t* stream);
  // Reads up to four blocks of `in` into block_: their count, 0 at the end
  // of the file, -1 when the first read failed.
  int64_t ReadAhead(platform::FileHandle& in);
  // Checksums the blocks read ahead together and gathers them.
  bool SendAhead(uint64_t* stream);
  // Ends holding received bytes (a download's blocks before their check).
  void Unpin();
  size_t HeldBytes() const { return pinned_ ? in_start_ - pin_ : 0; }
  std::string Sign(std::string_view text) const;
  size_t Unread() const { return in_end_ - in_start_; }
  const char* UnreadData() const { return in_.data() + in_start_; }
  void Consume(size_t n);

  RemoteSession& session_;
  ClientStream data_;
  // Bytes received and not yet taken: [in_start_, in_end_) of in_.
  RawChars in_;
  size_t in_start_ = 0;
  size_t in_end_ = 0;
  // While pinned_, [pin_, in_start_) holds taken bytes that must stay.
  size_t pin_ = 0;
  bool pinned_ = false;
  std::string out_;          // gathered to go out
  RawChars block_;  // blocks of a file read ahead, each with room for its header
  size_t ahead_ = 0;         // blocks in block_
  size_t ahead_size_[kBatchBlocks] = {};
  uint64_t client_key_ = 0;
  uint64_t server_key_ = 0;
  bool checksums_ = false;
  bool keys_ = false;
  bool active_ = false;
  bool broken_ = false;
  bool exited_ = false;  // EXIT was sent and answered
  // The uploaded file that the server took in when the exchange broke, with
  // no answer after it: the final answer on the control connection tells
  // whether the server got past it (End settles it).
  JointFile* unconfirmed_ = nullptr;
  uint64_t next_id_ = 1;
  uint32_t tag_ = 0x1d3;
  uint64_t checksum_errors_ = 0;
  std::string error_;
  std::function<void(int64_t)> progress_;
  std::function<void(const JointFile&)> file_end_;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_JOINT_CLIENT_H_
