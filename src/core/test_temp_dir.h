// A scratch folder under /tmp for one test, removed with everything in it
// when the test ends. For unit tests only.
#ifndef ORVEL_CORE_TEST_TEMP_DIR_H_
#define ORVEL_CORE_TEST_TEMP_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/orvel_test_XXXXXX";
    if (char* made = mkdtemp(tmpl.data())) path_ = std::string(made) + "/";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder with a trailing "/", empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvel::testing

#endif  // ORVEL_CORE_TEST_TEMP_DIR_H_
