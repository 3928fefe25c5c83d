#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace base {
namespace {

// Opening a FIFO plainly waits for its peer forever: should that come back,
// the alarm ends the test instead of letting it hang.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
};

TEST(OpenWithoutBlocking, NeverWaitsAndTellsWhatItOpened) {
  char tmpl[] = "/tmp/file_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string regular = dir + "/file", fifo = dir + "/fifo";
  std::ofstream(regular) << "x";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    int flags;
    int err;
    bool nonBlocking;     // a regular file is handed back in blocking mode
    std::string refused;  // empty for a regular file
  };
  const Case cases[] = {
      {regular, O_RDONLY, 0, false, ""},
      {regular, O_WRONLY | O_APPEND, 0, false, ""},
      {dir, O_RDONLY, 0, true, "is a directory"},
      {fifo, O_RDONLY, 0, true, "not a regular file"},  // no writer
      {fifo, O_WRONLY, ENXIO, false, ""},               // no reader
      {"/dev/null", O_WRONLY, 0, true, "not a regular file"},
      {dir + "/none", O_RDONLY, ENOENT, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
    Deadline deadline(5);
    OpenedFile f = OpenWithoutBlocking(c.path, c.flags);
    EXPECT_EQ(f.err, c.err);
    if (c.err != 0) {
      EXPECT_EQ(f.fd, -1);
      continue;
    }
    ASSERT_GE(f.fd, 0);
    EXPECT_EQ(f.regular(), c.refused.empty());
    if (!c.refused.empty()) EXPECT_EQ(NotRegularReason(f.st), c.refused);
    EXPECT_EQ((fcntl(f.fd, F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking);
    EXPECT_TRUE(fcntl(f.fd, F_GETFD) & FD_CLOEXEC);
    close(f.fd);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base
