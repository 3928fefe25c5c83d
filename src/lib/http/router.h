// Path routing: exact patterns ("/metrics") and subtree patterns ending in
// "/" ("/"), the longest match winning; unclean paths and a subtree pattern
// asked without its slash are redirected with 301.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/types.h"
#include "base/error.h"

namespace http {

// Resolves "." and ".." elements and repeated slashes; keeps a trailing
// slash. An empty path becomes "/".
std::string CleanPath(std::string_view path);

// Percent-encodes a decoded path for the wire: what a path may carry
// unescaped stays, every other byte (CR, LF, NUL, "<", "%", space...) becomes
// %XX.
std::string EscapePath(std::string_view path);

class Router {
 public:
  // A handler that may block (it waits on child processes, say) runs off the
  // I/O threads. Refuses an empty pattern and a pattern registered twice.
  base::Error Handle(std::string pattern, Handler handler, bool blocking = false);

  struct Route {
    const Handler* handler = nullptr;  // null: no route (answer 404)
    bool blocking = false;
    // When non-empty, answer with 301 to this location instead.
    std::string redirect;
  };
  // Chooses what answers the request; method, query and Host play no part.
  Route Match(const Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
    bool blocking;
  };
  const Entry* find(std::string_view path) const;
  std::vector<Entry> entries_;
};

}  // namespace http
