// The native session count against its commands-mode peer: counting the
// processes named sshd by reading /proc in-process, and running `pgrep sshd`
// through the exporter's process runner and counting its lines. Both are
// timed in the same run, in alternating rounds, with wall time and CPU time
// (this process's and its reaped children's).
//
// usage: bench_proc ROUNDS COUNTS_PER_ROUND PGREPS_PER_ROUND
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/proc.h"
#include "host/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuMicros() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(self.ru_utime) + us(self.ru_stime) + us(children.ru_utime) + us(children.ru_stime);
}

struct Cost {
  double wallUs, cpuUs;
};

template <class F>
Cost measure(int n, F&& f) {
  double cpu0 = cpuMicros();
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return {wall / n, (cpuMicros() - cpu0) / n};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int64_t pgrepCount() {
  int64_t lines = 0;
  host::ProcessResult r = host::RunProcess("pgrep", {"sshd"}, [&lines](std::string_view piece) {
    lines += std::count(piece.begin(), piece.end(), '\n');
  });
  if (r.err && r.exitCode != 1) {
    std::fprintf(stderr, "pgrep: %s\n", r.err.message().c_str());
    std::exit(1);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  int counts = argc > 2 ? std::atoi(argv[2]) : 2000;
  int pgreps = argc > 3 ? std::atoi(argv[3]) : 100;

  base::Result<int64_t> native = host::CountProcessesNamed("sshd");
  if (native.err) {
    std::fprintf(stderr, "%s\n", native.err.message().c_str());
    return 1;
  }
  int64_t viaPgrep = pgrepCount();
  int64_t processes = host::CountProcessesNamed("").value;

  std::vector<double> nWall, nCpu, pWall, pCpu;
  for (int r = 0; r < rounds; ++r) {
    Cost n = measure(counts, [] { (void)host::CountProcessesNamed("sshd"); });
    Cost p = measure(pgreps, [] { (void)pgrepCount(); });
    nWall.push_back(n.wallUs), nCpu.push_back(n.cpuUs);
    pWall.push_back(p.wallUs), pCpu.push_back(p.cpuUs);
  }
  std::printf("processes on the host: %lld; named sshd: %lld by /proc, %lld by pgrep\n",
              static_cast<long long>(processes), static_cast<long long>(native.value),
              static_cast<long long>(viaPgrep));
  std::printf("%-26s %12s %12s\n", "median of rounds, per call", "wall (us)", "CPU (us)");
  std::printf("%-26s %12.1f %12.1f\n", "/proc count (in-process)", median(nWall), median(nCpu));
  std::printf("%-26s %12.1f %12.1f\n", "pgrep sshd (run + read)", median(pWall), median(pCpu));
  std::printf("%-26s %12.3f %12.3f\n", "ratio /proc : pgrep", median(nWall) / median(pWall),
              median(nCpu) / median(pCpu));
  return native.value == viaPgrep ? 0 : 2;
}
