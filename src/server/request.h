// The per-request record of the metrics endpoint and its middleware steps.
#pragma once

#include <functional>
#include <vector>

#include "lib/http/types.h"
#include "base/error.h"

namespace server {

struct Request;

// One middleware step. A step that refuses writes the answer itself (as a
// rule through Fail) and sets Error.
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request* Request_;  // the incoming request
  http::ResponseWriter* ResponseWriter;
  base::Error Error;
  std::vector<HandlerFunc> handlers;

  // Answers with `status`, Content-Type "text/html" and the text of Error as
  // the whole body.
  void Fail(int status);
};

Request NewRequest(http::ResponseWriter& w, const http::Request& r);

}  // namespace server
