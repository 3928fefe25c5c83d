#include "base/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace base {
namespace {

using Kind = ReadFileError::Kind;

// Reading a FIFO plainly waits for its peer forever: should that come back,
// the alarm ends the test instead of letting it hang.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
};

class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/read_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// Only a regular file is read; anything else is refused at once, and a path
// that cannot be opened says why.
TEST_F(ReadFileTest, OnlyARegularFileIsRead) {
  const std::string idle = dir_ + "/idle.fifo", silent = dir_ + "/silent.fifo";
  ASSERT_EQ(mkfifo(idle.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
  // A writer that never writes: a plain open would pass, the read would wait.
  int writer = open(silent.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct Case {
    std::string path;
    Kind kind;
    std::string reason;
  } cases[] = {
      {write("file", "text\n"), Kind::None, ""},
      {idle, Kind::NotRegular, "not a regular file"},  // no writer: a plain open would wait
      {silent, Kind::NotRegular, "not a regular file"},
      {"/dev/null", Kind::NotRegular, "not a regular file"},
      {dir_, Kind::NotRegular, "is a directory"},
      {dir_ + "/none", Kind::Open, "no such file or directory"},
      {dir_ + "/file/below", Kind::Open, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Deadline deadline(5);
    std::string seen;
    ReadFileError err = ReadRegularFile(c.path, [&seen](std::string_view piece) {
      seen.append(piece);
      return true;
    });
    EXPECT_EQ(err.kind, c.kind);
    EXPECT_EQ(err.reason, c.reason);
    EXPECT_EQ(static_cast<bool>(err), c.kind != Kind::None);
    EXPECT_EQ(seen, c.kind == Kind::None ? "text\n" : "");
    FileContent whole = ReadWholeFile(c.path, 100);
    EXPECT_EQ(whole.err.kind, c.kind);
    EXPECT_EQ(whole.err.reason, c.reason);
    EXPECT_EQ(whole.data, seen);
  }
  close(writer);
}

TEST_F(ReadFileTest, UnreadableByPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::string path = write("locked", "x");
  chmod(path.c_str(), 0);
  FileContent f = ReadWholeFile(path, 100);
  EXPECT_EQ(f.err.kind, Kind::Open);
  EXPECT_EQ(f.err.reason, "permission denied");
}

// The bound holds at the byte, across the blocks that a file is read in.
TEST_F(ReadFileTest, ReadsWholeUpToTheBound) {
  struct Case {
    size_t size;
    size_t limit;
    bool fits;
  } cases[] = {
      {0, 0, true},         {1, 0, false},         {100, 100, true},       {101, 100, false},
      {40000, 40000, true}, {40001, 40000, false}, {40000, 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.limit));
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    FileContent f = ReadWholeFile(write("data", bytes), c.limit);
    EXPECT_EQ(f.err.kind, c.fits ? Kind::None : Kind::TooLarge);
    EXPECT_EQ(f.err.reason, "");
    EXPECT_EQ(f.data, c.fits ? bytes : "");
  }
}

TEST_F(ReadFileTest, TheConsumerMayStop) {
  std::string path = write("data", std::string(100000, 'x'));
  size_t calls = 0, seen = 0;
  ReadFileError err = ReadRegularFile(path, [&](std::string_view piece) {
    ++calls;
    seen += piece.size();
    return false;
  });
  EXPECT_EQ(err.kind, Kind::Stopped);
  EXPECT_EQ(calls, 1u);
  EXPECT_LT(seen, 100000u);
}

// Every way out closes the file.
TEST_F(ReadFileTest, LeavesNoDescriptorOpen) {
  std::string path = write("data", std::string(1000, 'x'));
  auto nextFd = [] {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
  };
  int before = nextFd();
  ReadWholeFile(path, 10000);
  ReadWholeFile(path, 10);
  ReadWholeFile(dir_, 10);
  ReadWholeFile("/dev/null", 10);
  ReadRegularFile(path, [](std::string_view) { return false; });
  EXPECT_EQ(nextFd(), before);
}

}  // namespace
}  // namespace base
