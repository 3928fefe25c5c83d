/*
 * Cuts the bytes of an arguments file into arguments and turns a failure into a status and a
 * reason. Both entry points drive a splitter the same way: Feed for the bytes, then Finish once
 * for a last line without a line end, then its arguments are moved out. A refused line ends the
 * work, and the arguments gathered before it are not returned.
 */
#include "lib/flags/args_file.h"

#include "base/read_file.h"

namespace flags {

bool ArgsLineSplitter::emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.empty() && line[0] == '#') return true;
  // The overhead makes empty lines cost something too: at 32 each, 2,097,152 of them reach the 64
  // MiB limit and the next is refused.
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
      // A line cut by the end of a piece waits here, so a "\r" and "\n" in different pieces still
      // form one line end.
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
  using Kind = base::ReadFileError::Kind;
  ArgsFile out;
  ArgsLineSplitter s;
  base::ReadFileError err =
      base::ReadRegularFile(path, [&s](std::string_view piece) { return s.Feed(piece); });
  if (err.kind == Kind::Open) {
    out.status = ArgsFile::Status::OpenFailed;
    out.reason = err.reason;
  } else if (err.kind == Kind::Stopped || (!err && !s.Finish())) {
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = s.reason();
  } else if (err) {
    // Also a directory, a FIFO or a device, refused without waiting on it.
    out.status = ArgsFile::Status::ReadFailed;
    out.reason = err.reason;
  } else {
    out.args = std::move(s.args());
  }
  return out;
}

}  // namespace flags
