// The HTTP request and response types that handlers see. Library types stay
// out of here: the server translates from and to the wire.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  // The first value of `name`, empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // All values of `name` joined by ", " (as repeated list headers combine).
  std::string Joined(std::string_view name) const;
  // Replaces every value of `name` by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<Field>& All() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;
  std::string target;    // as sent on the request line
  std::string path;      // the target's path, percent-decoded
  std::string rawPath;   // the target's path as sent
  std::string rawQuery;  // after "?", without it
  Headers headers;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  // The peer, as "IP:port" ("[IPv6]:port"), IPv4-mapped addresses as IPv4.
  std::string remoteAddr;
};

// Where a handler writes its answer. The status line and header go out with
// the first body write (or when the handler returns); a body may be written
// in several pieces and is streamed.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sets the status; only the first call counts. Later header changes are lost.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (status 200 unless set). False once the peer is gone.
  virtual bool Write(std::string_view data) = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The rest of an answer that had to wait, run on the connection's I/O thread
// with the writer that the handler had. Each call writes a part of the answer
// and returns true while more is to come; the server sends what a call wrote
// before it makes the next, so a large body is never whole in memory.
using AnswerStep = std::function<bool(ResponseWriter&)>;

// Hands a waiting answer back to its connection, from any thread; only the
// first call counts. An empty step, or a Resume dropped uncalled, is answered
// with 503.
using Resume = std::function<void(AnswerStep)>;

// A handler whose answer waits for something slow without holding a thread.
// It runs on an I/O thread and must not block: it either answers through the
// writer and returns false, or keeps `resume`, returns true and calls it
// when the answer can be written. The connection waits meanwhile.
using AsyncHandler = std::function<bool(ResponseWriter&, const Request&, Resume)>;

// The standard plain-text error reply: Content-Type "text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff", the status, and the text
// with a line end as the body.
void Error(ResponseWriter& w, std::string_view text, int status);

// The standard 404 answer: "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);

// The reason phrase of a status code ("OK", "Not Found", ...).
std::string_view StatusText(int status);

}  // namespace http
