#include "server/server.h"

namespace server {

// Placeholder until the command line is parsed.
utils::Error Server::parse() { return {}; }

}  // namespace server
