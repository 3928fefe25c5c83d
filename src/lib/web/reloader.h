// Keeps the web configuration current: the file is read at start-up and
// again whenever it, or a file it names (certificate, key, client CA),
// changes, so that certificates rotate without a restart. A change that fails
// leaves the settings in force as they were.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "lib/web/config.h"

namespace web {

// What tells a file's versions apart without reading it: a rewrite in place
// changes its times or size, a replacement its inode.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const;
};

FileStamp StampOf(const std::string& path);

class Reloader {
 public:
  // Puts settings in force (builds the TLS context, sets the users...); an
  // error keeps the previous ones.
  using Apply = std::function<base::Error(const Settings&)>;

  // Looks at the files at most once per `interval`.
  Reloader(std::string path, Apply apply,
           std::chrono::steady_clock::duration interval = std::chrono::seconds(1));

  // Reads the file and applies it. The error does not name the file.
  base::Error Load();

  // Reads and applies the file again when it or a file it names changed
  // since the last look. The error (not naming the file) comes once per
  // failed version of the files; the settings in force stay.
  base::Error Refresh();

  const std::string& path() const { return path_; }

 private:
  base::Error load();

  const std::string path_;
  const Apply apply_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;
  std::vector<std::string> files_;  // the file itself, then those it named; under mu_
  std::vector<FileStamp> seen_;     // their stamps at the last load or attempt; under mu_
  std::chrono::steady_clock::time_point lastLook_;  // under mu_
};

}  // namespace web
