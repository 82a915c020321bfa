// OrveldHooks: the server's side of ftp::ServerHooks. It turns the
// commands' requests into work for the background services of WL_Orveld
// and gathers the figures the status replies show.
#ifndef ORVEL_SERVER_ORVELD_HOOKS_H_
#define ORVEL_SERVER_ORVELD_HOOKS_H_

#include "ftp/server_hooks.h"

namespace orvel {

class WL_Orveld;

class OrveldHooks : public ftp::ServerHooks {
 public:
  explicit OrveldHooks(WL_Orveld* server) : server_(server) {}

  void MailNow() override;
  void KeepAwake() override;
  bool Power(ftp::PowerRequest request) override;
  bool Rescan() override;
  bool BackUpNow() override;
  std::string Ipv6Address() override;
  bool Search(std::string_view key, int level, size_t limit, std::vector<ftp::SearchFound>* folders,
              std::vector<ftp::SearchFound>* files) override;
  ftp::ServiceFigures Services() override;
  ftp::HttpFigures Http() override;
  std::vector<http::HttpSessionInfo> HttpSessions() override;
  void* TakeHttpPoolBlock(size_t size) override;
  void GiveHttpPoolBlock(void* block) override;
  services::PortMapping MapPassivePort(std::string description, uint16_t port,
                                       std::string internal_client) override;

 private:
  WL_Orveld* const server_;
};

}  // namespace orvel

#endif  // ORVEL_SERVER_ORVELD_HOOKS_H_
