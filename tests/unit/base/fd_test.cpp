#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(Fd, ClosesWhenItGoes) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd fd(raw);
    EXPECT_EQ(fd.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));
}

// After reset the owner holds nothing: the number, taken again by another
// open, is not closed a second time when the owner goes.
TEST(Fd, ResetClosesOnce) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  int again;
  {
    Fd fd(raw);
    fd.reset();
    EXPECT_EQ(fd.get(), -1);
    EXPECT_FALSE(isOpen(raw));
    again = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(again, raw);  // the lowest free number
    fd.reset();
  }
  EXPECT_TRUE(isOpen(again));
  ::close(again);
}

}  // namespace
}  // namespace base
