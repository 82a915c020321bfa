// The client side of a joint transfer: JKEY, then RETM or STOM on one data
// connection, the signed requests for the files and folders of the current
// remote folder, DATA blocks with their checksums, and EXIT. A downloaded
// file is written under a temporary name and put in place only when every
// block arrived intact; a damaged block is reported and the file dropped.
#ifndef ORVEL_CLIENT_JOINT_CLIENT_H_
#define ORVEL_CLIENT_JOINT_CLIENT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "client/client_stream.h"
#include "client/remote_session.h"

namespace orvel {

class JointClient {
 public:
  explicit JointClient(RemoteSession& session) : session_(session) {}
  ~JointClient();

  // Called with the bytes of file data as they move.
  void set_progress(std::function<void(int64_t)> progress) { progress_ = std::move(progress); }

  // JKEY with block checksums asked for. False when the server does not
  // know joint transfers (the caller moves file by file instead).
  bool NewKeys();
  // Opens the data connection and starts RETM (`store` false) or STOM in the
  // session's current remote folder.
  bool Begin(bool store);
  // Ends with EXIT (or, after a broken exchange, by closing the data
  // connection) and reads the server's final answer; true when it was 226.
  bool End();

  bool active() const { return active_; }
  // The exchange lost its footing (a reply that does not verify, a broken
  // connection): End, then Begin again for further requests.
  bool broken() const { return broken_; }
  const std::string& error() const { return error_; }
  uint64_t checksum_errors() const { return checksum_errors_; }

  // FILE: whether the name exists, with its size and last-change time.
  bool Status(const std::string& name, bool* found, int64_t* size, int64_t* time);
  // MDIR: the folder exists (made when needed during STOM).
  bool MakeFolder(const std::string& name, int64_t time);
  // DELF / DELD (backup view).
  bool Delete(const std::string& name, bool folder);
  // READ into `local_path` (temporary name, then renamed); the file gets
  // `time` as its last-change time when above 0.
  bool Read(const std::string& name, const std::string& local_path, int64_t time);
  // OPEN and the file's blocks, DEOF with `time`.
  bool Write(const std::string& local_path, const std::string& name, int64_t time);

 private:
  bool Fail(std::string text, bool broken);
  bool Request(const std::string& text, std::string* reply);
  bool ReadLine(std::string* line);
  bool Fill();
  std::string Sign(std::string_view text) const;

  RemoteSession& session_;
  ClientStream data_;
  std::string in_;  // bytes received and not yet taken
  uint64_t client_key_ = 0;
  uint64_t server_key_ = 0;
  bool checksums_ = false;
  bool keys_ = false;
  bool active_ = false;
  bool broken_ = false;
  uint64_t next_id_ = 1;
  uint32_t tag_ = 0x1d3;
  uint64_t checksum_errors_ = 0;
  std::string error_;
  std::function<void(int64_t)> progress_;
};

}  // namespace orvel

#endif  // ORVEL_CLIENT_JOINT_CLIENT_H_
