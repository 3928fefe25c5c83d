#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "config/journal_units.h"
#include "config/options.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "lib/http/listen_address.h"
#include "lib/http/router.h"
#include "lib/promhttp/handler.h"
#include "logger/logger.h"
#include "ratelimit/ratelimit.h"
#include "server/drop_log.h"
#include "server/head.h"
#include "server/landpage.h"
#include "server/ratelimit_middleware.h"
#include "server/scrape_timeout.h"
#include "server/server.h"
#include "server/web_layer.h"

namespace server {

using logger::Level;

namespace {

// How long a request may wait for its authentication when read_header_timeout
// is off.
constexpr int64_t kGateTimeoutWithoutLimit = 60'000'000'000;

// Collectors are registered before the file is read: those that depend on it
// take the loaded configuration now, before the first scrape. A journal unit
// that is only an alias would keep the login gauges at zero without a word.
void configureCollectors(const exporter::Config& cfg) {
  config::WarnJournalUnitAliases(cfg.JournalUnits);
  for (const std::shared_ptr<exporter::Metric>& m : exporter::DefaultRegistry()->GetMetrics()) {
    if (auto* c = dynamic_cast<exporter::Configurable*>(m.get())) c->Configure(cfg);
  }
}

// The connection time limits of the configuration. A connection that the
// server closes on its own is a detail (a client that went quiet, or one of
// a flood): logged at debug level, a few a second at most.
http::ServerOptions serverOptions(const exporter::Config& cfg) {
  http::ServerOptions o;
  o.readHeaderTimeout = std::chrono::nanoseconds(cfg.ReadHeaderTimeout);
  o.idleTimeout = std::chrono::nanoseconds(cfg.IdleTimeout);
  o.writeTimeout = std::chrono::nanoseconds(cfg.WriteTimeout);
  // Authentication is part of reading a request: its verdict must come
  // within the head's time limit, or a minute when that is off.
  o.gateTimeout = cfg.ReadHeaderTimeout > 0 ? std::chrono::nanoseconds(cfg.ReadHeaderTimeout)
                                            : std::chrono::nanoseconds(kGateTimeoutWithoutLimit);
  o.onError = [](std::string_view what) { logger::Logf(Level::Error, "{}", what); };
  struct Budget {
    std::mutex mu;
    DropLogBudget budget{kDropLinesPerSecond};
  };
  o.onDrop = [b = std::make_shared<Budget>()](std::string_view peer, std::string_view reason) {
    if (!logger::Enabled(Level::Debug)) return;
    uint64_t held = 0;
    {
      std::lock_guard lock(b->mu);
      if (!b->budget.Take(DropLogBudget::Clock::now(), held)) return;
    }
    if (held == 0) {
      logger::Logf(Level::Debug, "closed connection from {}: {}", peer, reason);
    } else {
      logger::Logf(Level::Debug, "closed connection from {}: {} ({} more closed meanwhile)", peer,
                   reason, held);
    }
  };
  return o;
}

}  // namespace

base::Error Server::setupHttpServer() {
  configureCollectors(CommonConfig);
  exporter::RegisterPrometheus(*promReg_);

  auto router = std::make_shared<http::Router>();
  // A scrape waits for a collection, which runs child processes: its
  // connection waits without holding an I/O thread.
  if (base::Error err = router->HandleAsync(
          CommonConfig.MetricsPath,
          [this](http::ResponseWriter& w, const http::Request& r, http::Resume resume) {
            return ServeHTTP(w, r, std::move(resume));
          })) {
    return err;
  }

  if (config::UseRatelimitOption()) {
    auto [limiter, err] =
        ratelimit::NewRateLimiter(config::RateLimitIntervalOption(), config::RateLimitSizeOption());
    if (err) logger::Logf(Level::Error, "ratelimit middleware init error: {}", err);
    // Without a limiter the step lets every request pass.
    Use({Ratelimit(std::move(limiter))});
  }

  // An IPv6 address may be written with or without its brackets.
  std::string addr = http::JoinHostPort(CommonConfig.Address, CommonConfig.Port);
  auto httpServer = std::make_unique<http::Server>(addr, router, serverOptions(CommonConfig));
  auto web = std::make_unique<WebLayer>();
  if (!CommonConfig.WebConfigFile.empty()) {
    if (base::Error err = web->Load(CommonConfig.WebConfigFile, *httpServer)) return err;
  }

  std::string line = fmt::format("Listening and serving {} on [{}://{}]\n", Name,
                                 web->Tls() ? "https" : "http", addr);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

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
  web_ = std::move(web);
  logger::Logf(Level::Info, "Server is running on {}", addr);
  return {};
}

Request Server::createRequest(http::ResponseWriter& w, const http::Request& r) {
  Request req = NewRequest(w, r);
  req.handlers = handlers_;
  return req;
}

bool Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r, http::Resume resume) {
  auto arrived = std::chrono::steady_clock::now();
  Request req = createRequest(w, r);
  for (auto& step : req.handlers) {
    step(req);
    if (req.Error) return false;
  }
  // Prometheus says how long it waits for this answer: a hung command is
  // ended in time for the answer to reach it. A collection serves every
  // scrape that waited for it, so it ends by the latest of their times.
  auto limit = ScrapeTimeLimit(r.headers.Get("X-Prometheus-Scrape-Timeout-Seconds"));
  auto deadline = limit ? arrived + *limit : promhttp::Clock::time_point::max();
  collections_->Join(deadline,
                     [resume = std::move(resume), accept = r.headers.Joined("Accept"),
                      coding = r.headers.Joined("Accept-Encoding")](const promhttp::Collection& c) {
                       if (!c.ran) {
                         resume([](http::ResponseWriter& rw) {
                           http::Error(rw, "no thread could be started for the collection", 503);
                           return false;
                         });
                         return;
                       }
                       resume(promhttp::AnswerScrape(c.gathered, accept, coding));
                     });
  return true;
}

}  // namespace server
