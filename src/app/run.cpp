#include "app/run.h"

#include <sys/resource.h>

#include <thread>

#include "host/args.h"
#include "host/child.h"
#include "host/signal.h"
#include "logger/logger.h"
#include "server/server.h"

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

base::Error Run(int argc, char** argv, std::string name, std::string version) {
  host::SetProcessArgs(argc, argv);
  host::IgnoreAccidentalSignals();
  logger::InitDefaultLog();
  raiseOpenFileLimit();
  auto s = server::NewServer(std::move(name), std::move(version));
  s->PrintVersion();
  if (base::Error err = s->SetUp()) {
    logger::Logf(logger::Level::Error, "SetUp error: {}", err);
    return err;
  }
  std::thread([srv = s.get()] {
    if (base::Error err = srv->Run()) {
      logger::Logf(logger::Level::Error, "Run error: {}", err);
      srv->Error = err;
    }
    srv->Exit();
  }).detach();
  s->WaitExit();
  s->Stop();
  // A scrape still stuck in a command must not leave that command behind.
  host::KillRunningChildren();
  logger::Log(logger::Level::Info, "Exit exporter server completed");
  base::Error err = s->Error;
  // The server outlives this function: the serving thread may still hold it.
  (void)s.release();
  return err;
}

}  // namespace app
