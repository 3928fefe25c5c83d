#include "server/server.h"

namespace server {

// Placeholders until the configuration file is read.
utils::Error Server::loadConfig() { return {}; }
void Server::loadSettings() {}

}  // namespace server
