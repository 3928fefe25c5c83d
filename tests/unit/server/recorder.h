// A ResponseWriter that keeps what a handler wrote.
#pragma once

#include <string>

#include "lib/http/types.h"

namespace server::testing {

class Recorder : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return header; }
  void WriteHeader(int s) override {
    // The first status stays: 404 followed by 200 leaves 404.
    if (status == 0) status = s;
  }
  bool Write(std::string_view data) override {
    // Writing a body before any status implies 200, and a later WriteHeader then changes nothing.
    if (status == 0) status = 200;
    body += data;
    return true;
  }

  http::Headers header;
  int status = 0;
  std::string body;
};

inline http::Request MakeRequest(std::string path, std::string method = "GET",
                                 std::string query = "") {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.rawPath = path;
  r.rawQuery = query;
  // The target joins path and query: "/" with "a=1&b" gives "/?a=1&b", while an empty query adds
  // no question mark.
  r.target = query.empty() ? path : path + "?" + query;
  return r;
}

}  // namespace server::testing
