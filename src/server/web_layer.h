// The web configuration file on the HTTP server: TLS on the listening port,
// basic authentication on every path and extra response headers, read at
// start-up and looked at again every second, so that certificates rotate
// without a restart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "lib/http/server.h"
#include "lib/web/basic_auth.h"
#include "lib/web/reloader.h"

namespace server {

// Whom a request's password check is for: the peer's address ("IP:port",
// "[IPv6]:port") without its port, counted as the server's admission of
// connections counts clients (an IPv6 /64 as one), in bytes.
std::string ClientOf(std::string_view remoteAddr);

class WebLayer {
 public:
  WebLayer() = default;
  // Stops watching.
  ~WebLayer();
  WebLayer(const WebLayer&) = delete;
  WebLayer& operator=(const WebLayer&) = delete;

  // Reads the file at `path`, puts it in force on `server` (which must
  // outlive this layer) and starts watching it and the files it names: a
  // changed file is read again, and a failure is logged while the settings
  // in force stay; so is a version that switches TLS or authentication off,
  // until it has stayed unchanged long enough to be meant (then a warning
  // says what went off). The error reads "web configuration file PATH:
  // problem".
  base::Error Load(const std::string& path, http::Server& server);

  // Whether the settings in force speak TLS.
  bool Tls() const { return tls_; }

 private:
  base::Error apply(const web::Settings& settings);
  void watch();

  http::Server* server_ = nullptr;
  std::atomic<bool> tls_ = false;
  // The rate limit in force: a reload that keeps it keeps its bucket.
  std::optional<web::RateLimitConfig> rateLimit_;
  std::unique_ptr<web::Reloader> reloader_;
  std::shared_ptr<web::BasicAuth> auth_ =
      std::make_shared<web::BasicAuth>(std::map<std::string, std::string>{});
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // under mu_
  std::thread watcher_;
};

}  // namespace server
