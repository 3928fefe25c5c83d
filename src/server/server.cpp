/*
 * Carries the server through its life: construction, set-up, serving and stop. NewServer connects
 * the metric registry to the shared collections and prepares the exit signal. SetUp must succeed
 * before Run, which serves through server_. Exit only releases the threads blocked in WaitExit;
 * closing the listener is left to Stop.
 */
#include "server/server.h"

#include <chrono>

#include "config/load.h"
#include "config/options.h"
#include "host/process.h"
#include "host/signal.h"
#include "logger/logger.h"
#include "logger/output.h"

namespace server {

using logger::Level;

std::unique_ptr<Server> NewServer(std::string name, std::string version) {
  if (version.empty()) version = "1.0.0";
  std::unique_ptr<Server> s(new Server);
  s->Name = std::move(name);
  s->Version = std::move(version);
  s->CommonConfig = exporter::kDefaultConfig;
  s->promReg_ = prom::NewRegistry();
  // A scrape's time limit reaches the commands of the collection that serves it.
  s->collections_ = std::make_shared<promhttp::SharedGather>(
      [reg = s->promReg_](promhttp::Clock::time_point deadline) {
        // The deadline object has to stay in scope until Gather returns.
        host::CommandDeadline scope(deadline);
        return reg->Gather();
      });
  // A promise gives out its future only once, so it is taken here and shared for repeated waits.
  s->exitClosed_ = s->exitSignal_.get_future().share();
  return s;
}

void Server::PrintVersion() { logger::Printf("{} version: {}\n", Name, Version); }

// Options are parsed first because loadConfig needs the configuration path from them. Only the log
// and HTTP stages can end set-up with an error.
base::Error Server::SetUp() {
  (void)parse();
  (void)loadConfig();
  if (base::Error err = setupLog()) {
    logger::Logf(Level::Error, "SetUp error: {}", err);
    return err;
  }
  logger::Logf(Level::Info, "collection mode: {}", CommonConfig.Collection);
  if (base::Error err = setupHttpServer()) {
    logger::Logf(Level::Error, "SetUp error: {}", err);
    return err;
  }
  loadSettings();
  return {};
}

base::Error Server::Run() {
  // The callback holds a bare this, so the server must outlive signal handling.
  host::HandleSignals([this] { Exit(); });
  logger::Logf(Level::Info, "{} sucessfully setup. SetUp running.", Name);
  logger::Logf(Level::Info, "Runing  {}", Name);
  base::Error err = server_->ListenAndServe();
  // A server closed on purpose also returns an error value; it is turned into success here.
  if (http::Server::IsServerClosed(err)) return {};
  logger::Logf(Level::Error, "ListenAndServe Error: {}\n", err);
  return err;
}

// A broken or missing file must not stop the exporter.
base::Error Server::loadConfig() {
  config::LoadCommonConfig(config::ConfigOption(), CommonConfig);
  return {};
}

void Server::loadSettings() { config::LoadSettings(ExporterConfig); }

void Server::Exit() {
  // A second set_value on the same promise would throw, so repeated signals must not reach it.
  std::call_once(callback_, [this] { exitSignal_.set_value(); });
}

void Server::WaitExit() { exitClosed_.wait(); }

void Server::Stop() {
  logger::Log(Level::Info, "Stopping Server");
  logger::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Without an HTTP server there is nothing to shut down, and the stop counts as graceful.
  base::Error err = server_ ? server_->Shutdown(deadline) : base::Error{};
  if (!err) {
    logger::Log(Level::Info, "Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    logger::Log(Level::Warning, "Server shutdown timed out");
  } else {
    logger::Logf(Level::Error, "Server Shutdown Error: {}", err);
  }
}

void Server::Use(std::vector<HandlerFunc> steps) {
  for (auto& s : steps) handlers_.push_back(std::move(s));
}

}  // namespace server
