// Tests of the search cache: the index of real shares (first and second
// level, levels, hidden entries, links, long paths, names with control
// bytes, folders that cannot be read), the search rules (case, level,
// limit) and the daemon's scan on request.
#include "services/search_index.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/test_temp_dir.h"
#include "core/test_wait.h"
#include "services/search_daemon.h"

namespace orvel::services {
namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    const std::string a = tmp_.path() + "a/";
    const std::string b = tmp_.path() + "b/";
    Put(a + "movie.mp4", "12345");
    Put(a + "movies/inner.mkv", "x");
    Put(a + "movies/deep/too_deep_movie.txt", "x");
    Put(a + ".hidden_movie", "x");
    Put(a + std::string(600, 'm'), "x");  // its path is too long for the index
    Put(a + "bad\nmovie", "x");
    Put(tmp_.path() + "outside/movie_outside.txt", "x");
    fs::create_symlink(tmp_.path() + "outside/movie_outside.txt", a + "movie_link_out");
    Put(b + "secret_movie.avi", "abc");
    shares_.shares.push_back(Share{0, 0, 5, "Pub", a});
    shares_.shares.push_back(Share{5, 0, 6, "Vault", b});
    shares_.shares.push_back(Share{0, 0, 4, "Gone", tmp_.path() + "missing/"});
  }

  // Paths the search finds, folders first.
  std::vector<std::string> Find(std::string_view key, int level, size_t limit = 0) {
    std::vector<std::string> out;
    cache_.Search(key, level, limit, nullptr,
                  [&](const std::vector<SearchHit>& folders, const std::vector<SearchHit>& files) {
                    for (const SearchHit& h : folders) out.emplace_back(h.path);
                    for (const SearchHit& h : files) {
                      out.push_back(std::string(h.path) + ":" + std::to_string(h.size));
                    }
                  });
    return out;
  }

  void Build(bool second_level) {
    IndexScan scan;
    scan.second_level = second_level;
    SearchIndex index;
    BuildSearchIndex(shares_, &scan, &index);
    cache_.Replace(index, 0, scan.skipped_folders);
    skipped_names_ = scan.skipped_names;
  }

  orvel::testing::TempDir tmp_;
  ShareTable shares_;
  SearchCache cache_;
  uint64_t skipped_names_ = 0;
};

