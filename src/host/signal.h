// The signal task: waits for the first SIGINT or SIGTERM, logs it and calls
// back once. Until it starts, the signals keep their default action.
#pragma once

#include <functional>

namespace host {

// Subscribes to SIGINT and SIGTERM before returning, then waits on a thread
// of its own. After the first signal, further ones are ignored.
void HandleSignals(std::function<void()> callback);

// Ignores SIGPIPE and SIGXFSZ, whose default action would end the process
// on a write to a closed pipe or past a file-size limit.
void IgnoreAccidentalSignals();

}  // namespace host
