// Benchmark of the search cache and the timer backup's mirror, run by
// bench/run_search_backup_bench.sh on a tmpfs it mounts:
//
//   search_backup_bench index  <share folder> <searches>
//     builds the search index of the folder (as one share, second level on)
//     and prints the build time, the entries, the index's bytes, the
//     process's resident memory and the mean time of a search;
//   search_backup_bench backup <source> <destination>
//     mirrors the source into the destination once (sync mode, time check)
//     and prints the time and the counters.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "services/search_index.h"
#include "services/timer_backup.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int Index(const std::string& folder, int searches) {
  orvel::ShareTable shares;
  std::string root = folder;
  if (root.back() != '/') root += '/';
  shares.shares.push_back(orvel::Share{0, 0, 5, "bench", root});
  const long rss_before = ResidentKb();
  orvel::services::IndexScan scan;
  scan.second_level = true;
  orvel::services::SearchIndex fresh;
  auto start = Clock::now();
  orvel::services::BuildSearchIndex(shares, &scan, &fresh);
  const double build = Seconds(start);
  orvel::services::SearchCache cache;
  cache.Replace(fresh, 0, scan.skipped_folders);
  fresh.Clear();
  const char* keys[] = {"file_123", "nothing_matches_this", "d0042/", "_9"};
  size_t hits = 0;
  start = Clock::now();
  for (int i = 0; i < searches; ++i) {
    cache.Search(keys[i % 4], 9, 0, nullptr, [&](const auto& folders, const auto& files) {
      hits += folders.size() + files.size();
    });
  }
  const double search = Seconds(start) / searches;
  std::printf("index entries=%zu build_s=%.3f index_bytes=%zu rss_growth_kb=%ld "
              "search_ms=%.3f hits=%zu skipped=%llu\n",
              cache.entries(), build, cache.memory_bytes(), ResidentKb() - rss_before,
              search * 1000.0, hits, static_cast<unsigned long long>(scan.skipped_folders));
  return 0;
}

int Backup(const std::string& source, const std::string& dest) {
  orvel::services::BackupOptions options;
  options.source[0] = source;
  options.dest[0] = dest;
  options.sync_mode = true;
  orvel::services::TimerBackup backup;
  char time_file[] = "/tmp/orvel_bench_bktime_XXXXXX";
  int fd = ::mkstemp(time_file);
  if (fd >= 0) ::close(fd);
  backup.Configure(options, time_file, nullptr);
  auto start = Clock::now();
  backup.RunBackup();
  const double took = Seconds(start);
  ::unlink(time_file);
  const auto& c = backup.counters();
  std::printf("backup seconds=%.3f files=%llu bytes=%llu errors=%llu\n", took,
              static_cast<unsigned long long>(c.files.load()),
              static_cast<unsigned long long>(c.bytes.load()),
              static_cast<unsigned long long>(c.errors.load()));
  return c.errors.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "index" && argc == 4) return Index(argv[2], std::atoi(argv[3]));
  if (mode == "backup" && argc == 4) return Backup(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s index <folder> <searches> | backup <source> <dest>\n", argv[0]);
  return 2;
}
