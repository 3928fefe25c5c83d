/*
 * Goes from a path to filled settings in three steps: existence check, read, decode. A missing
 * file ends the work early with success, while a failed read or decode hands its error to the
 * caller.
 */
#include "config/unpack.h"

#include "base/file.h"
#include "config/file.h"
#include "config/options.h"
#include "config/schema.h"
#include "exporter/config.h"
#include "logger/logger.h"

namespace config {

using logger::Level;

base::Error Unpack(Settings& target) { return UnpackFile(ConfigOption(), target); }

base::Error UnpackFile(const std::string& path, Settings& target) {
  if (!base::FileExists(path)) {
    logger::Logf(Level::Error, "{} file not found", path);
    logger::Log(Level::Debug, "Use default config");
    return {};
  }
  bool openFailed = false;
  base::Result<std::string> text = ReadConfigFile(path, &openFailed);
  // Only a failed open is logged here; any other read error goes to the caller without a log line.
  if (openFailed) logger::Log(Level::Error, "Failed to open config file: ", text.err);
  if (text.err) return text.err;
  bool found = false;
  if (base::Error err = DecodeSettings(text.value, target, &found)) return err;
  // Like a stream decoder that meets the end before any document.
  if (!found) return base::Error("EOF");
  return {};
}

}  // namespace config