TEST_F(SearchIndexTest, FindsByNameFragmentWithTheLevelRule) {
  Build(true);
  EXPECT_EQ(cache_.skipped_folders(), 1u);  // the missing share
  EXPECT_EQ(skipped_names_, 1u);            // the name with a line break
  struct Case {
    const char* key;
    int level;
    std::vector<std::string> expected;
  } cases[] = {
      // The key is looked for in the whole path: the folder below "movies" too.
      {"mov", 0, {"/Pub/movies/", "/Pub/movies/deep/", "/Pub/movie.mp4:5", "/Pub/movies/inner.mkv:1"}},
      {"mov", 5,
       {"/Pub/movies/", "/Pub/movies/deep/", "/Pub/movie.mp4:5", "/Pub/movies/inner.mkv:1",
        "/Vault/secret_movie.avi:3"}},
      {"Mp4", 9, {}},  // case counts
      {"too_deep", 9, {}},
      {"hidden", 9, {}},
      {"outside", 9, {}},
      {"/Vault/", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> found = Find(c.key, c.level);
    std::sort(found.begin() + std::count_if(found.begin(), found.end(),
                                            [](const std::string& p) { return p.back() == '/'; }),
              found.end());
    EXPECT_EQ(found, c.expected);
  }
}

TEST_F(SearchIndexTest, TheFirstLevelOnlyWithoutTheSearchLevel) {
  Build(false);
  EXPECT_EQ(Find("inner", 9), std::vector<std::string>{});
  EXPECT_EQ(Find("movies", 9), std::vector<std::string>{"/Pub/movies/"});
}

TEST_F(SearchIndexTest, TheLimitStopsTheVisitAndEveryEntryMatchesAnEmptyKey) {
  for (int i = 0; i < 50; ++i) Put(tmp_.path() + "a/many_" + std::to_string(i), "");
  Build(true);
  EXPECT_EQ(Find("many_", 0, 10).size(), 10u);
  EXPECT_EQ(Find("/", 9).size(), cache_.entries());
  EXPECT_GT(cache_.memory_bytes(), 0u);
}

TEST_F(SearchIndexTest, TheDaemonScansAtStartAndOnRequest) {
  WL_WaitMutex wake;
  ASSERT_TRUE(wake.Init());
  SearchDaemon daemon(&cache_, &shares_, &wake);
  ThreadControl tcb;
  ASSERT_TRUE(StartServiceThread(&tcb, [&] { daemon.Run(tcb, nullptr); }));
  auto wait_scans = [&](uint64_t n) {
    return testing::WaitUntil([&] { return daemon.scans() >= n; });
  };
  ASSERT_TRUE(wait_scans(1));
  EXPECT_EQ(Find("new_file", 9), std::vector<std::string>{});
  Put(tmp_.path() + "a/new_file", "1");
  daemon.RequestScan();
  ASSERT_TRUE(wait_scans(2));
  EXPECT_EQ(Find("new_file", 9), std::vector<std::string>{"/Pub/new_file:1"});
  tcb.stop_request = 1;
  wake.Close();
  EXPECT_TRUE(testing::WaitUntil([&] { return !tcb.IsRunning(); }));
}

// Folder permissions bind root only without the capabilities that pass
// them by; capabilities are per thread, so this thread drops them alone.
bool DropFileReadOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (auto& d : data) {
    d.effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(SearchIndexTest, UnreadableFoldersAreSkippedAndCounted) {
  Put(tmp_.path() + "a/locked/locked_movie.txt", "x");
  Put(tmp_.path() + "a/open/open_movie.txt", "x");
  fs::permissions(tmp_.path() + "a/locked", fs::perms::none);
  IndexScan scan;
  scan.second_level = true;
  SearchIndex index;
  bool dropped = false;
  std::thread([&] {
    dropped = DropFileReadOverrides();
    if (dropped) BuildSearchIndex(shares_, &scan, &index);
  }).join();
  fs::permissions(tmp_.path() + "a/locked", fs::perms::owner_all);
  if (!dropped) GTEST_SKIP() << "capabilities cannot be dropped here";
  cache_.Replace(index, 0, scan.skipped_folders);
  EXPECT_EQ(cache_.skipped_folders(), 2u);  // the locked folder and the missing share
  EXPECT_EQ(scan.skipped_names, 1u);
  // The locked folder itself is listed in its parent; nothing inside it.
  EXPECT_EQ(Find("locked", 9), std::vector<std::string>{"/Pub/locked/"});
  EXPECT_EQ(Find("open_movie", 9), std::vector<std::string>{"/Pub/open/open_movie.txt:1"});
}

TEST_F(SearchIndexTest, AStoppedScanLeavesTheCacheAsItWas) {
  for (int i = 0; i < 300; ++i) Put(tmp_.path() + "a/big/f" + std::to_string(i), "");
  WL_WaitMutex wake;
  ASSERT_TRUE(wake.Init());
  SearchDaemon daemon(&cache_, &shares_, &wake);
  daemon.Configure(true, true, 86400);
  ASSERT_TRUE(daemon.Scan());
  const size_t entries = cache_.entries();
  Put(tmp_.path() + "a/new_file", "1");
  // The stop comes at the first look, between two folders, or within the
  // large one: the scan ends and the old index stays in place.
  for (int stop_after : {0, 1, 2, 3}) {
    SCOPED_TRACE(stop_after);
    int asked = 0;
    EXPECT_FALSE(daemon.Scan([&] { return asked++ >= stop_after; }));
    EXPECT_EQ(asked, stop_after + 1);
    EXPECT_EQ(cache_.entries(), entries);
    EXPECT_EQ(daemon.scans(), 1u);
  }
  ASSERT_TRUE(daemon.Scan([] { return false; }));
  EXPECT_EQ(cache_.entries(), entries + 1);
}

TEST(SearchPasses, TheRefreshCountsFromFourHoursOn) {
  EXPECT_EQ(SearchPassLimit(86400), 8640);
  EXPECT_EQ(SearchPassLimit(14399), 8640);
  EXPECT_EQ(SearchPassLimit(14400), 1440);
  EXPECT_EQ(SearchPassLimit(600), 8640);
}

}  // namespace
}  // namespace orvel::services
