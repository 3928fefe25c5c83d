// Logger benchmark: entries per second into the rotating log file from two
// threads, beside raw write(2) of lines of the same length (the floor), and the
// cost of an entry whose level is filtered out, beside one mutex lock/unlock.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "logger/bytesize.h"
#include "logger/filerotator.h"
#include "logger/logger.h"

#include "support/alloc_counter.h"

using support::allocations;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

template <class F>
void twoThreads(F body) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 2; ++t) ts.emplace_back(body, t);
  for (auto& th : ts) th.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const long perThread = argc > 2 ? std::atol(argv[2]) : 500000;
  const long filtered = 200'000'000;
  const std::string path = dir + "/bench_logging.log";

  // Default limits: 10MB, 168h, so the run rotates every ~10 MB.
  auto rotator = logger::NewFileRotator(
      path, logger::ByteSizeLimit(logger::ParseByteSize("10MB").value), 168 * base::kHour);
  logger::Init(rotator, "info");

  // A filtered-out entry, with arguments that would need formatting.
  const std::string text = "pgrep";
  long before = allocations.load();
  auto t0 = Clock::now();
  for (long i = 0; i < filtered; ++i) {
    logger::Logf(logger::Level::Debug, "failed to execute {}: exit status {}", text, i);
  }
  auto t1 = Clock::now();
  long filteredAllocs = allocations.load() - before;
  std::mutex mu;
  for (long i = 0; i < filtered; ++i) {
    mu.lock();
    mu.unlock();
  }
  auto t2 = Clock::now();
  std::printf("filtered-out entry:   %.2f ns/entry, %ld allocations in %ld entries\n",
              seconds(t0, t1) * 1e9 / filtered, filteredAllocs, filtered);
  std::printf("  peer, mutex lock+unlock (uncontended): %.2f ns\n",
              seconds(t1, t2) * 1e9 / filtered);

  // Written entries from two threads.
  auto t3 = Clock::now();
  twoThreads([&](int t) {
    for (long i = 0; i < perThread; ++i) {
      logger::Logf(logger::Level::Error,
                   "Failed to execute pgrep command: failed to execute pgrep: exit status {}",
                   t * perThread + i);
    }
  });
  auto t4 = Clock::now();
  double written = 2.0 * perThread;
  std::printf("written entries, 2 threads: %.0f entries/s (%.0f ns/entry)\n",
              written / seconds(t3, t4), seconds(t3, t4) * 1e9 / written);

  // The floor: the same number of lines of about the same length, already
  // formatted, written by two threads with write(2) under a mutex.
  std::string line =
      "[ERROR] 2024-03-05T14:07:09.123456789+08:00  [/work/main/src/metrics/ssh.cpp:26]:  "
      "Failed to execute pgrep command: failed to execute pgrep: exit status 1234567\n";
  std::string rawPath = dir + "/bench_logging_raw.log";
  int fd = ::open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  auto t5 = Clock::now();
  twoThreads([&](int) {
    for (long i = 0; i < perThread; ++i) {
      std::lock_guard lock(mu);
      if (::write(fd, line.data(), line.size()) < 0) std::abort();
    }
  });
  auto t6 = Clock::now();
  ::close(fd);
  std::printf("  peer, raw write(2) of a %zu-byte line, 2 threads: %.0f lines/s (%.0f ns/line)\n",
              line.size(), written / seconds(t5, t6), seconds(t5, t6) * 1e9 / written);

  // The logger's own share: the same entries into an output that drops them.
  struct Discard : logger::Sink {
    base::Error WriteEntry(std::string_view bytes) override {
      size.fetch_add(bytes.size(), std::memory_order_relaxed);
      return {};
    }
    std::atomic<size_t> size{0};
  };
  auto discard = std::make_shared<Discard>();
  logger::SetOutput(discard);
  auto t7 = Clock::now();
  twoThreads([&](int t) {
    for (long i = 0; i < perThread; ++i) {
      logger::Logf(logger::Level::Error,
                   "Failed to execute pgrep command: failed to execute pgrep: exit status {}",
                   t * perThread + i);
    }
  });
  auto t8 = Clock::now();
  std::printf("  same entries, output discarded (format + lock only), 2 threads: %.0f entries/s "
              "(%.0f ns/entry)\n",
              written / seconds(t7, t8), seconds(t7, t8) * 1e9 / written);

  ::unlink(rawPath.c_str());
  ::unlink(path.c_str());
  for (int n = 1; n <= 4; ++n) ::unlink((path + "." + std::to_string(n)).c_str());
  return 0;
}
