// Whether a process of the host still runs, for tests that check that a
// command and what it started have ended.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// True while the process runs; an ended one may linger as a zombie of
// whoever adopted it.
inline bool running(const std::string& pid) {
  std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace host
