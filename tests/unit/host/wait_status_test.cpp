/*
 * Checks the text made from raw wait statuses, empty for exit code 0.
 */
#include "host/wait_status.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace host {
namespace {

TEST(WaitStatusText, Table) {
  struct Case {
    // Exit code from bit 8 up, signal number in the low seven bits, 0x80 for a core dump: 2 << 8
    // is exit 2.
    int status;
    const char* text;
  } cases[] = {
      {0, ""},
      {1 << 8, "exit status 1"},
      {2 << 8, "exit status 2"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGSEGV, "signal: segmentation fault"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {40, "signal: signal 40"},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitStatusText(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace host
