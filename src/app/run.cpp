#include "app/run.h"

#include <sys/resource.h>

#include <thread>

#include "logger/logger.h"
#include "server/server.h"
#include "utils/args.h"
#include "utils/process.h"
#include "utils/signal.h"

namespace app {
namespace {

// Many idle kept-alive connections each hold a descriptor: allow as many as
// the hard limit permits, as servers do.
void raiseOpenFileLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

utils::Error Run(int argc, char** argv, std::string name, std::string version) {
  utils::SetProcessArgs(argc, argv);
  utils::IgnoreAccidentalSignals();
  logger::InitDefaultLog();
  raiseOpenFileLimit();
  auto s = server::NewServer(std::move(name), std::move(version));
  s->PrintVersion();
  if (utils::Error err = s->SetUp()) {
    logger::Logf(logger::Level::Error, "SetUp error: {}", err);
    return err;
  }
  std::thread([srv = s.get()] {
    if (utils::Error err = srv->Run()) {
      logger::Logf(logger::Level::Error, "Run error: {}", err);
      srv->Error = err;
    }
    srv->Exit();
  }).detach();
  s->WaitExit();
  s->Stop();
  // A scrape still stuck in a command must not leave that command behind.
  utils::KillRunningChildren();
  logger::Log(logger::Level::Info, "Exit exporter server completed");
  utils::Error err = s->Error;
  // The server outlives this function: the serving thread may still hold it.
  (void)s.release();
  return err;
}

}  // namespace app
