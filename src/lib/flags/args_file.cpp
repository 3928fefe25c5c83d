#include "lib/flags/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/syserror.h"

namespace flags {
namespace {

std::string reasonOf(int err) { return base::SystemReason(err); }

}  // namespace

bool ArgsLineSplitter::emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty() && line[0] == '#') return true;
  cost_ += line.size() + kArgOverhead;
  if (cost_ > kMaxArgsCost) {
    reason_ = kTooManyArgs;
    return false;
  }
  args_.emplace_back(line);
  return true;
}

bool ArgsLineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    // The line end counts towards the limit.
    size_t length = line_.size() + part.size() + (nl == std::string_view::npos ? 0 : 1);
    if (length > kMaxArgsLine) {
      reason_ = kLineTooLong;
      return false;
    }
    if (nl == std::string_view::npos) {
      line_.append(part);
      return true;
    }
    if (line_.empty()) {
      if (!emit(part)) return false;
    } else {
      line_.append(part);
      if (!emit(line_)) return false;
      line_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
  return true;
}

bool ArgsLineSplitter::Finish() {
  if (line_.size() > kMaxArgsLine) {
    reason_ = kLineTooLong;
    return false;
  }
  bool ok = line_.empty() || emit(line_);
  line_.clear();
  return ok;
}

ArgsFile SplitArgsFile(std::string_view bytes) {
  ArgsLineSplitter s;
  ArgsFile out;
  if (!s.Feed(bytes) || !s.Finish()) {
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = s.reason();
    return out;
  }
  out.args = std::move(s.args());
  return out;
}

ArgsFile ReadArgsFile(const std::string& path) {
  ArgsFile out;
  base::OpenedFile f = base::OpenWithoutBlocking(path, O_RDONLY);
  if (f.fd < 0) {
    out.status = ArgsFile::Status::OpenFailed;
    out.reason = reasonOf(f.err);
    return out;
  }
  if (!f.regular()) {
    // A FIFO or a device may never end, or never start: the command line
    // must not wait on it.
    ::close(f.fd);
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = base::NotRegularReason(f.st);
    return out;
  }
  ArgsLineSplitter s;
  int err = base::ReadToEnd(f.fd, [&s](std::string_view piece) { return s.Feed(piece); });
  if (err > 0) {
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = reasonOf(err);
  } else if (err < 0 || !s.Finish()) {
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = s.reason();
  }
  if (out.status == ArgsFile::Status::Ok) out.args = std::move(s.args());
  return out;
}

}  // namespace flags
