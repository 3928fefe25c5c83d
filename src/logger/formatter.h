// The log line formatter of the log file: a line template with placeholders.
#pragma once

#include <memory>

#include "logger/logger.h"

namespace logger {

// A formatter with the default line template and timestamp layout.
std::unique_ptr<Formatter> NewLineFormatter();

}  // namespace logger
