// The process entry point: runs the exporter and turns its result into the
// exit status.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/run.h"
#include "host/notify.h"

#ifndef AUTHGAUGE_VERSION
#define AUTHGAUGE_VERSION ""
#endif

int main(int argc, char** argv) {
  base::Error err = app::Run(argc, argv, "authgauge", AUTHGAUGE_VERSION);
  int status = 0;
  if (err) {
    std::string line = err.message() + "\n";
    (void)!::write(2, line.data(), line.size());
    // Under systemd, the reason stays in `systemctl status` after the unit
    // has given up restarting.
    host::NotifyStatus(err.message());
    status = 1;
  }
  std::fflush(stdout);
  // Threads of a stuck request may still be running: end without running
  // static destructors under them.
  ::_exit(status);
}
