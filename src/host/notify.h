// Tells the service manager that started the process (systemd, through the
// socket it names in NOTIFY_SOCKET) a line of status, which `systemctl
// status` shows, also after the unit has failed. Without such a socket it
// does nothing.
#pragma once

#include <string_view>

namespace host {

void NotifyStatus(std::string_view text);

}  // namespace host
