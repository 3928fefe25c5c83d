/*
 * Applies web settings to an HTTP server and follows later changes. Load gives the reloader apply
 * as its callback, does the first load, then starts a thread running watch, which asks for a
 * refresh after each wait. apply hands over TLS first, then the rate limit, the extra headers and
 * the authentication gate. The mutex guards only the stop flag, through which the destructor ends
 * the thread.
 */
#include "server/web_layer.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "lib/http/admission.h"
#include "lib/web/tls_context.h"
#include "logger/logger.h"

namespace server {

namespace {

// How long a rotated certificate may wait to be noticed; a look is a few
// stat calls.
constexpr auto kWatchInterval = std::chrono::seconds(1);

base::Error named(const std::string& path, const base::Error& err) {
  return base::Wrap("web configuration file " + path + ": ", err);
}

}  // namespace

std::string ClientOf(std::string_view remoteAddr) {
  std::string host(remoteAddr);
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  std::array<uint8_t, 16> v6{};
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    v6[10] = v6[11] = 0xff;
    std::memcpy(&v6[12], &v4, 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), v6.data()) != 1) {
    // Text that is no address stands as its own key.
    return host;
  }
  http::ClientKey key = http::ClientKeyOf(v6);
  return std::string(key.begin(), key.end());
}

WebLayer::~WebLayer() {
  {
    // Set under the mutex, so that the watcher cannot miss it between testing the flag and going
    // to sleep.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Waits out a refresh in progress, which still uses the members. Nothing is joinable if Load
  // failed or got no thread.
  if (watcher_.joinable()) watcher_.join();
}

base::Error WebLayer::Load(const std::string& path, http::Server& server) {
  // Needed before the first load, because apply works through this pointer.
  server_ = &server;
  web::ReloaderOptions options;
  options.interval = std::chrono::seconds(0);  // watch() paces the looks
  options.warn = [path](const std::string& what) {
    logger::Logf(logger::Level::Warning, "web configuration file {}: {}", path, what);
  };
  options.reloaded = [path](const web::Settings& s) {
    logger::Logf(logger::Level::Info, "web configuration file {} reloaded: {}", path,
                 web::Describe(s));
  };
  reloader_ = std::make_unique<web::Reloader>(
      path, [this](const web::Settings& s) { return apply(s); }, std::move(options));
  if (base::Error err = reloader_->Load()) return named(path, err);
  try {
    // Started last: the thread uses reloader_ without a lock, and a failed first load leaves no
    // thread behind.
    watcher_ = std::thread([this] { watch(); });
  } catch (const std::system_error& e) {
    logger::Logf(logger::Level::Warning,
                 "web configuration file {}: no thread to watch it ({}): changes apply after a "
                 "restart",
                 path, e.what());
  }
  return {};
}

void WebLayer::watch() {
  std::unique_lock lock(mu_);
  // A timeout yields false and leads to a look; a stop yields true and ends the loop at once.
  while (!cv_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
    // Released while files are read, so that the destructor can set the flag meanwhile.
    lock.unlock();
    if (base::Error err = reloader_->Refresh()) {
      logger::Logf(logger::Level::Error, "{} (the settings in force stay)",
                   named(reloader_->path(), err));
    }
    lock.lock();
  }
}

// The TLS context first: when it fails, nothing changes.
base::Error WebLayer::apply(const web::Settings& s) {
  base::Error err;
  if (s.tls) {
    // The callback refers to the settings instead of copying them, so it is good only while they
    // live.
    err =
        server_->SetTls([&tls = *s.tls](void* ctx) { return web::ConfigureTlsContext(ctx, tls); });
  } else {
    err = server_->SetTls(nullptr);
  }
  if (err) return err;
  if (s.tls) {
    for (const std::string& warning : s.tls->warnings) {
      logger::Logf(logger::Level::Warning, "web configuration file {}: {}", reloader_->path(),
                   warning);
    }
  }
  if (s.rateLimit.Interval > 0 && s.rateLimit.Burst == 0) {
    logger::Logf(logger::Level::Warning,
                 "web configuration file {}: rate_limit: burst 0 admits no request: every "
                 "request is answered 429",
                 reloader_->path());
  }
  // Nothing is stored before the first call, so that one sets the limit whatever its value.
  if (rateLimit_ != s.rateLimit) {
    server_->SetRateLimit(std::chrono::nanoseconds(s.rateLimit.Interval), s.rateLimit.Burst);
    rateLimit_ = s.rateLimit;
  }
  tls_ = s.tls.has_value();
  server_->SetExtraHeaders(s.headers);
  if (s.users.empty()) {
    server_->SetGate(nullptr, "");
    return {};
  }
  // The users are in place before the gate that checks against them.
  auth_->SetUsers(s.users);
  server_->SetGate(
      [auth = auth_](const http::Request& r, std::function<void(http::GateVerdict)> done) {
        // The gate shares ownership of the checker, and `done` moves into the callback, so neither
        // depends on this call's stack.
        auth->Check(r.headers.Get("Authorization"), ClientOf(r.remoteAddr),
                    [done = std::move(done)](web::BasicAuth::Verdict v) {
                      switch (v) {
                        case web::BasicAuth::Verdict::Allowed: done(http::GateVerdict::Pass); break;
                        case web::BasicAuth::Verdict::Refused:
                          done(http::GateVerdict::Unauthorized);
                          break;
                        case web::BasicAuth::Verdict::Busy: done(http::GateVerdict::Busy); break;
                      }
                    });
      },
      "Basic");
  return {};
}

}  // namespace server
