#include "logger/bytesize.h"
#include "logger/filerotator.h"
#include "logger/logger.h"
#include "server/server.h"

namespace server {

base::Error Server::setupLog() {
  const logger::Config& cfg = CommonConfig.Logging;
  base::Result<uint64_t> size = logger::ParseLogLimits(cfg);
  if (size.err) {
    logger::Logf(logger::Level::Error, "Parsing log size failed: {}", size.err);
    return size.err;
  }
  // Problems with the file itself do not fail the set-up: each entry that
  // cannot be written is reported on standard error instead.
  auto rotator = logger::NewFileRotator(cfg.LogPath, logger::ByteSizeLimit(size.value), cfg.MaxAge);
  logger::Init(std::move(rotator), cfg.Level);
  return {};
}

}  // namespace server
