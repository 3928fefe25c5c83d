// The exporter's real command line for the parser's tests, and arguments
// files held in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/options.h"
#include "lib/flags/application.h"
#include "lib/flags/parse.h"

namespace flags {

inline const Application& ExporterApp() { return config::CommandLine(); }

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
