// A share link server for benchmarks: the HTTP service alone, in-process, on
// loopback, with one long-time link to a given file. It prints "PORT <n>"
// and "LINK /<link>" and serves until its standard input closes.
//
// Usage: orvel_http_link_server FOLDER FILE [SPEED_LIMIT [CERT KEY]]
//   FOLDER is the share root, FILE a file beneath it; SPEED_LIMIT in bytes
//   per second (0: none; "readsend": none, and the read-and-send loop in
//   place of sendfile); with CERT and KEY the listener runs HTTPS.
//   ORVEL_BENCH_SNDBUF=N in the environment gives every session a fixed
//   send buffer of N bytes in place of the kernel's autotuning.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "http/http_service.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  using namespace orvel;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER FILE [SPEED_LIMIT [CERT KEY]]\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  if (root.empty() || root.back() != '/') root += '/';
  http::HttpServiceConfig config;
  config.ipv4 = true;
  config.port4 = 0;
  config.session_count = 68;
  config.pool_size = 6;
  config.pool_blocks = 8;
  config.map_items = 16;
  config.keep_alive = true;
  if (argc > 3 && std::string(argv[3]) == "readsend") {
    config.use_sendfile = false;
  } else {
    config.speed_limit = argc > 3 ? std::atoll(argv[3]) : 0;
  }
  if (const char* sndbuf = std::getenv("ORVEL_BENCH_SNDBUF")) {
    config.fixed_send_buffer = std::atoi(sndbuf);
  }
  if (argc > 5) {
    config.ipv4_tls = true;
    config.certificate_file = argv[4];
    config.private_key_file = argv[5];
  }
  WL_IPFireWall firewall(FirewallKind::kHttp);
  firewall.Configure(FirewallConfig{});
  http::WL_OrvHttpSvr service(&firewall, nullptr);
  service.Configure(config);
  int error = 0;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "start failed: %d\n", error);
    return 1;
  }
  http::CreateMapRequest request;
  request.path = platform::RootedPath{root, argv[2]};
  request.creator = platform::IpAddress::FromIpv4(0x7F000001);
  request.long_time = true;
  http::CreatedMap made;
  if (service.map_table().CreateMap(request, platform::Now(), &made) < 0) {
    std::fprintf(stderr, "no link for %s%s\n", root.c_str(), argv[2]);
    return 1;
  }
  std::printf("PORT %u\nLINK /%s\n", service.bound_port(4), made.link.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  service.Stop();
  return 0;
}
