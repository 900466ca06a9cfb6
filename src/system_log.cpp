// SPDX-License-Identifier: MIT
#include "system_log.hpp"

void log_line(int priority, const std::string& text)
{
    static bool opened = false;
    if (!opened) {
        openlog("tarvik", LOG_PID, LOG_AUTHPRIV);
        opened = true;
    }
    syslog(priority, "%s", text.c_str());
}
