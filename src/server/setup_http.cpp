#include <fmt/format.h>

#include <chrono>

#include "config/journal_units.h"
#include "config/options.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "host/process.h"
#include "lib/http/router.h"
#include "lib/promhttp/handler.h"
#include "logger/logger.h"
#include "ratelimit/ratelimit.h"
#include "server/head.h"
#include "server/landpage.h"
#include "server/ratelimit_middleware.h"
#include "server/scrape_timeout.h"
#include "server/server.h"

namespace server {

using logger::Level;

namespace {

// Collectors are registered before the file is read: those that depend on it
// take the loaded configuration now, before the first scrape. A journal unit
// that is only an alias would keep the login gauges at zero without a word.
void configureCollectors(const exporter::Config& cfg) {
  config::WarnJournalUnitAliases(cfg.JournalUnits);
  for (const std::shared_ptr<exporter::Metric>& m : exporter::DefaultRegistry()->GetMetrics()) {
    if (auto* c = dynamic_cast<exporter::Configurable*>(m.get())) c->Configure(cfg);
  }
}

}  // namespace

base::Error Server::setupHttpServer() {
  configureCollectors(CommonConfig);
  exporter::RegisterPrometheus(*promReg_);

  auto router = std::make_shared<http::Router>();
  // The metrics path waits on child processes, so it runs off the I/O threads.
  if (base::Error err = router->Handle(
          CommonConfig.MetricsPath,
          [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); },
          /*blocking=*/true)) {
    return err;
  }

  if (config::UseRatelimitOption()) {
    auto [limiter, err] =
        ratelimit::NewRateLimiter(config::RateLimitIntervalOption(), config::RateLimitSizeOption());
    if (err) logger::Logf(Level::Error, "ratelimit middleware init error: {}", err);
    // Without a limiter the step lets every request pass.
    Use({Ratelimit(std::move(limiter))});
  }

  std::string addr = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  std::string line = fmt::format("Listening and serving {} on [{}://{}]\n", Name, "http", addr);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  auto httpServer = std::make_unique<http::Server>(addr, router);

  auto [landingPage, pageErr] =
      NewLandingPage("", Name, {LandingPageLinks{CommonConfig.MetricsPath, "Metrics"}}, Version);
  if (pageErr) {
    logger::Logf(Level::Error, "Failed to create landing page: {}", pageErr);
    return pageErr;
  }
  // Both answers are prebuilt bytes, so they stay on the I/O threads. A
  // metrics path of "/" or "/favicon.ico" has taken the pattern already.
  if (base::Error err =
          router->Handle("/", [landingPage](http::ResponseWriter& w, const http::Request& r) {
            landingPage->ServeHTTP(w, r);
          })) {
    return err;
  }
  if (base::Error err = router->Handle(
          "/favicon.ico", [icon = NewFavicon()](http::ResponseWriter& w, const http::Request& r) {
            icon.ServeHTTP(w, r);
          })) {
    return err;
  }

  server_ = std::move(httpServer);
  logger::Logf(Level::Info, "Server is running on {}", addr);
  return {};
}

Request Server::createRequest(http::ResponseWriter& w, const http::Request& r) {
  Request req = NewRequest(w, r);
  req.handlers = handlers_;
  return req;
}

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  auto arrived = std::chrono::steady_clock::now();
  Request req = createRequest(w, r);
  for (auto& step : req.handlers) {
    step(req);
    if (req.Error) return;
  }
  // Prometheus says how long it waits for this answer: a hung command is
  // ended in time for the answer to reach it.
  auto limit = ScrapeTimeLimit(r.headers.Get("X-Prometheus-Scrape-Timeout-Seconds"));
  host::CommandDeadline deadline(limit ? arrived + *limit
                                       : std::chrono::steady_clock::time_point::max());
  promhttp::ServeMetrics(*promReg_, w, r);
}

}  // namespace server
