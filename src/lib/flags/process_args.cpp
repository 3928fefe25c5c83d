/*
 * Collects the program name, the arguments and the line widths for descriptors 1 and 2, then
 * passes them to Parse. The caller's fallback name is used when the path gives none. COLUMNS
 * outranks the terminal, so both widths are the same when it holds a usable number.
 */
#include "lib/flags/process_args.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>

namespace flags {

std::string AppName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Without this, cutting after the last slash would leave an empty name for the root path.
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

int OutputWidth(int fd) {
  if (const char* cols = std::getenv("COLUMNS")) {
    std::string_view s(cols);
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // Eighteen digits always fit a long long, so std::stoll cannot throw.
    bool number =
        !digits.empty() && digits.size() <= 18 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      long long v = std::stoll(std::string(s));
      // Anything wider than this never wraps anyway.
      return static_cast<int>(std::clamp<long long>(v, -1'000'000, 1'000'000));
    }
  }
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) return ws.ws_col == 0 ? 80 : ws.ws_col;
  return 80;
}

ProcessOutcome ParseProcessArgs(const Application& app, const std::vector<std::string>& argv,
                                std::string_view fallbackName) {
  ProcessOutcome out;
  out.appName = argv.empty() ? std::string() : AppName(argv[0]);
  if (out.appName.empty()) out.appName = fallbackName;
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  Environment env{ReadArgsFile, OutputWidth(2), OutputWidth(1)};
  // Only the base part is assigned, so appName keeps its value.
  static_cast<Outcome&>(out) = Parse(app, out.appName, args, env);
  return out;
}

}  // namespace flags
