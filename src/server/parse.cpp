#include "config/option_checks.h"
#include "lib/flags/registry.h"
#include "server/server.h"
#include "utils/args.h"

namespace server {

// Help, the generators and command-line errors end the process inside the
// parser, so whatever returns here has a complete set of option values.
utils::Error Server::parse() {
  flags::ParseCommandLine(utils::ProcessArgs(), Name);
  config::CheckOptions();
  return {};
}

}  // namespace server
