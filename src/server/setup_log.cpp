#include <optional>

#include "logger/bytesize.h"
#include "logger/filerotator.h"
#include "logger/journal.h"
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
  // The journal's copy starts with the file, so that the warnings about an
  // unknown level word reach it too. The file's check has refused any other
  // word than the journal levels, leaving the key empty.
  std::optional<logger::Level> journal;
  if (logger::ParseJournalLevel(cfg.JournalLevel, journal)) logger::SetJournalLevel(journal);
  logger::Init(std::move(rotator), cfg.Level);
  return {};
}

}  // namespace server
