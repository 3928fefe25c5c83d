// Server: the one central record of the process. Set-up stages, serving,
// the graceful stop and the exit signal are its operations.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/settings.h"
#include "exporter/config.h"
#include "lib/http/server.h"
#include "lib/http/types.h"
#include "lib/prom/registry.h"
#include "lib/promhttp/shared_gather.h"
#include "server/request.h"
#include "server/web_layer.h"

namespace server {

class Server {
 public:
  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  config::Settings ExporterConfig;
  base::Error Error;  // how serving ended; read after ExitSignal is closed

  // Runs the five set-up stages in order; the first fatal error.
  base::Error SetUp();
  // Starts the signal task, then serves until the server is closed or fails.
  base::Error Run();
  // Graceful shutdown with a 1-second deadline.
  void Stop();
  // Closes ExitSignal the first time; later calls do nothing.
  void Exit();
  // Blocks until ExitSignal is closed.
  void WaitExit();
  // Logs the version line.
  void PrintVersion();
  // Appends middleware steps to the chain of the metrics endpoint.
  void Use(std::vector<HandlerFunc> steps);
  // The handler of the metrics path: runs the middleware chain and, when it
  // lets the scrape pass, joins the next shared collection; the answer comes
  // through `resume` (see http::AsyncHandler). False when a step answered.
  bool ServeHTTP(http::ResponseWriter& w, const http::Request& r, http::Resume resume);

 private:
  friend std::unique_ptr<Server> NewServer(std::string name, std::string version);
  Server() = default;

  base::Error parse();
  base::Error loadConfig();
  base::Error setupLog();
  base::Error setupHttpServer();
  void loadSettings();
  Request createRequest(http::ResponseWriter& w, const http::Request& r);

  std::shared_ptr<prom::Registry> promReg_;
  std::shared_ptr<promhttp::SharedGather> collections_;
  std::vector<HandlerFunc> handlers_;
  std::once_flag callback_;
  std::promise<void> exitSignal_;
  std::shared_future<void> exitClosed_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<WebLayer> web_;  // the web configuration file on server_
};

std::unique_ptr<Server> NewServer(std::string name, std::string version);

}  // namespace server
