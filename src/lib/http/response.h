// The server's ResponseWriter: keeps a small body in memory so that it goes
// out with a Content-Length; a larger one is streamed (chunked for HTTP/1.1,
// until close for HTTP/1.0).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/http/types.h"

namespace http {

struct ResponseOptions {
  bool head = false;      // HEAD: no body goes out
  unsigned version = 11;  // 10 or 11
  bool keepAlive = true;  // the client asked to keep the connection
};

class BufferedResponse : public ResponseWriter {
 public:
  // `sink` sends bytes to the client and returns false once that failed.
  BufferedResponse(ResponseOptions opts, std::function<bool(std::string_view)> sink,
                   size_t flushThreshold = 4096);

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  bool Write(std::string_view data) override;

  // Sends whatever is still due; false when sending failed at any point.
  bool Finish();
  // Whether the connection may carry another request afterwards.
  bool KeepAlive() const { return opts_.keepAlive && !closeDelimited_ && !failed_; }
  int Status() const { return status_; }

 private:
  std::string head(bool knownLength, size_t length);
  bool send(std::string_view bytes);
  bool sendChunk(std::string_view data);

  ResponseOptions opts_;
  std::function<bool(std::string_view)> sink_;
  size_t threshold_;
  Headers header_;
  int status_ = 0;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool closeDelimited_ = false;
  bool failed_ = false;
  size_t headBytes_ = 0;
  std::string buf_;
};

// Answers with a redirect to `url`: Location, the status, and for GET a short
// HTML body naming the new place.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

}  // namespace http
