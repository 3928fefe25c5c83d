// An application with the exporter's options, built without the process-wide
// registry so that tests can parse as often as they like.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/parse.h"

namespace flags {

inline Application ExporterApp() {
  Application app;
  auto add = [&app](std::string name, char letter, Kind kind, std::string def, std::string help) {
    Option o;
    o.name = std::move(name);
    o.shortLetter = letter;
    o.kind = kind;
    o.defaultText = std::move(def);
    o.help = std::move(help);
    if (utils::Error err = app.Add(std::move(o))) throw std::runtime_error(err.message());
  };
  add("scrape_uri", 's', Kind::Text, "", "Scrape URI");
  add("insecure", 0, Kind::Switch, "", "Ignore server certificate if using https, Default: false.");
  (void)app.SetShort("help", 'h');
  add("config", 'c', Kind::Text, "/etc/orlix/authgauge.yaml", "Configuration file");
  add("rate_limit_interval", 0, Kind::Duration, "1s", "rate limit interval");
  add("rate_limit_size", 0, Kind::Integer, "100", "rate limit size");
  add("use_ratelimit", 0, Kind::Switch, "", "use rate limit");
  return app;
}

// Arguments files held in memory: a missing name fails to open.
inline ArgsFileReader MemoryFiles(std::map<std::string, ArgsFile> files) {
  return [files = std::move(files)](const std::string& path) {
    auto it = files.find(path);
    if (it == files.end())
      return ArgsFile{ArgsFile::Status::OpenFailed, "no such file or directory", {}};
    return it->second;
  };
}

}  // namespace flags
