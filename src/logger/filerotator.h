// FileRotator: the live log file with four numbered backups, rotated by size
// and age before a write. Not synchronised: the logger calls it under its lock.
//
// Nothing in it waits: a log path that is not a regular file (a FIFO, a
// device such as /dev/null) is opened and written without blocking and is
// never rotated, so a FIFO whose reader stalls fails writes instead of holding
// the logger's lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"

namespace logger {

// How many files a rotation keeps, the live file included.
inline constexpr int kKeepFiles = 5;

// How often a Write checks that the path still names the live file. A log
// file deleted or moved away (its directory removed, an external rotation)
// is then reopened at the path, so entries do not vanish into a file no one
// can find.
inline constexpr std::chrono::seconds kPathCheckInterval{1};

struct WriteResult {
  int64_t n = 0;
  base::Error err;
};

class FileRotator {
 public:
  // Ages and path checks are measured on `clock` (not null).
  FileRotator(std::string basePath, int64_t maxSize, base::Duration maxAge,
              std::shared_ptr<base::Clock> clock = base::SystemClock());
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Appends one line to the live file, first opening it (continuing a file
  // left by an earlier run) or rotating it when it has grown past maxSize or
  // been in use longer than maxAge. Errors name the operation, the path and
  // the system's reason; the line is then not written, and the next Write
  // starts again from whatever state the files are in. A write that would
  // block (EAGAIN), a closed FIFO (EPIPE) and a file-size limit (EFBIG) are
  // failed writes like any other.
  WriteResult Write(std::string_view bytes);
  base::Error Close();

 private:
  base::Error setupCurrent();
  bool shouldRotate() const;
  base::Error rotate();
  std::string getLogPath(int slot) const;
  int openFresh();  // 0 or the errno of the failed open
  void adopt(int fd, const struct stat& st);
  void dropIfMovedAway();

  std::string basePath_;
  int64_t maxSize_;
  base::Duration maxAge_;
  std::shared_ptr<base::Clock> clock_;
  int current_ = -1;
  int64_t size_ = 0;
  // The start of the live file's period: the monotonic clock for a file this
  // process created, the file's modification time for one it continued.
  bool startFromClock_ = true;
  base::Clock::TimePoint startClock_;
  struct timespec startModified_ {};
  int keepFiles_ = kKeepFiles;
  // The live file is a FIFO, a device or the like: never rotated.
  bool special_ = false;
  // The live file's identity, compared with the path's now and then.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  base::Clock::TimePoint nextPathCheck_;
};

// Makes the rotator; creates the parent directory (and its ancestors, 0755)
// when it is missing. The log file is opened at the first Write.
std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            base::Duration maxAge);
// The same with ages and path checks measured on `clock` (not null).
std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            base::Duration maxAge,
                                            std::shared_ptr<base::Clock> clock);

}  // namespace logger
