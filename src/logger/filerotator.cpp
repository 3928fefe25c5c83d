#include "logger/filerotator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logger {

// Placeholder until rotation is built: appends to the base path.
FileRotator::FileRotator(std::string basePath, int64_t maxSize, utils::Duration maxAge)
    : basePath_(std::move(basePath)), maxSize_(maxSize), maxAge_(maxAge) {}

FileRotator::~FileRotator() { (void)Close(); }

WriteResult FileRotator::Write(std::string_view bytes) {
  if (current_ < 0) {
    current_ = ::open(basePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (current_ < 0) return {0, utils::Error("open " + basePath_ + ": " + std::strerror(errno))};
  }
  ssize_t n = ::write(current_, bytes.data(), bytes.size());
  if (n < 0) return {0, utils::Error("write " + basePath_ + ": " + std::strerror(errno))};
  return {n, {}};
}

utils::Error FileRotator::Close() {
  if (current_ >= 0) ::close(current_);
  current_ = -1;
  return {};
}

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            utils::Duration maxAge) {
  return std::make_shared<FileRotator>(std::move(basePath), maxSize, maxAge);
}

}  // namespace logger
