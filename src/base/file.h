// File-system primitives: existence, opening without waiting, reading a
// file to its end a block at a time, and writing every byte of a buffer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// True when a status query of the path (following links) succeeds; any
// failure, not only absence, gives false.
bool FileExists(const std::string& path);

// An open descriptor with the status it had when opened.
struct OpenedFile {
  int fd = -1;  // -1 when opening failed
  int err = 0;  // the errno of the failure
  struct stat st {};
  bool regular() const { return fd >= 0 && S_ISREG(st.st_mode); }
};

// Opens a path (open(2) flags and mode) without ever waiting on it: a FIFO
// without a peer or a device must not hold start-up or a log write forever.
// The descriptor is close-on-exec. A regular file is handed back in blocking
// mode, as if opened plainly; any other file stays non-blocking, so its reads
// and writes fail with EAGAIN instead of waiting.
OpenedFile OpenWithoutBlocking(const std::string& path, int flags, mode_t mode = 0);

// Why a file whose status is `st` is refused where a regular file is needed:
// "is a directory" for a directory, "not a regular file" for anything else.
std::string NotRegularReason(const struct stat& st);

// Reads `fd` to its end a block at a time, handing each block to `consume`,
// which returns false to stop early; then closes `fd`. 0 when the end was
// reached, -1 when `consume` stopped, else the errno of the failed read.
int ReadToEnd(int fd, const std::function<bool(std::string_view)>& consume);

// Writes every byte to `fd`, retrying short writes and EINTR, and waiting for
// room on a non-blocking descriptor until `deadline`. 0 once all is written,
// EAGAIN when the deadline passed first, else the errno of the failure (EIO
// for a write that took nothing).
int WriteAll(
    int fd, std::string_view bytes,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace base
