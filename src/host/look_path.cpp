/*
 * Resolves a program name by walking PATH from left to right; a name with a slash skips the walk.
 */
#include "host/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace host {
namespace {

bool executable(const std::string& path) {
  struct stat st;
  // Directories carry execute bits too, so the regular-file test keeps them out.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string LookPath(const std::string& program, bool& foundRelative) {
  foundRelative = false;
  if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  for (;;) {
    // "/usr/bin::/bin" gives "/usr/bin", an empty element and "/bin"; an unset PATH gives a single
    // empty element.
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    // An empty or relative element names the working directory, which is
    // not a place to take programs from.
    if (dir.empty() || dir[0] != '/') {
      // The walk goes on after this, so `foundRelative` can be true even when a later absolute
      // element supplies the result.
      if (executable((dir.empty() ? "." : dir) + "/" + program)) foundRelative = true;
    } else if (std::string candidate = dir + "/" + program; executable(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

}  // namespace host
