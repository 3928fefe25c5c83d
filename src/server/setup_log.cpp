#include "server/server.h"

namespace server {

// Placeholder until the log file is set up.
utils::Error Server::setupLog() { return {}; }

}  // namespace server
