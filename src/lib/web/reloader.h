// Keeps the web configuration current: the file is read at start-up and
// again whenever it, or a file it names (certificate, key, client CA),
// changes, so that certificates rotate without a restart. A change that fails
// leaves the settings in force as they were. A change never drops protection
// by accident: a file with no setting in it (truncated, or caught before it
// was written) never switches TLS or authentication off, and a version that
// does takes effect only once the file has stayed unchanged for a while, as a
// file being rewritten in place does not.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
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

// The protection that `inForce` gives and `next` would not, in words ("TLS",
// "basic authentication", "required client certificates", joined by "and");
// empty when `next` keeps it all.
std::string SwitchedOff(const Settings& inForce, const Settings& next);

// What settings put in force, in a few words: "TLS on, 2 users".
std::string Describe(const Settings& s);

struct ReloaderOptions {
  using Clock = std::chrono::steady_clock;
  // The files are looked at at most once per `interval`.
  Clock::duration interval = std::chrono::seconds(1);
  // How long a version that switches protection off has to stay unchanged
  // before it takes effect: long enough for any rewrite in place to end,
  // short enough for an operator to wait for.
  Clock::duration settle = std::chrono::seconds(5);
  // The clock; steady_clock's when none.
  std::function<Clock::time_point()> now;
  // Told what a version that took effect switched off, in a sentence.
  std::function<void(const std::string&)> warn;
  // Told of each version that Refresh() put in force.
  std::function<void(const Settings&)> reloaded;
};

class Reloader {
 public:
  // Puts settings in force (builds the TLS context, sets the users...); an
  // error keeps the previous ones.
  using Apply = std::function<base::Error(const Settings&)>;

  Reloader(std::string path, Apply apply, ReloaderOptions options = {});

  // Reads the file and applies it. The error does not name the file.
  base::Error Load();

  // Reads and applies the file again when it or a file it names changed
  // since the last look. The error (not naming the file) comes once per
  // refused version of the files; the settings in force stay. A version that
  // switches protection off is refused until it has stayed unchanged for
  // `settle`, then applied, and `warn` says what it switched off.
  base::Error Refresh();

  const std::string& path() const { return path_; }

 private:
  using Clock = ReloaderOptions::Clock;
  base::Result<Settings> read();
  base::Error load(Clock::time_point now);
  // The stamps of the file and of the files it is watched for.
  void remember(const FileStamp& self);

  const std::string path_;
  const Apply apply_;
  const ReloaderOptions options_;
  std::mutex mu_;
  std::vector<std::string> files_;   // the file itself, then those it named; under mu_
  std::vector<FileStamp> seen_;      // their stamps at the last load or attempt; under mu_
  Clock::time_point lastLook_;       // under mu_
  std::optional<Settings> inForce_;  // the settings last applied; under mu_
  // A version that switches protection off, and when it was first read; under mu_.
  struct Pending {
    Settings settings;
    Clock::time_point since;
  };
  std::optional<Pending> pending_;
};

}  // namespace web
