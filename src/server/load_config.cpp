#include "config/options.h"
#include "config/settings.h"
#include "exporter/config.h"
#include "exporter/config_file.h"
#include "exporter/config_schema.h"
#include "exporter/unpack.h"
#include "logger/logger.h"
#include "server/server.h"

namespace server {

using logger::Level;

// A broken or missing file must not stop the exporter: every problem is
// logged and the defaults, plus whatever did decode, stay in force.
utils::Error Server::loadConfig() {
  const std::string& path = config::ConfigOption();
  utils::Result<std::string> text = exporter::ReadConfigFile(path);
  if (text.err) {
    logger::Logf(Level::Error, "Failed to read config file: {}", text.err);
    logger::Log(Level::Info, "Use default config");
    return {};
  }
  if (utils::Error err = exporter::DecodeCommonConfig(text.value, CommonConfig)) {
    logger::Logf(Level::Error, "Failed to parse config file: {}", err);
    logger::Log(Level::Info, "Use default config");
    return {};
  }
  logger::Logf(Level::Info, "Loaded config file from: {}", path);
  logger::Log(Level::Info, "CommonConfig file loaded");
  return {};
}

void Server::loadSettings() {
  if (utils::Error err = exporter::Unpack(ExporterConfig)) {
    logger::Log(Level::Error, "Failed to unpack config: ", err);
    logger::Log(Level::Info, "Use default config");
  }
  // The option was checked when parsed: a refused value is empty by now.
  const std::string& uri = config::ScrapeUriOption();
  if (!uri.empty()) {
    logger::Log(Level::Info, "Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = uri;
  }
}

}  // namespace server
