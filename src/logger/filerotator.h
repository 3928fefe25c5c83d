// FileRotator: the live log file with four numbered backups, rotated by size
// and age before a write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/duration.h"
#include "utils/error.h"

namespace logger {

struct WriteResult {
  int64_t n = 0;
  utils::Error err;
};

class FileRotator {
 public:
  FileRotator(std::string basePath, int64_t maxSize, utils::Duration maxAge);
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  WriteResult Write(std::string_view bytes);
  utils::Error Close();

 private:
  std::string basePath_;
  int64_t maxSize_;
  utils::Duration maxAge_;
  int current_ = -1;
};

std::shared_ptr<FileRotator> NewFileRotator(std::string basePath, int64_t maxSize,
                                            utils::Duration maxAge);

}  // namespace logger
