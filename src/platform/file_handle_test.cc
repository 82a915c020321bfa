// Tests for open file handles: the open modes, positioned and plain reads,
// seeking, sizing and truncating, and the refusals.
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "platform/file.h"

namespace orvel::platform {
namespace {

class FileHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvel_file_handle_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/f.bin";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string Contents() {
    std::string out;
    EXPECT_TRUE(ReadFile(path_, &out));
    return out;
  }

  std::string dir_, path_;
};

TEST_F(FileHandleTest, OpenModesCreateTruncateKeepAndAppend) {
  {
    FileHandle f = FileHandle::Open(path_, FileOpenMode::kWriteTruncate);
    ASSERT_TRUE(f.valid()) << f.last_error();
    ASSERT_TRUE(f.Write("0123456789"));
  }
  EXPECT_EQ(Contents(), "0123456789");
  {
    // A resumed upload: contents kept, writing from a position.
    FileHandle f = FileHandle::Open(path_, FileOpenMode::kWriteNoTruncate);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.Size(), 10);
    ASSERT_TRUE(f.Seek(4));
    ASSERT_TRUE(f.Write("ab"));
  }
  EXPECT_EQ(Contents(), "0123ab6789");
  {
    // Append writes at the end even after a seek.
    FileHandle f = FileHandle::Open(path_, FileOpenMode::kAppend);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.Seek(0));
    ASSERT_TRUE(f.Write("XY"));
  }
  EXPECT_EQ(Contents(), "0123ab6789XY");
  {
    FileHandle f = FileHandle::Open(path_, FileOpenMode::kWriteTruncate);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.Size(), 0);
  }
  EXPECT_EQ(Contents(), "");
}

TEST_F(FileHandleTest, ReadSeekReadAtTruncate) {
  ASSERT_TRUE(WriteFileAtomic(path_, "hello world"));
  FileHandle f = FileHandle::Open(path_, FileOpenMode::kRead);
  ASSERT_TRUE(f.valid());
  char buf[32];
  ASSERT_EQ(f.Read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // A positioned read leaves the file position alone.
  ASSERT_EQ(f.ReadAt(buf, 5, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  ASSERT_EQ(f.Read(buf, sizeof(buf)), 6);
  EXPECT_EQ(std::string(buf, 6), " world");
  EXPECT_EQ(f.Read(buf, sizeof(buf)), 0);  // end of file
  EXPECT_EQ(f.ReadAt(buf, sizeof(buf), 100), 0);
  ASSERT_TRUE(f.Seek(6));
  ASSERT_EQ(f.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], 'w');
  EXPECT_FALSE(f.Seek(-1));
  EXPECT_EQ(f.last_error(), EINVAL);
  // A read-only handle cannot write or truncate.
  EXPECT_FALSE(f.Write("x"));
  EXPECT_EQ(f.last_error(), EBADF);
  EXPECT_FALSE(f.Truncate(2));

  FileHandle w = FileHandle::Open(path_, FileOpenMode::kWriteNoTruncate);
  ASSERT_TRUE(w.Truncate(5));
  EXPECT_EQ(w.Size(), 5);
  ASSERT_TRUE(w.Truncate(8));  // extends with zeros
  EXPECT_EQ(Contents(), std::string("hello\0\0\0", 8));
  EXPECT_FALSE(w.Truncate(-1));
  EXPECT_TRUE(w.Sync());
  EXPECT_TRUE(w.Close());
  EXPECT_FALSE(w.valid());
  EXPECT_TRUE(w.Close());  // closing twice is harmless
}

TEST_F(FileHandleTest, RefusesMissingFilesAndFolders) {
  FileHandle missing = FileHandle::Open(dir_ + "/nope", FileOpenMode::kRead);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.last_error(), ENOENT);
  FileHandle no_folder = FileHandle::Open(dir_ + "/no/such", FileOpenMode::kWriteTruncate);
  EXPECT_FALSE(no_folder.valid());
  // A folder opens read-only on POSIX; a transfer must not get it.
  FileHandle folder = FileHandle::Open(dir_, FileOpenMode::kRead);
  EXPECT_FALSE(folder.valid());
  EXPECT_EQ(folder.last_error(), EISDIR);
  EXPECT_FALSE(PathExists(dir_ + "/nope"));
}

TEST_F(FileHandleTest, ReadFileRefusesFifoWithoutBlocking) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  std::future<bool> read = std::async(std::launch::async, [this] {
    std::string out = "stale";
    bool ok = ReadFile(path_, &out);
    return ok || !out.empty();
  });
  std::future_status status = read.wait_for(std::chrono::seconds(5));
  if (status != std::future_status::ready) {
    // The read hangs in open() waiting for a writer: be that writer so the
    // test ends with a failure instead of hanging.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(status, std::future_status::ready) << "ReadFile blocked on a FIFO";
  EXPECT_FALSE(read.get());
}

TEST_F(FileHandleTest, MoveTransfersOwnership) {
  FileHandle a = FileHandle::Open(path_, FileOpenMode::kWriteTruncate, 0600);
  ASSERT_TRUE(a.valid());
  int fd = a.fd();
  FileHandle b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.fd(), fd);
  ASSERT_TRUE(b.Write("moved"));
  FileHandle c;
  c = std::move(b);
  EXPECT_FALSE(b.valid());
  ASSERT_TRUE(c.Write("!"));
  c.Close();
  EXPECT_EQ(Contents(), "moved!");
}

}  // namespace
}  // namespace orvel::platform
