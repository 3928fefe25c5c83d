#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "base/file.h"
#include "config/option_checks.h"
#include "config/options.h"
#include "host/args.h"
#include "lib/flags/process_args.h"
#include "server/server.h"

namespace server {
namespace {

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
      base::WriteAll(2, o.appName + ": error: " + o.text + ", try --help\n");
      finish(1);
    case flags::Outcome::Kind::Usage: base::WriteAll(2, o.text); finish(0);
    case flags::Outcome::Kind::Output: base::WriteAll(1, o.text); finish(0);
    case flags::Outcome::Kind::Values: break;
  }
  config::SetOptionValues(o.values);
  config::CheckOptions();
  return {};
}

}  // namespace server
