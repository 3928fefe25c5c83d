#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "config/option_checks.h"
#include "config/options.h"
#include "lib/flags/process_args.h"
#include "server/server.h"
#include "host/args.h"

namespace server {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

// Help, the generators and command-line errors end the process here, so
// whatever returns has a complete set of option values.
base::Error Server::parse() {
  flags::ProcessOutcome o =
      flags::ParseProcessArgs(config::CommandLine(), host::ProcessArgs(), Name);
  switch (o.kind) {
    case flags::Outcome::Kind::Error:
      writeAll(2, o.appName + ": error: " + o.text + ", try --help\n");
      finish(1);
    case flags::Outcome::Kind::Usage: writeAll(2, o.text); finish(0);
    case flags::Outcome::Kind::Output: writeAll(1, o.text); finish(0);
    case flags::Outcome::Kind::Values: break;
  }
  config::SetOptionValues(o.values);
  config::CheckOptions();
  return {};
}

}  // namespace server
