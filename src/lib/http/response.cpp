/*
 * Collects a handler's answer and settles the body's framing as late as it can. Write gathers
 * bytes in `buf_` until they exceed the threshold; then the head goes out with the streaming mode
 * chosen, and later writes go straight to the sink. Finish either sends the held body with its
 * length or ends the stream, so it has to be the last call. The first sink failure sticks in
 * `failed_` and silences everything after it.
 */
#include "lib/http/response.h"

#include <fmt/format.h>

#include <ctime>

namespace http {
namespace {

void appendDate(std::string& out) {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  // The reentrant form fills a local struct; the static one behind gmtime would be shared between
  // threads.
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  out += "Date: ";
  out.append(buf, n);
  out += "\r\n";
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A header line must stay one line whatever a handler put in it: CR, LF and
// NUL in a value become spaces, and a field whose name could break the head
// is left out.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  // The explicit length of 6 is needed: without it the view would end at the NUL, and space and
  // tab would drop out of the set.
  if (name.empty() ||
      name.find_first_of(std::string_view(":\r\n\0 \t", 6)) != std::string_view::npos) {
    return;
  }
  out += name;
  out += ": ";
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  out += "\r\n";
}

}  // namespace

BufferedResponse::BufferedResponse(ResponseOptions opts, std::function<bool(std::string_view)> sink,
                                   size_t flushThreshold)
    : opts_(opts), sink_(std::move(sink)), threshold_(flushThreshold) {}

void BufferedResponse::WriteHeader(int status) {
  // The first status wins; 0 means that none was chosen yet.
  if (status_ != 0) return;
  status_ = status;
}

bool BufferedResponse::send(std::string_view bytes) {
  if (failed_) return false;
  if (!sink_(bytes)) failed_ = true;
  return !failed_;
}

// Reads `chunked_` and `closeDelimited_`, so Write sets them before it calls this.
std::string BufferedResponse::head(bool knownLength, size_t length) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status_, StatusText(status_));
  bool hasDate = false;
  for (const auto& f : header_.All()) {
    if (f.name.size() == 4 && (f.name == "Date" || f.name == "date")) hasDate = true;
    appendField(out, f.name, f.value);
  }
  if (!hasDate) appendDate(out);
  if (knownLength) {
    out += fmt::format("Content-Length: {}\r\n", length);
  } else if (chunked_) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  if (!opts_.keepAlive || closeDelimited_) {
    // Close takes precedence. Otherwise only HTTP/1.0 needs a line, since HTTP/1.1 connections
    // persist by default.
    out += "Connection: close\r\n";
  } else if (opts_.version == 10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

bool BufferedResponse::sendChunk(std::string_view data) {
  // An empty chunk would have size 0, which tells the client that the body is over.
  if (data.empty()) return !failed_;
  if (!chunked_) return send(data);
  // The size is in hex and counts the data alone: 26 bytes are announced as "1a".
  std::string framed = fmt::format("{:x}\r\n", data.size());
  framed.append(data);
  framed += "\r\n";
  return send(framed);
}

bool BufferedResponse::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (failed_) return false;
  if (opts_.head) {
    // Only counted, so that Finish can state the length without the body ever being held. A HEAD
    // answer therefore never switches to streaming.
    headBytes_ += data.size();
    return true;
  }
  if (headerSent_) return sendChunk(data);
  buf_.append(data);
  // With a threshold of 4096, a body of exactly 4096 bytes is still held and one more byte starts
  // the stream.
  if (buf_.size() <= threshold_) return true;
  // Too large to hold: stream from here on.
  if (opts_.version >= 11) {
    chunked_ = true;
  } else {
    closeDelimited_ = true;
  }
  headerSent_ = true;
  // The head and all that was held leave in one send, the held bytes as the first chunk.
  std::string out = head(false, 0);
  if (chunked_) {
    out += fmt::format("{:x}\r\n", buf_.size());
    out += buf_;
    out += "\r\n";
  } else {
    out += buf_;
  }
  buf_.clear();
  buf_.shrink_to_fit();
  return send(out);
}

bool BufferedResponse::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (!headerSent_) {
    headerSent_ = true;
    // These statuses carry no body by definition, so neither a length nor the held bytes are sent.
    bool bodyless = status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200);
    size_t length = opts_.head ? headBytes_ : buf_.size();
    std::string out = head(!bodyless, length);
    if (!opts_.head && !bodyless) out += buf_;
    buf_.clear();
    return send(out);
  }
  // The zero-size chunk ends the body. A close-delimited one ends with the connection, which is
  // why KeepAlive is false for it.
  if (chunked_) return send("0\r\n\r\n");
  return !failed_;
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  w.Header().Set("Location", url);
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (getOrHead) w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  if (r.method == "GET") {
    // Escaping keeps a quote in the URL from ending the href attribute.
    w.Write(fmt::format("<a href=\"{}\">{}</a>.\n\n", htmlEscape(url), StatusText(status)));
  }
}

}  // namespace http
