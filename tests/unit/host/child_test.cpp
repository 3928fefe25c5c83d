#include "host/child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/process.h"
#include "unit/host/running.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Ending every running child is the last thing the exporter does, so it runs
// in a process of its own here.
TEST(KillRunningChildrenDeathTest, EndsRunningGroupsAndRefusesNewOnes) {
  EXPECT_EXIT(
      {
        std::string pid;
        std::atomic<bool> started{false};
        ProcessResult hung;
        std::thread t([&] {
          hung = RunProcess("sh", {"-c", "sleep 30 & echo $!; wait"}, [&](std::string_view piece) {
            pid.append(piece);
            started = true;
          });
        });
        while (!started) std::this_thread::sleep_for(5ms);
        pid.pop_back();
        KillRunningChildren();
        t.join();
        bool ok = hung.err.message() == "signal: killed";
        for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(10ms);
        ok = ok && !running(pid);  // the command's own child went with it
        ProcessResult late = RunProcess("sh", {"-c", "echo late"}, [](std::string_view) {});
        ok = ok && late.err.message() == "fork/exec sh: the exporter is stopping";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace host
