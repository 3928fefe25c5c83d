#include "host/notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace host {

void NotifyStatus(std::string_view text) {
  // One line: the status is a single field of the message.
  std::string status = "STATUS=";
  for (char c : text) status += c == '\n' ? ' ' : c;
  (void)sd_notify(0, status.c_str());
}

}  // namespace host
