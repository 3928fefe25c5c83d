#include "config/unpack.h"

#include "config/options.h"
#include "exporter/config.h"
#include "config/file.h"
#include "config/schema.h"
#include "logger/logger.h"
#include "base/file.h"

namespace config {

using logger::Level;

base::Error Unpack(Settings& target) { return UnpackFile(ConfigOption(), target); }

base::Error UnpackFile(const std::string& path, Settings& target) {
  if (!base::FileExists(path)) {
    logger::Logf(Level::Error, "{} file not found", path);
    logger::Log(Level::Debug, "Use default config");
    return {};
  }
  base::Result<int> fd = OpenConfigFile(path);
  if (fd.err) {
    logger::Log(Level::Error, "Failed to open config file: ", fd.err);
    return fd.err;
  }
  base::Result<std::string> text = ReadConfigFile(fd.value, path);
  if (text.err) return text.err;
  bool found = false;
  if (base::Error err = DecodeSettings(text.value, target, &found)) return err;
  // Like a stream decoder that meets the end before any document.
  if (!found) return base::Error("EOF");
  return {};
}

}  // namespace config
