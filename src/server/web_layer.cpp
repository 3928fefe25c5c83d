#include "server/web_layer.h"

#include <chrono>
#include <system_error>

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

WebLayer::~WebLayer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

base::Error WebLayer::Load(const std::string& path, http::Server& server) {
  server_ = &server;
  reloader_ = std::make_unique<web::Reloader>(
      path, [this](const web::Settings& s) { return apply(s); }, std::chrono::seconds(0));
  if (base::Error err = reloader_->Load()) return named(path, err);
  try {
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
  while (!cv_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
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
    err =
        server_->SetTls([&tls = *s.tls](void* ctx) { return web::ConfigureTlsContext(ctx, tls); });
  } else {
    err = server_->SetTls(nullptr);
  }
  if (err) return err;
  tls_ = s.tls.has_value();
  server_->SetExtraHeaders(s.headers);
  if (s.users.empty()) {
    server_->SetGate(nullptr, "");
    return {};
  }
  auth_->SetUsers(s.users);
  server_->SetGate(
      [auth = auth_](const http::Request& r, std::function<void(http::GateVerdict)> done) {
        auth->Check(r.headers.Get("Authorization"),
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
