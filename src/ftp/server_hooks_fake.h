// A ServerHooks for tests: records every request in order and answers
// with figures and results the test sets.
#ifndef ORVEL_FTP_SERVER_HOOKS_FAKE_H_
#define ORVEL_FTP_SERVER_HOOKS_FAKE_H_

#include <mutex>
#include <string>
#include <vector>

#include "ftp/server_hooks.h"

namespace orvel::ftp {

class RecordingServerHooks : public ServerHooks {
 public:
  // Requests as words: "mail", "awake", "power off", "restart",
  // "hibernate", "sleep", "rescan", "backup".
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  int Count(const std::string& word) const {
    int n = 0;
    for (const std::string& c : calls()) n += c == word ? 1 : 0;
    return n;
  }

  bool power_result = true;
  bool rescan_result = true;
  bool backup_result = true;
  std::string ipv6_address;
  ServiceFigures services;
  HttpFigures http;
  std::vector<http::HttpSessionInfo> http_sessions;

  void MailNow() override { Record("mail"); }
  void KeepAwake() override { Record("awake"); }
  bool Power(PowerRequest request) override {
    static const char* const kWords[] = {"power off", "restart", "hibernate", "sleep"};
    Record(kWords[static_cast<int>(request)]);
    return power_result;
  }
  bool Rescan() override {
    Record("rescan");
    return rescan_result;
  }
  bool BackUpNow() override {
    Record("backup");
    return backup_result;
  }
  std::string Ipv6Address() override { return ipv6_address; }
  // Searches answer from `found` as the search cache would (key in the
  // path, level, limit).
  struct Entry {
    SearchFound found;
    int level = 0;
  };
  std::vector<Entry> search_entries;
  bool Search(std::string_view key, int level, size_t limit, std::vector<SearchFound>* folders,
              std::vector<SearchFound>* files) override {
    Record("search");
    for (const Entry& e : search_entries) {
      if (level < e.level || e.found.path.find(key) == std::string::npos) continue;
      (e.found.folder ? folders : files)->push_back(e.found);
      if (limit > 0 && folders->size() + files->size() >= limit) break;
    }
    return true;
  }
  ServiceFigures Services() override { return services; }
  HttpFigures Http() override { return http; }
  std::vector<http::HttpSessionInfo> HttpSessions() override { return http_sessions; }
  void* TakeHttpPoolBlock(size_t) override { return nullptr; }
  void GiveHttpPoolBlock(void*) override {}

 private:
  void Record(const char* word) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.emplace_back(word);
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SERVER_HOOKS_FAKE_H_
