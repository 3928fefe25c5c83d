#include "config/unpack.h"

#include "config/options.h"
#include "exporter/config.h"
#include "config/file.h"
#include "config/schema.h"
#include "logger/logger.h"
#include "utils/file.h"

namespace config {

using logger::Level;

utils::Error Unpack(Settings& target) { return UnpackFile(ConfigOption(), target); }

utils::Error UnpackFile(const std::string& path, Settings& target) {
  if (!utils::FileExists(path)) {
    logger::Logf(Level::Error, "{} file not found", path);
    logger::Log(Level::Debug, "Use default config");
    return {};
  }
  utils::Result<int> fd = OpenConfigFile(path);
  if (fd.err) {
    logger::Log(Level::Error, "Failed to open config file: ", fd.err);
    return fd.err;
  }
  utils::Result<std::string> text = ReadConfigFile(fd.value, path);
  if (text.err) return text.err;
  bool found = false;
  if (utils::Error err = DecodeSettings(text.value, target, &found)) return err;
  // Like a stream decoder that meets the end before any document.
  if (!found) return utils::Error("EOF");
  return {};
}

}  // namespace config
