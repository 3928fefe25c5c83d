// The process entry point: runs the exporter and turns its result into the
// exit status.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/run.h"
#include "host/notify.h"

#ifndef AUTHGAUGE_VERSION
#define AUTHGAUGE_VERSION ""
#endif

int main(int argc, char** argv) {
  // Buffers of 128 KiB and more (a connection's unfinished head grows to
  // 1 MiB) are mapped and unmapped whole, so that what a flood of them held
  // goes back to the system when they are freed. glibc would raise this
  // threshold past them after the first such free, and keep their memory in
  // the arena of each I/O thread that freed one.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
