#include "client/joint_client.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "auth/joint_check.h"
#include "core/block_checksum.h"
#include "core/secure_random.h"
#include "platform/file_handle.h"

namespace orvel {
namespace {

constexpr size_t kMaxLine = 2048;
constexpr size_t kBlockBytes = 512000;
constexpr int64_t kMaxBlock = 0x7f000;

}  // namespace

JointClient::~JointClient() {
  if (active_) data_.Close();
}

bool JointClient::Fail(std::string text, bool broken) {
  error_ = std::move(text);
  if (broken) broken_ = true;
  return false;
}

std::string JointClient::Sign(std::string_view text) const {
  return auth::JointSignedLine(client_key_, server_key_, text);
}

bool JointClient::NewKeys() {
  client_key_ = SecureRandom64() | 1;
  char line[64];
  std::snprintf(line, sizeof(line), "JKEY %" PRIx64 " 1", client_key_);
  FtpReply r = session_.ftp().Command(line);
  if (r.code != 200 && r.code != 201) return Fail("no joint transfers: " + r.Text(), false);
  unsigned long long key = 0;
  std::string last(r.last_line());
  if (std::sscanf(last.c_str() + 3, " %llx", &key) != 1) return Fail("bad JKEY answer", false);
  server_key_ = key;
  checksums_ = r.code == 201;
  keys_ = true;
  return true;
}

bool JointClient::Begin(bool store) {
  if (!keys_ && !NewKeys()) return false;
  broken_ = false;
  in_.clear();
  if (!session_.OpenData(&data_)) return Fail(session_.error(), false);
  FtpReply r = session_.ftp().Command(store ? "STOM" : "RETM");
  if (r.code != 150) {
    data_.Close();
    return Fail((store ? "STOM: " : "RETM: ") + std::string(r.last_line()), false);
  }
  if (!session_.SecureData(&data_)) {
    data_.Close();
    session_.ftp().ReadReply();
    return Fail(session_.error(), false);
  }
  active_ = true;
  return true;
}

bool JointClient::End() {
  if (!active_) return true;
  if (!broken_) {
    std::string reply;
    Request("EXIT", &reply);
  }
  active_ = false;
  data_.Finish();
  FtpReply r = session_.ftp().ReadReply();
  if (r.code != 226) {
    return Fail("the joint transfer ended with: " +
                    (r.received() ? std::string(r.last_line()) : session_.ftp().error()),
                false);
  }
  return !broken_;
}

bool JointClient::Fill() {
  char buffer[256 * 1024];
  int64_t n = data_.Receive(buffer, sizeof(buffer));
  if (n > 0) {
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  return Fail(n == 0 ? "the server closed the joint connection" : "the joint connection failed",
              true);
}

bool JointClient::ReadLine(std::string* line) {
  for (;;) {
    size_t end = in_.find("\r\n");
    if (end != std::string::npos && end <= kMaxLine) {
      line->assign(in_, 0, end);
      in_.erase(0, end + 2);
      return true;
    }
    if (in_.size() > kMaxLine) return Fail("an overlong line on the joint connection", true);
    if (!Fill()) return false;
  }
}

// Sends a signed request and reads its reply, which must verify.
bool JointClient::Request(const std::string& text, std::string* reply) {
  if (!active_ || broken_) return Fail("no joint transfer is running", true);
  const std::string line = text == "EXIT" ? std::string("EXIT\r\n") : Sign(text);
  if (!data_.SendAll(line)) return Fail("the joint connection failed", true);
  std::string got;
  if (!ReadLine(&got)) return false;
  std::string_view body, check;
  if (!auth::SplitJointLine(got, &body, &check) ||
      !auth::JointCheckMatches(client_key_, server_key_, body, check)) {
    return Fail("a reply on the joint connection did not verify", true);
  }
  reply->assign(body);
  return true;
}

bool JointClient::Status(const std::string& name, bool* found, int64_t* size, int64_t* time) {
  char head[64];
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "FILE %" PRIx64 " %x*", id, tag_);
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int f = 0;
  long long s = 0, t = 0;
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
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "MDIR %" PRIx64 " %x %" PRIx64 "*", id, tag_,
                static_cast<uint64_t>(time > 0 ? time : 0));
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int result = 0;
  if (std::sscanf(reply.c_str(), "200 %llx %x %d", &rid, &tag, &result) != 3 || rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  return result == 1 || Fail("cannot make the folder " + name, false);
}

bool JointClient::Delete(const std::string& name, bool folder) {
  char head[64];
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "%s %" PRIx64 " %x*", folder ? "DELD" : "DELF", id, tag_);
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int result = 0;
  if (std::sscanf(reply.c_str(), "200 %llx %x %d", &rid, &tag, &result) != 3 || rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  return result == 1 || Fail("cannot delete " + name, false);
}

bool JointClient::Read(const std::string& name, const std::string& local_path, int64_t time) {
  char head[64];
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "READ %" PRIx64 " %x 0*", id, tag_);
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int code = 0;
  if (std::sscanf(reply.c_str(), "%d %llx %x", &code, &rid, &tag) != 3 || rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  if (code != 200) return Fail("the server cannot read " + name, false);
  const std::string temp = local_path + ".orvelftp-part";
  platform::FileHandle out =
      platform::FileHandle::Open(temp, platform::FileOpenMode::kWriteTruncate);
  bool damaged = !out.valid();
  std::string why = damaged ? "cannot write " + temp : std::string();
  for (;;) {
    std::string line;
    if (!ReadLine(&line)) {
      out.Close();
      std::remove(temp.c_str());
      return false;
    }
    std::string_view body, check;
    if (!auth::SplitJointLine(line, &body, &check) ||
        !auth::JointCheckMatches(client_key_, server_key_, body, check)) {
      out.Close();
      std::remove(temp.c_str());
      return Fail(name + ": a block header did not verify", true);
    }
    std::string text(body);
    if (text.starts_with("DEOF ")) break;
    unsigned long long stream = 0, sum = 0;
    unsigned block_tag = 0;
    int length = 0;
    if (!text.starts_with("DATA ") ||
        std::sscanf(text.c_str() + 5, "%llx %x %d %llx", &stream, &block_tag, &length, &sum) != 4 ||
        length < 1 || length > kMaxBlock) {
      out.Close();
      std::remove(temp.c_str());
      return Fail(name + ": unexpected line " + text, true);
    }
    while (in_.size() < static_cast<size_t>(length)) {
      if (!Fill()) {
        out.Close();
        std::remove(temp.c_str());
        return false;
      }
    }
    const auto* block = reinterpret_cast<const uint8_t*>(in_.data());
    if (checksums_ && sum != 0 && BlockChecksum(block, static_cast<size_t>(length)) != sum) {
      checksum_errors_++;
      damaged = true;
      why = name + ": a block arrived damaged (checksum mismatch)";
    }
    if (!damaged && !out.Write(std::string_view(in_.data(), static_cast<size_t>(length)))) {
      damaged = true;
      why = "cannot write " + temp;
    }
    in_.erase(0, static_cast<size_t>(length));
    if (progress_) progress_(length);
  }
  if (!damaged && !out.Close()) {
    damaged = true;
    why = "cannot write " + temp;
  }
  out.Close();
  if (!damaged && time > 0) SetLocalFileTime(temp, time);
  if (damaged || std::rename(temp.c_str(), local_path.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail(why.empty() ? "cannot put " + local_path + " in place" : why, false);
  }
  return true;
}

bool JointClient::Write(const std::string& local_path, const std::string& name, int64_t time) {
  platform::FileHandle in = platform::FileHandle::Open(local_path, platform::FileOpenMode::kRead);
  if (!in.valid()) return Fail("cannot read " + local_path, false);
  char head[64];
  const uint64_t id = next_id_++;
  std::snprintf(head, sizeof(head), "OPEN %" PRIx64 " %x 0*", id, tag_);
  std::string reply;
  if (!Request(head + name, &reply)) return false;
  unsigned long long rid = 0;
  unsigned tag = 0;
  int code = 0;
  if (std::sscanf(reply.c_str(), "%d %llx %x", &code, &rid, &tag) != 3 || rid != id) {
    return Fail("unexpected reply " + reply, true);
  }
  tag_ = tag;
  if (code != 200) return Fail("the server cannot write " + name, false);
  std::vector<char> buffer(kBlockBytes + 256);
  uint64_t stream = static_cast<uint64_t>(std::time(nullptr));
  int64_t total = 0;
  for (;;) {
    int64_t n = in.Read(buffer.data() + 256, kBlockBytes);
    if (n < 0) {
      // The server cannot be told to drop the file: the connection goes,
      // which leaves nothing under the name.
      return Fail("cannot read " + local_path, true);
    }
    if (n == 0) break;
    stream += static_cast<uint64_t>(n);
    uint64_t sum = checksums_ ? BlockChecksum(reinterpret_cast<const uint8_t*>(buffer.data() + 256),
                                              static_cast<size_t>(n))
                              : 0;
    char text[128];
    std::snprintf(text, sizeof(text), "DATA %" PRIx64 " %x %d %" PRIx64, stream, 0x5c2u,
                  static_cast<int>(n), sum);
    std::string line = Sign(text);
    char* from = buffer.data() + 256 - line.size();
    std::memcpy(from, line.data(), line.size());
    if (!data_.SendAll(from, line.size() + static_cast<size_t>(n))) {
      return Fail("the joint connection failed", true);
    }
    total += n;
    if (progress_) progress_(n);
  }
  char text[128];
  std::snprintf(text, sizeof(text), "DEOF %" PRIx64 " %x %" PRIx64 " 0", stream + 1207, 0x9d3u,
                static_cast<uint64_t>(time > 0 ? time : 0));
  if (!data_.SendAll(Sign(text))) return Fail("the joint connection failed", true);
  // The server answers nothing to a file; the next request's answer (here
  // the file's own status) says it arrived and stands under its name.
  bool found = false;
  int64_t size = 0, stamp = 0;
  if (!Status(name, &found, &size, &stamp)) return false;
  if (!found || size != total || (time > 0 && stamp != time)) {
    return Fail(name + ": the server does not hold the file as sent", false);
  }
  return true;
}

}  // namespace orvel
