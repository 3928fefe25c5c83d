// Path routing: exact patterns ("/metrics") and subtree patterns ending in
// "/" ("/"), the longest match winning; unclean paths and a subtree pattern
// asked without its slash are redirected with 301.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/http/types.h"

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
  // The handler runs on an I/O thread and answers at once. Refuses an empty
  // pattern and a pattern registered twice.
  base::Error Handle(std::string pattern, Handler handler);
  // The same for a handler whose answer may have to wait.
  base::Error HandleAsync(std::string pattern, AsyncHandler handler);

  struct Route {
    // At most one is set; neither: no route (answer 404).
    const Handler* handler = nullptr;
    const AsyncHandler* async = nullptr;
    // When non-empty, answer with 301 to this location instead.
    std::string redirect;
  };
  // Chooses what answers the request; method, query and Host play no part.
  Route Match(const Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
    AsyncHandler async;
  };
  base::Error add(Entry entry);
  const Entry* find(std::string_view path) const;
  std::vector<Entry> entries_;
};

}  // namespace http
