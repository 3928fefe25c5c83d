/*
 * Fills the common configuration and the exporter settings, logging failures instead of returning
 * them.
 */
#include "config/load.h"

#include "config/file.h"
#include "config/options.h"
#include "config/schema.h"
#include "config/unpack.h"
#include "logger/logger.h"

namespace config {

using logger::Level;

void LoadCommonConfig(const std::string& path, exporter::Config& target) {
  // On a read failure the function returns before target is touched, so the caller's values stand.
  base::Result<std::string> text = ReadConfigFile(path);
  if (text.err) {
    logger::Logf(Level::Error, "Failed to read config file: {}", text.err);
    logger::Log(Level::Info, "Use default config");
    return;
  }
  if (base::Error err = DecodeCommonConfig(text.value, target)) {
    logger::Logf(Level::Error, "Failed to parse config file: {}", err);
    logger::Log(Level::Info, "Use default config");
    return;
  }
  logger::Logf(Level::Info, "Loaded config file from: {}", path);
  logger::Log(Level::Info, "CommonConfig file loaded");
}

void LoadSettings(Settings& target) {
  // There is no return here, unlike in LoadCommonConfig: the command line's URI must apply even
  // when unpacking fails. It is assigned after Unpack so that the file's value cannot overwrite
  // it.
  if (base::Error err = Unpack(target)) {
    logger::Log(Level::Error, "Failed to unpack config: ", err);
    logger::Log(Level::Info, "Use default config");
  }
  // The option was checked when parsed: a refused value is empty by now.
  const std::string& uri = ScrapeUriOption();
  if (!uri.empty()) {
    logger::Log(Level::Info, "Using command-line parameters to override configuration parameters");
    target.ScrapeUri = uri;
  }
}

}  // namespace config
